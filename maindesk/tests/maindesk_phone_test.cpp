// Phones: the search and the install through adb's stand-in at the tree's
// Program\adb.exe (test settings adbNoPortOwner, adbPauseMs: Wine names no
// owner of a TCP port), the QR picture and the game's icon and name, and the
// program run before an import (the recorder), on the hub in the test's own
// process.
#include "local_hub.h"
#include "maindesk_test_util.h"

#include "common/handles.h"
#include "common/shared_names.h"
#include "platform/tool_standins/testkit/standin_kit.h"
#include "testsupport/MessagePump.h"

#include <atlconv.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using maindesk_test::HubTree;
using maindesk_test::LocalHub;

namespace
{

const std::string kPhoneListing = "List of devices attached\nHT4A1JT00123\tdevice\n\n";

void WriteFile(const std::wstring& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(std::filesystem::path(path), std::ios::binary) << bytes;
}

std::wstring Text(const VARIANT& value)
{
    return value.vt == VT_BSTR && value.bstrVal ? std::wstring(value.bstrVal, ::SysStringLen(value.bstrVal))
                                                : L"<vt" + std::to_wstring(value.vt) + L">";
}

// The commands of the stand-in's runs, in the order they ran.
std::vector<std::wstring> Commands(const standins::ToolCopy& adb)
{
    std::vector<Json::Value> runs = adb.Records();
    std::sort(runs.begin(), runs.end(),
              [](const Json::Value& a, const Json::Value& b) { return a["order"].asInt64() < b["order"].asInt64(); });
    std::vector<std::wstring> commands;
    for (const Json::Value& run : runs)
    {
        const std::vector<std::wstring> args = standins::RecordArgs(run);
        commands.push_back(args.size() >= 3 && args[0] == L"-s" ? args[2] : args.empty() ? L"" : args[0]);
    }
    return commands;
}

size_t CountOf(const std::vector<std::wstring>& commands, const wchar_t* command)
{
    return static_cast<size_t>(std::count(commands.begin(), commands.end(), command));
}

// A product tree with adb's stand-in beside the host program and a game g1
// with its APK.
class PhoneTree
{
public:
    PhoneTree() : adb(standins::ToolCopy::Adb(hub.tree.Program()))
    {
        EXPECT_TRUE(adb.Install());
        hub.settings->adbNoPortOwner = true;
        hub.settings->adbPauseMs = 300;
        WriteFile(Apk(L"g1"), "apk");
    }

    std::wstring AppData() const { return hub.tree.Root() + L"AppData\\"; }
    std::wstring Apk(const std::wstring& id) const { return AppData() + id + L"\\" + id + L".apk"; }
    void Scenario(const std::string& listing, int devicesDelayMs = 0, const char* installOutput = nullptr)
    {
        Json::Value scenario;
        scenario["devices"]["output"] = listing;
        if (devicesDelayMs) scenario["devices"]["delayMs"] = devicesDelayMs;
        if (installOutput) scenario["install"]["output"] = installOutput;
        adb.WriteScenario(scenario);
    }
    bool WaitForCommands(const wchar_t* command, size_t count, DWORD ms = 20000)
    {
        return testsupport::PumpUntil([&] { return CountOf(Commands(adb), command) >= count; }, ms);
    }

    HubTree hub;
    standins::ToolCopy adb;
};

bool WaitForEvents(LocalHub& local, const wchar_t* name, size_t count, DWORD ms = 20000)
{
    return testsupport::PumpUntil([&] { return local.sink.Count(name) >= count; }, ms);
}

TEST(PhoneSearch, ReportsWhetherAPhoneIsThere)
{
    hubhost::ComApartment apartment;
    PhoneTree tree;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);

    // Nothing found: false, once the search's pause is over.
    tree.Scenario("List of devices attached\n\n");
    const ULONGLONG start = ::GetTickCount64();
    ASSERT_EQ(local.Call(L"STARTFINDMOBILE"), S_OK);
    ASSERT_TRUE(WaitForEvents(local, L"FindMobileState", 1));
    EXPECT_GE(::GetTickCount64() - start, 300u);
    EXPECT_EQ(local.sink.Lines(), std::vector<std::wstring>{L"FindMobileState VT_BOOL:0 VT_EMPTY"});

    local.sink.Clear();
    tree.Scenario(kPhoneListing);
    ASSERT_EQ(local.Call(L"STARTFINDMOBILE"), S_OK);
    ASSERT_TRUE(WaitForEvents(local, L"FindMobileState", 1));
    EXPECT_EQ(local.sink.Lines(), std::vector<std::wstring>{L"FindMobileState VT_BOOL:-1 VT_EMPTY"});
    // Without a running search a cancel does nothing.
    EXPECT_EQ(local.Call(L"CANCLEFINDMOBILE"), S_OK);
}

TEST(PhoneSearch, ACancelledOrReplacedSearchReportsNothing)
{
    hubhost::ComApartment apartment;
    PhoneTree tree;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    tree.Scenario(kPhoneListing, 700);

    // Cancelled while adb is listing: nothing, even well after the search ended.
    ASSERT_EQ(local.Call(L"STARTFINDMOBILE"), S_OK);
    ASSERT_EQ(local.Call(L"CANCLEFINDMOBILE"), S_OK);
    ASSERT_TRUE(tree.WaitForCommands(L"devices", 1));
    testsupport::PumpFor(1000);
    EXPECT_EQ(local.sink.Count(L"FindMobileState"), 0u);

    // A second start while the first runs: one report, the second's.
    ASSERT_EQ(local.Call(L"STARTFINDMOBILE"), S_OK);
    ASSERT_EQ(local.Call(L"STARTFINDMOBILE"), S_OK);
    ASSERT_TRUE(WaitForEvents(local, L"FindMobileState", 1));
    ASSERT_TRUE(tree.WaitForCommands(L"devices", 3));
    testsupport::PumpFor(1000);
    EXPECT_EQ(local.sink.Lines(), std::vector<std::wstring>{L"FindMobileState VT_BOOL:-1 VT_EMPTY"});
}

TEST(PhoneSearch, ReleasingTheHubDuringASearchIsQuiet)
{
    hubhost::ComApartment apartment;
    PhoneTree tree;
    tree.Scenario(kPhoneListing, 700);
    {
        LocalHub local;
        ASSERT_EQ(local.hr, S_OK);
        ASSERT_EQ(local.Call(L"STARTFINDMOBILE"), S_OK);
        ASSERT_TRUE(testsupport::PumpUntil([&] { return !tree.adb.Records().empty(); }, 10000));
    }
    // The worker ends against a hub that is gone; a new hub works as before.
    ASSERT_TRUE(tree.WaitForCommands(L"devices", 1));
    testsupport::PumpFor(500);
    LocalHub next;
    ASSERT_EQ(next.hr, S_OK);
    tree.Scenario(kPhoneListing);
    ASSERT_EQ(next.Call(L"STARTFINDMOBILE"), S_OK);
    ASSERT_TRUE(WaitForEvents(next, L"FindMobileState", 1));
    EXPECT_EQ(next.sink.Lines(), std::vector<std::wstring>{L"FindMobileState VT_BOOL:-1 VT_EMPTY"});
}

TEST(PhoneInstall, ReportsAdbsAnswerAndRefusesBadArguments)
{
    hubhost::ComApartment apartment;
    PhoneTree tree;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    // Before any search there is no phone to install onto: false, adb unasked.
    ASSERT_EQ(local.Call(L"STARTINSTALLTOMOBILE", CComVariant(L"g1")), S_OK);
    ASSERT_TRUE(WaitForEvents(local, L"InstallState", 1));
    EXPECT_EQ(local.sink.Lines(), std::vector<std::wstring>{L"InstallState VT_BOOL:0 VT_EMPTY"});
    EXPECT_TRUE(tree.adb.Records().empty());

    tree.Scenario(kPhoneListing);
    ASSERT_EQ(local.Call(L"STARTFINDMOBILE"), S_OK);
    ASSERT_TRUE(WaitForEvents(local, L"FindMobileState", 1));
    const struct
    {
        const char* output;
        const wchar_t* line;
    } cases[] = {
        {"Performing Streamed Install\nSuccess\n", L"InstallState VT_BOOL:-1 VT_EMPTY"},
        {"Failure [INSTALL_FAILED_ALREADY_EXISTS]\n", L"InstallState VT_BOOL:0 VT_EMPTY"},
    };
    for (const auto& c : cases)
    {
        local.sink.Clear();
        tree.Scenario(kPhoneListing, 0, c.output);
        ASSERT_EQ(local.Call(L"STARTINSTALLTOMOBILE", CComVariant(L"g1")), S_OK);
        ASSERT_TRUE(WaitForEvents(local, L"InstallState", 1)) << c.output;
        EXPECT_EQ(local.sink.Lines(), std::vector<std::wstring>{c.line}) << c.output;
    }
    // The serial and the APK's path reach adb quoted, each one argument.
    const Json::Value last = tree.adb.Records().back();
    EXPECT_NE(standins::RecordText(last, "raw").find(L"-s \"HT4A1JT00123\" install \"" + tree.Apk(L"g1") + L"\""),
              std::wstring::npos)
        << CW2A(standins::RecordText(last, "raw").c_str()).c_str();

    // An id that is no text starts nothing; one that is no plain name reports
    // false without asking adb.
    const size_t runs = tree.adb.Records().size();
    local.sink.Clear();
    EXPECT_EQ(local.Call(L"STARTINSTALLTOMOBILE", CComVariant(7)), E_INVALIDARG);
    for (const wchar_t* id : {L"..\\g1", L"a/b", L"con", L""})
        EXPECT_EQ(local.Call(L"STARTINSTALLTOMOBILE", CComVariant(id)), S_OK);
    testsupport::PumpFor(500);
    EXPECT_EQ(local.sink.Lines(), std::vector<std::wstring>(4, L"InstallState VT_BOOL:0 VT_EMPTY"));
    EXPECT_EQ(tree.adb.Records().size(), runs);
}

TEST(PhoneInstall, ASearchAndAnInstallNeverInterleave)
{
    hubhost::ComApartment apartment;
    PhoneTree tree;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    tree.Scenario(kPhoneListing);
    ASSERT_EQ(local.Call(L"STARTFINDMOBILE"), S_OK);
    ASSERT_TRUE(WaitForEvents(local, L"FindMobileState", 1));

    // Every command takes a while, so an unguarded install would land inside a search.
    Json::Value scenario;
    scenario["start-server"]["delayMs"] = 400;
    scenario["devices"]["output"] = kPhoneListing;
    scenario["devices"]["delayMs"] = 400;
    scenario["install"]["delayMs"] = 400;
    tree.adb.WriteScenario(scenario);
    for (int round = 0; round < 2; ++round)
    {
        // Either may take adb first; the other waits for the whole call.
        const wchar_t* first = round == 0 ? L"STARTFINDMOBILE" : L"STARTINSTALLTOMOBILE";
        const wchar_t* second = round == 0 ? L"STARTINSTALLTOMOBILE" : L"STARTFINDMOBILE";
        ASSERT_EQ(local.Call(first, CComVariant(L"g1")), S_OK);
        ASSERT_EQ(local.Call(second, CComVariant(L"g1")), S_OK);
        ASSERT_TRUE(WaitForEvents(local, L"InstallState", static_cast<size_t>(round + 1)));
        ASSERT_TRUE(WaitForEvents(local, L"FindMobileState", static_cast<size_t>(round + 2)));
    }
    const std::vector<std::wstring> commands = Commands(tree.adb);
    for (size_t i = 0; i < commands.size(); ++i)
        if (commands[i] == L"start-server")
        {
            ASSERT_LT(i + 1, commands.size());
            EXPECT_EQ(commands[i + 1], L"devices") << "an install ran inside a search, at run " << i + 1;
        }
    EXPECT_EQ(CountOf(commands, L"install"), 2u);
}

TEST(PhoneDialog, QrPictureIconAndNameOfAGame)
{
    hubhost::ComApartment apartment;
    HubTree hub;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    const std::wstring appData = hub.tree.Root() + L"AppData\\";
    WriteFile(appData + L"g1\\g1_qrcode.png", "png");
    // A Unicode information file, so the name survives any code page.
    const std::wstring info = L"\xFEFF[AppInfo]\r\nicon=a.png\r\ngame_name=\u6e38\u620f\r\n";
    WriteFile(appData + L"g1\\g1.ini", std::string(reinterpret_cast<const char*>(info.data()), info.size() * 2));
    WriteFile(appData + L"g2\\g2.apk", "apk");
    WriteFile(hub.tree.Root() + L"x_qrcode.png", "png");

    const struct
    {
        const wchar_t* word;
        const wchar_t* id;
        std::wstring answer;
    } cases[] = {
        {L"HASQRCODE", L"g1", appData + L"g1\\g1_qrcode.png"},
        {L"HASQRCODE", L"g2", L""},
        {L"HASQRCODE", L"..\\..\\x", L""},
        {L"HASQRCODE", L"", L""},
        {L"GETCURAPKINFO", L"g1", appData + L"g1\\a.png|\u6e38\u620f"},
        {L"GETCURAPKINFO", L"g2", L""},
        {L"GETCURAPKINFO", L"../g1", L""},
        {L"GETCURAPKINFO", L"con", L""},
    };
    for (const auto& c : cases)
    {
        CComVariant result(12345);
        EXPECT_EQ(local.Call(c.word, CComVariant(c.id), hub::EmptyArg(), &result), S_OK);
        EXPECT_EQ(Text(result), c.answer) << CW2A(c.word).c_str() << " " << CW2A(c.id).c_str();
    }
    for (const wchar_t* word : {L"HASQRCODE", L"GETCURAPKINFO"})
    {
        CComVariant result(12345);
        EXPECT_EQ(local.Call(word, CComVariant(1), hub::EmptyArg(), &result), E_INVALIDARG);
        EXPECT_EQ(result, CComVariant(12345));
    }
}

// The product key's LastProPath in the registry view the product writes.
class LastProPath
{
public:
    explicit LastProPath(const std::wstring& value) { Set(value.c_str()); }
    ~LastProPath() { Set(nullptr); }
    LastProPath(const LastProPath&) = delete;
    LastProPath& operator=(const LastProPath&) = delete;

private:
    static void Set(const wchar_t* value)
    {
        common::unique_hkey key;
        if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, names::kProductKey, 0, nullptr, 0,
                              KEY_SET_VALUE | names::kProductRegistryView, nullptr, key.put(),
                              nullptr) != ERROR_SUCCESS)
            return;
        if (value)
            ::RegSetValueExW(key.get(), names::kValueLastProPath, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                             static_cast<DWORD>((::wcslen(value) + 1) * sizeof(wchar_t)));
        else
            ::RegDeleteValueW(key.get(), names::kValueLastProPath);
    }
};

TEST(ImportToPhone, RunsTheProgramConfiguredForThePackage)
{
    hubhost::ComApartment apartment;
    HubTree hub;
    const std::wstring program = hub.tree.Program();
    standins::ToolCopy recorder = standins::ToolCopy::Recorder(program, L"importer.exe");
    ASSERT_TRUE(recorder.Install());
    const std::string config = "[com.game]\r\nrun=" + std::string(CW2A(recorder.Path().c_str(), CP_UTF8)) +
                               "\r\n[com.none]\r\nother=1\r\n";
    // A second tree that the registry names as the product's last program.
    testsupport::FixtureTree recorded;
    WriteFile(recorded.Program() + L"Import2Mobile.ini", config);
    LastProPath registry(recorded.Program() + L"Deskshell.exe");

    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    // Missing beside the host program: copied from the recorded folder, then run.
    CComVariant result(12345);
    ASSERT_EQ(local.Call(L"BEFOREIMPORT2MOBILEEVENT", CComVariant(L"com.game"), hub::EmptyArg(), &result), S_OK);
    EXPECT_EQ(Text(result), L"");
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(program + L"Import2Mobile.ini")));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return recorder.Records().size() == 1; }, 15000));

    // A package without a run entry, or without a section: nothing opened.
    for (const wchar_t* package : {L"com.none", L"com.unknown"})
    {
        result = 12345;
        ASSERT_EQ(local.Call(L"BEFOREIMPORT2MOBILEEVENT", CComVariant(package), hub::EmptyArg(), &result), S_OK);
        EXPECT_EQ(Text(result), L"");
    }
    testsupport::PumpFor(1000);
    EXPECT_EQ(recorder.Records().size(), 1u);
}

} // namespace
