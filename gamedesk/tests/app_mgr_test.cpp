// The hub class in the test's own process: its command table and answers, the
// process-wide state, the paths INIT forms, the Typecrate library, the download
// engine it owns and its test settings. Each case is a process of its own.
#include "gamedesk/app_mgr.h"
#include "gamedesk/gamedesk_settings.h"
#include "gamedesk/library_state.h"
#include "local_hub.h"

#include "atl/testing/script_host.h"
#include "common/handles.h"
#include "common/hub/hub_window.h"
#include "common/service_hosts.h"
#include "common/stat_report.h"
#include "common/typecrate_loader.h"
#include "fetchworks/TestHooks.h"
#include "platform/download_sdk/sdk_standin.h"
#include "platform/hubprobe/hubhost.h"
#include "testsupport/FixtureTree.h"
#include "testsupport/LogCapture.h"
#include "testsupport/MessagePump.h"
#include "testsupport/StatTestServer.h"

#include <log4cplus/loglevel.h>

#include <atlconv.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "FileDownloadManager.h"
#include "typecrate.h"

using gamedesk::CAppMgr;
using gamedesk_test::LocalHub;

namespace
{

// The sixteen words in the order of the hub's command table.
const std::vector<std::wstring> kWords = {
    L"INIT",      L"SETPRODIR", L"LOADAPP",          L"CREATEITEMFROMAPK", L"CREATEITEMFROMID", L"CREATEITEMFROMURL",
    L"CREATEITEMFROMJSON", L"CONTINUEDOWNLOAD", L"PAUSEDOWNLOAD", L"DELETEAPP", L"RUNAPP", L"UNINIT",
    L"GETAPPMAP", L"STARTGAME", L"CHECKAPPVER", L"UPDATEAPP"};

// One value of the download engine's state ("" when it has no such key).
std::string EngineValue(const std::string& key)
{
    std::vector<char> buffer(1 << 16);
    const int n = FetchworksTest_Snapshot(buffer.data(), static_cast<int>(buffer.size()));
    if (n < 0 || n >= static_cast<int>(buffer.size())) return "<no answer>";
    std::istringstream in(std::string(buffer.data(), static_cast<size_t>(n)));
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
    return "";
}

std::string EngineLog()
{
    std::vector<char> buffer(1 << 16);
    const int n = FetchworksTest_ReadLog(buffer.data(), static_cast<int>(buffer.size()));
    return n >= 0 && n < static_cast<int>(buffer.size()) ? std::string(buffer.data(), static_cast<size_t>(n)) : "";
}

bool IsFolder(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring Parent(const std::wstring& folderWithBackslash)
{
    const std::wstring folder = folderWithBackslash.substr(0, folderWithBackslash.size() - 1);
    return folder.substr(0, folder.rfind(L'\\') + 1);
}

size_t CountRecords(const testsupport::LogCapture& log, const std::wstring& text, int level)
{
    size_t count = 0;
    for (const testsupport::LogRecord& r : log.Records())
        if (r.level == level && r.message.find(text) != std::wstring::npos) ++count;
    return count;
}

bool TypecrateLoaded()
{
    CComPtr<IUnknown> object;
    return CreateTypecrateInstance(CLSID_Typecrate, IID_IUnknown, reinterpret_cast<void**>(&object));
}

} // namespace

TEST(AppMgr, TableWindowEngineAndTheProcessWidePointerOverTwoLives)
{
    hubhost::ComApartment apartment;
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        HWND window = nullptr;
        {
            LocalHub local;
            ASSERT_EQ(local.hr, S_OK);
            EXPECT_EQ(gamedesk::g_pAppMgr.load(), static_cast<CAppMgr*>(local.hub));

            const auto& table = local.hub->Commands();
            ASSERT_EQ(table.Size(), kWords.size());
            for (size_t i = 0; i < kWords.size(); ++i) EXPECT_EQ(table.WordAt(i), kWords[i]) << i;

            // Titled at creation, on this thread.
            window = local.hub->HubWindow();
            EXPECT_EQ(hub::FindHubWindow(names::kGameLibraryWindowTitle), window);
            EXPECT_EQ(::GetWindowThreadProcessId(window, nullptr), ::GetCurrentThreadId());
            EXPECT_EQ(local.hub->HubState().OwnerThread(), ::GetCurrentThreadId());

            // The download engine lives on the hub's thread with ten tasks at once.
            EXPECT_EQ(EngineValue("owner"), std::to_string(::GetCurrentThreadId()));
            EXPECT_EQ(EngineValue("configured_limit"), "10");

            // Nothing is formed before INIT.
            EXPECT_TRUE(local.hub->ConfigPath().IsEmpty());
            EXPECT_TRUE(gamedesk::g_strAppDataRoot.IsEmpty());
        }
        EXPECT_EQ(gamedesk::g_pAppMgr.load(), nullptr);
        EXPECT_FALSE(::IsWindow(window));
        EXPECT_EQ(hub::FindHubWindow(names::kGameLibraryWindowTitle), nullptr);
    }
}

TEST(AppMgr, CallsAnswerAsTheirTableSays)
{
    hubhost::ComApartment apartment;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    testsupport::LogCapture log;

    struct Case
    {
        const wchar_t* word;
        HRESULT answer;
    };
    const Case cases[] = {
        {L"GETAPPMAP", S_OK},  {L"getappmap", S_OK},     {L"GetAppMap", S_OK},
        {L"NOSUCHWORD", S_OK}, {L"INIT ", S_OK},         {L"", S_OK},
        {nullptr, E_INVALIDARG}, {L"setprodir", E_INVALIDARG}, // its folder missing
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.word ? CW2A(c.word).c_str() : "null");
        CComVariant result(12345);
        CComBSTR word(c.word);
        EXPECT_EQ(local.hub->call(word, hubhost::Missing(), hubhost::Missing(), &result), c.answer);
        EXPECT_EQ(result, CComVariant(12345));
    }
    // No command wrote a line at WARN or above.
    size_t warnings = 0;
    for (const testsupport::LogRecord& r : log.Records())
        if (r.level >= log4cplus::WARN_LOG_LEVEL) ++warnings;
    EXPECT_EQ(warnings, 0u);
}

TEST(AppMgr, ProductFolderAndThePathsInitForms)
{
    hubhost::ComApartment apartment;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);

    // SETPRODIR: a full folder, with a backslash appended when it has none.
    struct Case
    {
        const char* name;
        CComVariant folder;
        HRESULT answer;
        const wchar_t* stored; // g_strProDir afterwards
    };
    CComVariant nullText;
    nullText.vt = VT_BSTR;
    nullText.bstrVal = nullptr;
    CComVariant withNul;
    withNul.vt = VT_BSTR;
    withNul.bstrVal = ::SysAllocStringLen(L"C:\\P\0x", 6);
    const Case cases[] = {
        {"no final backslash", CComVariant(L"C:\\P\\Program"), S_OK, L"C:\\P\\Program\\"},
        {"a final backslash", CComVariant(L"C:\\Q\\Program\\"), S_OK, L"C:\\Q\\Program\\"},
        {"UNC", CComVariant(L"\\\\server\\share\\Program"), S_OK, L"\\\\server\\share\\Program\\"},
        {"VT_I4", CComVariant(5), E_INVALIDARG, L"\\\\server\\share\\Program\\"},
        {"empty", CComVariant(L""), E_INVALIDARG, L"\\\\server\\share\\Program\\"},
        {"null BSTR", nullText, E_INVALIDARG, L"\\\\server\\share\\Program\\"},
        {"relative", CComVariant(L"rel\\dir"), E_INVALIDARG, L"\\\\server\\share\\Program\\"},
        {"rooted without a drive", CComVariant(L"\\P\\Program"), E_INVALIDARG, L"\\\\server\\share\\Program\\"},
        {"drive-relative", CComVariant(L"C:P\\Program"), E_INVALIDARG, L"\\\\server\\share\\Program\\"},
        {"embedded NUL", withNul, E_INVALIDARG, L"\\\\server\\share\\Program\\"},
        {"missing", CComVariant(), E_INVALIDARG, L"\\\\server\\share\\Program\\"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(local.Call(L"SETPRODIR", c.folder), c.answer);
        EXPECT_EQ(std::wstring(gamedesk::g_strProDir), c.stored);
    }

    // INIT forms the member paths and makes the AppData folder beside Program.
    testsupport::FixtureTree tree;
    const std::wstring program = tree.Program();
    ASSERT_EQ(local.SetProDir(program.substr(0, program.size() - 1)), S_OK);
    EXPECT_EQ(std::wstring(gamedesk::g_strProDir), program);
    ASSERT_EQ(local.Call(L"INIT"), S_OK);
    EXPECT_EQ(std::wstring(local.hub->ConfigPath()), program + L"ZynConfig.ini");
    EXPECT_EQ(std::wstring(local.hub->LocalConfigPath()), program + L"LocalConfig.ini");
    EXPECT_EQ(std::wstring(local.hub->AaptPath()), program + L"aapt.exe");
    EXPECT_EQ(std::wstring(local.hub->GuestdeskPath()), program + L"Guestdesk.dll");
    EXPECT_EQ(std::wstring(gamedesk::g_strAppDataRoot), tree.Root() + L"AppData");
    EXPECT_TRUE(IsFolder(tree.Root() + L"AppData"));
    // An AppData folder that exists already is no failure.
    testsupport::LogCapture log;
    ASSERT_EQ(local.Call(L"INIT"), S_OK);
    // Only this line counts: other threads of the process may warn about
    // paths of their own under the user's AppData.
    EXPECT_FALSE(log.Has(L"cannot make the AppData folder", log4cplus::WARN_LOG_LEVEL));

    // SETPRODIR after INIT changes the product folder only.
    ASSERT_EQ(local.SetProDir(L"C:\\P\\Program"), S_OK);
    EXPECT_EQ(std::wstring(gamedesk::g_strProDir), L"C:\\P\\Program\\");
    EXPECT_EQ(std::wstring(local.hub->ConfigPath()), program + L"ZynConfig.ini");
    EXPECT_EQ(std::wstring(gamedesk::g_strAppDataRoot), tree.Root() + L"AppData");

    // A product folder at a drive's root has no parent for AppData: none is
    // formed or made.
    ASSERT_EQ(local.SetProDir(L"C:\\"), S_OK);
    ASSERT_EQ(local.Call(L"INIT"), S_OK);
    EXPECT_EQ(std::wstring(local.hub->ConfigPath()), L"C:\\ZynConfig.ini");
    EXPECT_TRUE(gamedesk::g_strAppDataRoot.IsEmpty());
    EXPECT_TRUE(log.Has(L"has no parent", log4cplus::ERROR_LOG_LEVEL));
    EXPECT_FALSE(IsFolder(L"C:\\AppData"));

    // Without SETPRODIR, INIT takes the module's folder (this program's).
    const std::wstring module = atl_testing::ProgramFolder();
    const std::wstring appData = Parent(module) + L"AppData";
    const bool hadAppData = IsFolder(appData);
    gamedesk::g_strProDir.Empty();
    ASSERT_EQ(local.Call(L"INIT"), S_OK);
    EXPECT_EQ(std::wstring(gamedesk::g_strProDir), module);
    EXPECT_EQ(std::wstring(local.hub->AaptPath()), module + L"aapt.exe");
    EXPECT_EQ(std::wstring(gamedesk::g_strAppDataRoot), appData);
    EXPECT_TRUE(IsFolder(appData));
    if (!hadAppData) ::RemoveDirectoryW(appData.c_str());
}

TEST(AppMgr, TypecrateLoadsOnceAndABrokenFileIsOnlyAWarning)
{
    hubhost::ComApartment apartment;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    testsupport::LogCapture log;
    CStringW prefix;
    prefix.Format(L"[%p][CAppMgr::LoadDependDlls] ", static_cast<const void*>(static_cast<CAppMgr*>(local.hub)));

    // In this order: the use taken by "present" is kept for the process.
    enum class File
    {
        Missing,
        Broken,
        Present,
    };
    for (File file : {File::Missing, File::Broken, File::Present})
    {
        SCOPED_TRACE(static_cast<int>(file));
        testsupport::FixtureTree tree;
        if (file == File::Broken) tree.Write(L"typecrate.dll", "MZ, but not a library");
        if (file == File::Present) tree.Copy(atl_testing::ProgramFolder() + L"typecrate.dll");
        ASSERT_EQ(local.SetProDir(tree.Program()), S_OK);
        ASSERT_EQ(local.Call(L"INIT"), S_OK);
        const size_t warnings = CountRecords(log, L"typecrate", log4cplus::WARN_LOG_LEVEL);
        switch (file)
        {
        case File::Missing:
            EXPECT_EQ(warnings, 0u);
            EXPECT_FALSE(TypecrateLoaded());
            break;
        case File::Broken:
        {
            EXPECT_EQ(warnings, 1u);
            const std::vector<std::wstring> messages = log.Messages();
            EXPECT_NE(std::find(messages.begin(), messages.end(),
                                std::wstring(prefix.GetString()) + L"load typecrate.dll failed."),
                      messages.end())
                << CW2A(prefix).c_str();
            EXPECT_FALSE(TypecrateLoaded());
            break;
        }
        case File::Present:
            ASSERT_EQ(local.Call(L"INIT"), S_OK);
            EXPECT_EQ(CountRecords(log, L"typecrate", log4cplus::WARN_LOG_LEVEL), 1u);
            EXPECT_NE(::GetModuleHandleW((tree.Program() + L"typecrate.dll").c_str()), nullptr);
            EXPECT_TRUE(TypecrateLoaded());
            // Two INITs took one use: giving it back frees the library.
            EXPECT_NE(UnloadTypecrateDll(), 0);
            EXPECT_FALSE(TypecrateLoaded());
            EXPECT_EQ(::GetModuleHandleW((tree.Program() + L"typecrate.dll").c_str()), nullptr);
            break;
        }
    }
}

TEST(AppMgr, UninitStopsTheEnginesSdkSide)
{
    hubhost::ComApartment apartment;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);

    // A task of the download SDK's stand-in that runs until it is stopped.
    const common::unique_hmodule sdk = gamedesk_test::HoldSdkTasks("uninit.test");
    ASSERT_TRUE(sdk);
    testsupport::FixtureTree tree;
    FileDownloadSetting request;
    request.strUrl = "http://uninit.test/game.apk";
    request.strSavePath = std::string(CW2A(tree.Root().c_str())) + "game.apk";
    request.nDownType = DOWNLOAD_TYPE_SDK;
    request.nReserved1 = request.nReserved2 = 1;
    ASSERT_EQ(CFileDownloadManager::DownloadFile(nullptr, &request), 0);
    ASSERT_TRUE(testsupport::PumpUntil([] { return EngineValue("poll_timer") == "1"; }, 10000));
    EXPECT_EQ(EngineValue("sdk_loaded"), "1");

    FetchworksTest_CaptureLog();
    CComVariant result(12345);
    EXPECT_EQ(local.Call(L"UNINIT", hubhost::Missing(), hubhost::Missing(), &result), S_OK);
    EXPECT_EQ(result, CComVariant(12345));
    EXPECT_NE(EngineLog().find("uninit"), std::string::npos) << EngineLog();
    EXPECT_EQ(EngineValue("sdk_loaded"), "0");
    EXPECT_EQ(EngineValue("poll_timer"), "0");
    // The engine itself stays, on the hub's thread, for plain HTTP tasks.
    EXPECT_EQ(EngineValue("owner"), std::to_string(::GetCurrentThreadId()));
}

TEST(AppMgr, TestSettingsAimTheServicesAndTheStatisticsReporter)
{
    testsupport::StatTestServer server;
    ASSERT_TRUE(server.Start());
    const std::wstring settings = L"stat=127.0.0.1:" + std::to_wstring(server.Port()) +
                                  L";gameInfoHost=127.0.0.1:8123;staticHost=localhost:8124;apkCheckHost=no/host";
    ASSERT_TRUE(::SetEnvironmentVariableW(gamedesk::kTestSettingsVariable, settings.c_str()));
    hubhost::ComApartment apartment;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);

    const common::ServiceEndpoint gameInfo = common::GetServiceEndpoint(common::ServiceHost::GameInfo);
    EXPECT_EQ(std::wstring(gameInfo.host), L"127.0.0.1");
    EXPECT_EQ(gameInfo.port, 8123);
    const common::ServiceEndpoint staticHost = common::GetServiceEndpoint(common::ServiceHost::Static);
    EXPECT_EQ(std::wstring(staticHost.host), L"localhost");
    EXPECT_EQ(staticHost.port, 8124);
    // A malformed endpoint leaves the built-in one.
    const common::ServiceEndpoint apkCheck = common::GetServiceEndpoint(common::ServiceHost::ApkCheck);
    EXPECT_EQ(apkCheck.host.Right(8), L".invalid");
    EXPECT_EQ(apkCheck.port, 80);

    CStatMgrReport::GetInstance().AddStat(L"2008", L"com.example.game");
    EXPECT_TRUE(server.WaitFor("bid=2008&", 1, 45000));
    const std::vector<std::string> events = server.QueriesStartingWith("bid=2008&");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rfind("bid=2008&p[p1]=com%2Eexample%2Egame&", 0), 0u) << events[0];
}
