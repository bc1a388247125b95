// The common test keys act on the hub library's own copy of the common library:
// settingsprobe.dll takes a settings text and answers what its seams say, while
// the test program's own copy keeps the real answers.
#include "maindesk/shared/common_test_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/handles.h"
#include "common/ipc_channel.h"
#include "common/order_event.h"
#include "common/os_version.h"
#include "common/special_folders.h"
#include "common/tests/test_util.h"
#include "platform/vbox_com/model/journal.h"

namespace
{

class SettingsProbe
{
public:
    SettingsProbe() : m_module(::LoadLibraryW((testutil::ProgramFolder() + L"settingsprobe.dll").c_str()))
    {
        m_apply = reinterpret_cast<Apply>(reinterpret_cast<void*>(::GetProcAddress(m_module.get(), "Apply")));
        m_ask = reinterpret_cast<Ask>(reinterpret_cast<void*>(::GetProcAddress(m_module.get(), "Ask")));
    }
    bool Loaded() const { return m_apply && m_ask; }
    void ApplySettings(const std::wstring& text) const { m_apply(text.c_str()); }
    std::wstring AskFor(const std::wstring& question) const
    {
        wchar_t answer[512] = {};
        m_ask(question.c_str(), answer, 512);
        return answer;
    }

private:
    typedef void(__cdecl* Apply)(const wchar_t*);
    typedef int(__cdecl* Ask)(const wchar_t*, wchar_t*, int);
    common::unique_hmodule m_module;
    Apply m_apply = nullptr;
    Ask m_ask = nullptr;
};

// A registry key of the test's own under HKLM, removed again.
class TestKey
{
public:
    explicit TestKey(const std::wstring& path) : m_path(path) { ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, m_path.c_str()); }
    ~TestKey()
    {
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, m_path.c_str());
        ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, m_path.c_str());
    }
    void Set(const wchar_t* name, DWORD type, const void* data, DWORD bytes, REGSAM view = 0) const
    {
        common::unique_hkey key;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, m_path.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr,
                                    key.put(), nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(::RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(data), bytes), ERROR_SUCCESS);
    }
    const std::wstring& Path() const { return m_path; }

private:
    std::wstring m_path;
};

TEST(CommonTestSettings, EachKeyChangesTheLibrarysOwnCopy)
{
    SettingsProbe probe;
    ASSERT_TRUE(probe.Loaded());
    testutil::TempFolder temp;
    const std::wstring pid = std::to_wstring(::GetCurrentProcessId());

    // .NET 2.0 SP2 under a test key; an installed product of the test's own.
    TestKey ndp(L"SOFTWARE\\DeskshellTests\\ProbeNdp" + pid + L"\\v2.0.50727");
    const DWORD sp = 2;
    ndp.Set(L"SP", REG_DWORD, &sp, sizeof(sp));
    const std::wstring code = L"{6F0C1D2E-3A4B-4C5D-8E9F-" + std::wstring(12 - pid.size(), L'0') + pid + L"}";
    TestKey product(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + code);
    const std::wstring name = L"Deskshell probe runtime " + pid;
    product.Set(L"DisplayName", REG_SZ, name.c_str(), static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t)),
                KEY_WOW64_32KEY);

    const std::wstring bus = L"DeskshellProbeBus" + pid;
    const std::wstring log = temp / L"launches.jsonl";
    const std::string a(64, 'a'), b(64, 'b'), c(64, 'c');
    const std::wstring settings =
        L"systemFolder=C:\\Fake System;is64=0;programFiles=D:\\Native Files\\;services=VBoxDrv:1:0:4,msiserver:-1:-1:-1"
        L";memoryBytes=1887436801;ndpKey=SOFTWARE\\DeskshellTests\\ProbeNdp" + pid + L";msiProducts=" + code +
        L";bus=" + bus + L";updateHost=127.0.0.1:8081;runtimeHost=127.0.0.1;bundleHost=bundle.test:9000" +
        L";gameInfoHost=127.0.0.1:8123;staticHost=localhost;apkCheckHost=check.test:81" +
        L";runtimeSha256=vcredist_x86.exe=" + std::wstring(a.begin(), a.end()) + L"|NetFx20SP2_x64.exe=" +
        std::wstring(b.begin(), b.end()) + L"," + std::wstring(c.begin(), c.end()) + L";orderPrefix=PROBE" + pid +
        L"_;shellLog=" + log + L";peerlink=C:\\Peers\\Peerlink.dll";

    const struct
    {
        std::wstring question;
        std::wstring before; // empty: only "changed" is checked
        std::wstring after;
    } cases[] = {
        {L"systemTool", L"", L"C:\\Fake System\\msiexec.exe"},
        {L"is64", L"1", L"0"},
        {L"programFiles", L"", L"D:\\Native Files"},
        {L"state:VBoxDrv", L"-1", L"1"},
        {L"state:msiserver", L"", L"-1"},
        {L"memory", L"", L"1|1.76G"},
        {L"net20", L"0", L"1"},
        {L"msi:" + name, L"0", L"1"},
        {L"host:update", L"update.brisko.invalid:80", L"127.0.0.1:8081"},
        {L"host:runtime", L"runtime.brisko.invalid:80", L"127.0.0.1:80"},
        {L"host:bundle", L"bundle.brisko.invalid:80", L"bundle.test:9000"},
        {L"host:gameInfo", L"gameinfo.brisko.invalid:80", L"127.0.0.1:8123"},
        {L"host:static", L"static.brisko.invalid:80", L"localhost:80"},
        {L"host:apkCheck", L"apkcheck.brisko.invalid:80", L"check.test:81"},
        {L"digests:vcredist_x86.exe", L"", std::wstring(a.begin(), a.end())},
        {L"digests:NetFx20SP2_x64.exe", L"", std::wstring(b.begin(), b.end()) + L"," + std::wstring(c.begin(), c.end())},
        {L"order:8192", L"EVENTORDER_EVENTID_8192", L"PROBE" + pid + L"_8192"},
        {L"peerlink", testutil::ProgramFolder() + L"Peerlink.dll", L"C:\\Peers\\Peerlink.dll"},
    };
    std::vector<std::wstring> before;
    for (const auto& c : cases) before.push_back(probe.AskFor(c.question));

    probe.ApplySettings(settings);
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE(ATL::CStringA(c.question.c_str()).GetString());
        if (!c.before.empty()) EXPECT_EQ(before[i], c.before);
        EXPECT_NE(before[i], c.after);
        EXPECT_EQ(probe.AskFor(c.question), c.after);
    }
    // A start of a scripted service leaves its scripted state.
    EXPECT_EQ(probe.AskFor(L"start:vboxdrv"), L"0");
    EXPECT_EQ(probe.AskFor(L"state:VBoxDrv"), L"4");

    // A channel built from a name alone joins the settings' bus.
    {
        CIpcChannel watcher(L"watcher", IpcChannelOptions::ForBus(bus.c_str()));
        const std::wstring thread = probe.AskFor(L"join:probed");
        const auto found = watcher.FindPeer(L"probed");
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(std::to_wstring(found->threadId), thread);
        probe.AskFor(L"leave");
    }

    // Launches are written to the log and not started.
    EXPECT_EQ(probe.AskFor(L"launch:" + testutil::ProgramFolder() + L"settingsprobe.dll"), L"1");
    const std::vector<Json::Value> launches = vboxcom::ReadJournal(log);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0]["parameters"].asString(), "-x");

    // The test program's own copy is untouched.
    EXPECT_TRUE(common::SystemToolPath(L"msiexec.exe").IsEmpty());
    EXPECT_TRUE(Is64BitWindows());
    EXPECT_EQ(common::OrderEventName(8192), L"EVENTORDER_EVENTID_8192");

    // Malformed values change nothing.
    probe.ApplySettings(L"is64=2;services=VBoxDrv;memoryBytes=lots;updateHost=:80;msiProducts=nope;bogus=1"
                        L";staticHost=a/b;apkCheckHost=check.test:0");
    EXPECT_EQ(probe.AskFor(L"is64"), L"0");
    EXPECT_EQ(probe.AskFor(L"state:VBoxDrv"), L"4");
    EXPECT_EQ(probe.AskFor(L"memory"), L"1|1.76G");
    EXPECT_EQ(probe.AskFor(L"host:update"), L"127.0.0.1:8081");
    EXPECT_EQ(probe.AskFor(L"host:static"), L"localhost:80");
    EXPECT_EQ(probe.AskFor(L"host:apkCheck"), L"check.test:81");
    EXPECT_EQ(probe.AskFor(L"msi:" + name), L"1");
}

} // namespace
