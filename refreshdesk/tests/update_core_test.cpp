// The hub class in the test's own process: its command table and window, the
// peers' mutexes, and the main program's restart against a window stub in a
// process of its own.
#include "refreshdesk/refreshdesk_settings.h"
#include "refreshdesk/update_core.h"
#include "local_hub.h"
#include "refreshdesk_test_util.h"

#include "common/handles.h"
#include "common/tests/bus_test_util.h"
#include "platform/hubprobe/hubhost.h"
#include "platform/tool_standins/testkit/standin_kit.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/FixtureTree.h"

#include <sddl.h>

#include <atlconv.h>

#include <gtest/gtest.h>

#include <json/json.h>

#include <fstream>
#include <sstream>
#include <iterator>

// The hub made here takes names of the test's own from its test settings,
// which only the test build has.
#if defined(DESKSHELL_HUB_TEST_HOOKS)

using refreshdesk_test::Built;
using refreshdesk_test::EventSink;
using refreshdesk_test::LocalHub;

namespace
{

// Names of this process's own for every hub made here; read once, before the
// first hub joins the bus.
refreshdesk::RefreshdeskTestSettings& ProcessSettings()
{
    static const bool once = [] {
        refreshdesk::RefreshdeskTestSettings& s = refreshdesk::RefreshdeskTest();
        refreshdesk_test::UseNamesOfThisProcess(s);
        return refreshdesk::PrepareHubProcess();
    }();
    (void)once;
    return refreshdesk::RefreshdeskTest();
}

std::string ReadFile(const std::wstring& path)
{
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A mutex whose DACL grants everyone SYNCHRONIZE and nothing else.
common::unique_handle SynchronizeOnlyMutex(const std::wstring& name)
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;0x00100000;;;WD)", SDDL_REVISION_1, &sd,
                                                                nullptr))
        return common::unique_handle();
    SECURITY_ATTRIBUTES sa = {sizeof(sa), sd, FALSE};
    common::unique_handle mutex(::CreateMutexW(&sa, FALSE, name.c_str()));
    ::LocalFree(sd);
    return mutex;
}

} // namespace

TEST(UpdateHub, TableAndWindow)
{
    hubhost::ComApartment apartment;
    ProcessSettings();
    LocalHub local;
    ASSERT_HRESULT_SUCCEEDED(local.hr);
    CUpdateCore& hub = *local.hub;

    // Titled from creation, under the test's own title.
    HWND window = hub::FindHubWindow(ProcessSettings().updateTitle.c_str());
    EXPECT_NE(window, nullptr);
    EXPECT_EQ(window, hub.HubWindow());

    ASSERT_EQ(hub.Commands().Size(), 2u);
    EXPECT_EQ(hub.Commands().WordAt(0), L"INIT");
    EXPECT_EQ(hub.Commands().WordAt(1), L"DOWNLOADFILE");

    CComQIPtr<IConnectionPointContainer> container(static_cast<IUpdateCore*>(&hub));
    CComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(DIID__IUpdateCoreEvents, &point), S_OK);
    EventSink sink;
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
    CComVariant result(7);
    CComBSTR unknown(L"NOSUCHWORD");
    EXPECT_EQ(hub.call(unknown, hub::EmptyArg(), hub::EmptyArg(), &result), S_FALSE);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 7);
    EXPECT_EQ(hub.call(nullptr, hub::EmptyArg(), hub::EmptyArg(), &result), E_INVALIDARG);
    EXPECT_TRUE(sink.names.empty());
    point->Unadvise(cookie);
    EXPECT_EQ(CUpdateCore::UpdateResult(), 0);
}

TEST(UpdateHub, RunningPeersAreFoundByTheirMutexes)
{
    ProcessSettings();
    LocalHub local;
    ASSERT_HRESULT_SUCCEEDED(local.hr);
    CUpdateCore& hub = *local.hub;
    EXPECT_EQ(hub.CheckRunningPeers(), 0);
    {
        common::unique_handle main(::CreateMutexW(nullptr, FALSE, ProcessSettings().mainMutex.c_str()));
        EXPECT_EQ(hub.CheckRunningPeers(), 1);
        common::unique_handle player(::CreateMutexW(nullptr, FALSE, ProcessSettings().playerMutex.c_str()));
        EXPECT_EQ(hub.CheckRunningPeers(), 2);
    }
    EXPECT_EQ(hub.CheckRunningPeers(), 2); // kept once set

    LocalHub other;
    ASSERT_HRESULT_SUCCEEDED(other.hr);
    common::unique_handle guarded = SynchronizeOnlyMutex(ProcessSettings().mainMutex);
    ASSERT_TRUE(guarded);
    // Asking for every right is refused, as across integrity levels...
    common::unique_handle full(::OpenMutexW(MUTEX_ALL_ACCESS, FALSE, ProcessSettings().mainMutex.c_str()));
    EXPECT_FALSE(full);
    // ... and the peer still counts.
    EXPECT_EQ(other.hub->CheckRunningPeers(), 1);
}

TEST(UpdateHub, RestartAsksTheMainProgramToQuitThenStartsTheShell)
{
    struct Case
    {
        const wchar_t* stubMode; // how the main window's process answers WM_QUIT_FOR_UPDATE
        DWORD minMs, maxMs;      // how long RestartDeskshell may take
    } cases[] = {
        {L"exit", 0, 6000},
        {L"stay", 1500, 8000},
    };
    ProcessSettings().restartWaitMs = 1500;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stubMode);
        testsupport::FixtureTree tree(L"restart");
        standins::ToolCopy shell = standins::ToolCopy::Recorder(tree.Program(), L"Deskshell.exe");
        ASSERT_TRUE(shell.Install());
        const std::wstring stubLog = tree.Root() + L"stub.log";
        testsupport::ChildProcess stub;
        const std::wstring args[] = {ProcessSettings().mainTitle, stubLog, c.stubMode, L"20000"};
        ASSERT_TRUE(stub.Start(Built(L"mainwindowstub.exe"), args));
        ASSERT_TRUE(bustest::WaitForLine(stubLog, L"ready", 10000));

        LocalHub local;
        ASSERT_HRESULT_SUCCEEDED(local.hr);
        local.hub->InitPathsFrom((tree.Program() + L"Selfrefresh.exe").c_str());
        const ULONGLONG start = ::GetTickCount64();
        local.hub->RestartDeskshell();
        const ULONGLONG took = ::GetTickCount64() - start;
        EXPECT_GE(took, c.minMs);
        EXPECT_LE(took, c.maxMs);
        EXPECT_TRUE(bustest::Contains(bustest::ReadLines(stubLog), L"1046 1 0"));
        EXPECT_EQ(stub.Running(), std::wstring(c.stubMode) == L"stay");

        ASSERT_TRUE(testsupport::WaitUntil([&] { return !shell.Records().empty(); }, 10000));
        EXPECT_TRUE(standins::RecordArgs(shell.Records()[0]).empty());
        const std::string launches = ReadFile(ProcessSettings().shellLog);
        const std::string shellPath(CW2A(shell.Path().c_str(), CP_UTF8));
        Json::Value last;
        for (size_t start = 0, end; (end = launches.find('\n', start)) != std::string::npos; start = end + 1)
        {
            Json::Value line;
            std::istringstream in(launches.substr(start, end - start));
            in >> line;
            if (line["file"].asString() == shellPath) last = line;
        }
        ASSERT_FALSE(last.isNull()) << launches;
        EXPECT_EQ(last["verb"].asString(), "runas");
        EXPECT_EQ(last["show"].asInt(), SW_SHOW);
        EXPECT_TRUE(last["parameters"].isNull() || last["parameters"].asString().empty());
        stub.Kill();
    }
}

#endif // DESKSHELL_HUB_TEST_HOOKS
