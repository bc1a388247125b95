// Shared pieces of the guest machine hub's tests: its command words, the built
// binaries, and for the tests that hold the hub class in their own process a
// fixture with fake engines, a local statistics service, a product tree, a
// sink that records events and a stand-in of the player's window.
#pragma once

#include "guestdesk/guestdesk_settings.h"
#include "guestdesk/tests/fake_vm.h"
#include "guestdesk/vm_mgr.h"

#include "atl/testing/dispatch_stub.h"
#include "atl/testing/script_host.h"
#include "common/file_io.h"
#include "common/handles.h"
#include "common/file_mgr.h"
#include "common/stat_report.h"
#include "common/tests/stat/stat_test_util.h"
#include "common/typecrate_loader.h"
#include "platform/hubprobe/hubhost.h"
#include "testsupport/FixtureTree.h"
#include "testsupport/MessagePump.h"
#include "testsupport/ProcessTempFolder.h"
#include "testsupport/RecordingWindow.h"
#include "testsupport/StatTestServer.h"

#include <gtest/gtest.h>

#include <shlwapi.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace guestdesk_test
{

const wchar_t kClsidText[] = L"{A0490506-13EE-4670-B8D4-72D3B5AB8577}";

// The 16 command words in the order of the hub's command table.
inline const std::vector<std::wstring>& CommandWords()
{
    static const std::vector<std::wstring> words = {
        L"INIT",         L"SETPRODIR",         L"STARTVM",  L"CLOSEVM",          L"CHECKVM",
        L"REPAIRVM",     L"INSTALLAPK",        L"UNINSTALLAPK", L"STARTAPK",     L"CHECKAPKINSTALLED",
        L"PLAYGAME",     L"STARTGAMEWITHKEY",  L"STARTGAMEWITHID", L"STARTGAMEWITHAPK", L"STARTGAMEWITHURL",
        L"SETRESOLUTION"};
    return words;
}

inline std::wstring Built(const wchar_t* name)
{
    return atl_testing::ProgramFolder() + name;
}

inline std::wstring Quote(const std::wstring& text)
{
    return L"\"" + text + L"\"";
}

using hubhost::Missing;

inline std::string Narrow(const std::wstring& text)
{
    return stattest::Narrow(text);
}

// Writes `bytes` to `path`, making its folders.
inline void WriteFile(const std::wstring& path, const std::string& bytes)
{
    common::CreateFolderPath(path.substr(0, path.find_last_of(L'\\')).c_str());
    ASSERT_EQ(WriteStringToFile(bytes.data(), bytes.size(), path.c_str()), 1) << Narrow(path);
}

inline std::string ReadFile(const std::wstring& path)
{
    return ReadFileToString(path.c_str());
}

// A game record as the hub builds it.
inline tesk::sim_class::typecrate GameRecord(const std::map<std::string, std::wstring>& items)
{
    tesk::sim_class::typecrate record;
    for (const auto& item : items) record.GetMapItem(item.first).SetText(item.second.c_str());
    return record;
}

// Waits for `thread` to end; its exit code, 0xFFFFFFFE without a thread.
inline DWORD WaitThreadEnded(const common::unique_handle& thread, DWORD ms)
{
    if (!thread) return 0xFFFFFFFE;
    EXPECT_EQ(::WaitForSingleObject(thread.get(), ms), WAIT_OBJECT_0);
    DWORD code = 0xFFFFFFFE;
    ::GetExitCodeThread(thread.get(), &code);
    return code;
}

struct RecordedEvent
{
    std::wstring name;
    CComVariant param1;
    CComVariant param2;
    DWORD thread = 0;
};

// Records the hub's Notify events with the thread that received them.
class Sink final : public atl_testing::DispatchStub
{
public:
    Sink() : DispatchStub(DIID__IVmMgrEvents) {}
    STDMETHOD(Invoke)(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (id != 1 || params->cArgs != 3) return DISP_E_BADPARAMCOUNT;
        RecordedEvent e;
        e.name.assign(params->rgvarg[2].bstrVal, ::SysStringLen(params->rgvarg[2].bstrVal));
        e.param1 = params->rgvarg[1];
        e.param2 = params->rgvarg[0];
        e.thread = ::GetCurrentThreadId();
        events.push_back(e);
        return S_OK;
    }
    std::vector<RecordedEvent> events;
};

// One hub object of this process with a recording sink, released at the end of
// the scope (or by Release()).
class LocalHub
{
public:
    LocalHub()
    {
        hr = CComObject<CVmMgr>::CreateInstance(&hub);
        if (!hub) return;
        hub->AddRef();
        CComQIPtr<IConnectionPointContainer> container(static_cast<IVmMgr*>(hub));
        if (container && SUCCEEDED(container->FindConnectionPoint(DIID__IVmMgrEvents, &point)))
            point->Advise(&sink, &cookie);
    }
    ~LocalHub() { Release(); }
    LocalHub(const LocalHub&) = delete;
    LocalHub& operator=(const LocalHub&) = delete;

    HRESULT Call(const wchar_t* word, const VARIANT& param1 = Missing(), const VARIANT& param2 = Missing())
    {
        VARIANT result;
        ::VariantInit(&result);
        result.vt = VT_I4;
        result.lVal = 0x5E17; // a sentinel no handler may touch
        const HRESULT answer = hub->call(CComBSTR(word), param1, param2, &result);
        EXPECT_EQ(result.vt, VT_I4) << Narrow(word);
        EXPECT_EQ(result.lVal, 0x5E17) << Narrow(word);
        return answer;
    }
    // SETPRODIR to `folder`, then INIT; both must answer 0.
    void Start(const std::wstring& folder)
    {
        ASSERT_EQ(Call(L"SETPRODIR", CComVariant(folder.c_str())), S_OK);
        ASSERT_EQ(Call(L"INIT"), S_OK);
    }
    void Release()
    {
        if (point)
        {
            point->Unadvise(cookie);
            point.Release();
        }
        if (hub)
        {
            hub->Release();
            hub = nullptr;
        }
    }

    HRESULT hr = E_FAIL;
    CComObject<CVmMgr>* hub = nullptr;
    Sink sink;
    CComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
};

// The player's window: records the messages posted to it.
using PlayerWindow = testsupport::RecordingWindow;

// The process for one test of the hub class: a temporary folder of its own
// (TmpConfig.ini lies there), a product tree whose ZynConfig.ini selects the
// engine, fake engines in the process's selector, Typecrate loaded, the
// statistics reporter aimed at a local service, and a player title of its own.
class GuestdeskTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(stats.Start());
        common::SetStatReporterDefaultsForTest(
            [options = stattest::TestOptions(stats.Port(), temp.Path() + L"stat.ini", temp.Path() + L"statlogs\\",
                                             stattest::UniqueMutexName(), L"guestdesk_tests", true)] {
                return options;
            });
        ASSERT_TRUE(LoadTypecrateDll(Built(L"typecrate.dll").c_str()));
        tree.Write(L"ZynConfig.ini", "[Selector]\r\nmgrtype=0\r\n");
        CVmManager::GetInstance().SetEngineFactoryForTest(engines.Factory());
        CVmManager::GetInstance().SetConfigPathForTest((tree.Program() + L"ZynConfig.ini").c_str());
        playerTitle = L"guestdesk-test-player-" + std::to_wstring(::GetCurrentProcessId());
        UsePlayerTitle(playerTitle);
    }

    void TearDown() override
    {
        for (FakeVm* engine : {engines.Geny(), engines.Blue()})
            if (engine) engine->Join();
    }

    // The title the hub posts to (empty: the product's). The shipping build
    // compiles the tests but has no test settings and runs none.
    static void UsePlayerTitle(const std::wstring& title)
    {
#if defined(DESKSHELL_HUB_TEST_HOOKS)
        guestdesk::GuestdeskTest().playerTitle = title;
#else
        (void)title;
#endif
    }

    // <root>\AppData\ (made by INIT).
    std::wstring AppData() const { return tree.Root() + L"AppData\\"; }
    std::wstring GameFile(const std::wstring& id, const wchar_t* extension) const
    {
        return AppData() + id + L"\\" + id + extension;
    }
    // A game's per-game information file ("key=value\r\n" lines below
    // [AppInfo]) and, when asked, its APK.
    void AddGame(const std::wstring& id, const std::string& appInfo, bool withApk)
    {
        WriteFile(GameFile(id, L".ini"), "[AppInfo]\r\n" + appInfo);
        if (withApk) WriteFile(GameFile(id, L".apk"), "PK");
    }

    // The statistics queries sent so far whose event starts with "6", without
    // their token and stamp.
    std::vector<std::string> GameStats()
    {
        EXPECT_TRUE(CStatMgrReport::GetInstance().WaitSendFinish());
        std::vector<std::string> out;
        for (const std::string& q : stats.QueriesStartingWith("bid=6"))
            out.push_back(q.substr(0, q.find("&token=")));
        return out;
    }

    // The engine in use (mgrtype 0).
    FakeVm& Engine()
    {
        EXPECT_NE(engines.Geny(), nullptr);
        return *engines.Geny();
    }

    // Replays `reports` from the engine's worker and pumps this thread's
    // messages until it is done (events are handed back to this thread).
    void Replay(std::vector<Report> reports)
    {
        Engine().Replay(std::move(reports));
        ASSERT_TRUE(testsupport::PumpUntil([&] { return Engine().Done(); }, 20000));
        Engine().Join();
        testsupport::PumpFor(20); // the player's posted messages
    }

    hubhost::ComApartment apartment;
    testsupport::ProcessTempFolder temp;
    testsupport::FixtureTree tree;
    testsupport::StatTestServer stats;
    FakeEngines engines;
    std::wstring playerTitle;
};

} // namespace guestdesk_test
