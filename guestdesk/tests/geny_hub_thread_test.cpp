// The VirtualBox-based engine under the hub: commands that wait for the guest
// on the hub's thread while reports from other threads are handed to that very
// thread, and the bounds of those waits.
#include "guestdesk/tests/geny_test_util.h"

#include <gtest/gtest.h>

using namespace guestdesk_test;

namespace
{

const wchar_t kGame[] = L"com.brisko.game";

// The hub with the engine over the Hostrig stand-in (scenario first), up and
// booted; events of the start-up cleared.
class GenyHubTest : public GuestdeskTest
{
protected:
    void Begin(const Json::Value& scenario)
    {
        world.hostrig.Scenario(scenario);
        guestdesk::GenyVmOptions options = world.Options();
        options.startWaitMs = 1500;
        options.queryWaitMs = 1500;
        CVmManager::EngineFactory factory;
        factory.makeGeny = [options] { return std::unique_ptr<IVm>(new CGenyVm(options)); };
        CVmManager::GetInstance().SetEngineFactoryForTest(factory);
        AddGame(kGame, "pkg_name=com.brisko.game\r\ngame_name=Brisko\r\nislocal=0\r\n", true);
        hub.Start(tree.Program());
        ASSERT_TRUE(testsupport::PumpUntil([&] { return Has(L"AndroidReady"); }, 20000));
        ASSERT_TRUE(world.hostrig.waitIdle(10000));
        testsupport::PumpFor(50);
        hub.sink.events.clear();
    }

    bool Has(const wchar_t* name) const
    {
        for (const RecordedEvent& e : hub.sink.events)
            if (e.name == name) return true;
        return false;
    }

    EngineWorld world{tree};
    LocalHub hub;
};

} // namespace

// STARTAPK waits on the hub's thread for the guest's answer while the guest
// reports Android ready from its own thread first: the report reaches the
// script during the wait, and the answer follows.
TEST_F(GenyHubTest, StartApkTakesReportsHandedToItsThreadWhileItWaits)
{
    Begin(Json::Value(Json::objectValue));
    ASSERT_TRUE(world.hostrig.Fire(L"ANDROIDREADY"));
    const ULONGLONG started = ::GetTickCount64();
    EXPECT_EQ(hub.Call(L"STARTAPK", CComVariant(kGame)), S_OK);
    EXPECT_LT(::GetTickCount64() - started, 1500u) << "answered before the bound ran out";
    std::vector<std::wstring> names;
    for (const RecordedEvent& e : hub.sink.events)
    {
        names.push_back(e.name);
        EXPECT_EQ(e.thread, ::GetCurrentThreadId());
    }
    EXPECT_EQ(names, (std::vector<std::wstring>{L"ApkRun", L"AndroidReady", L"ApkRun"}));
    ASSERT_EQ(hub.sink.events.size(), 3u);
    EXPECT_EQ(hub.sink.events[2].param1, CComVariant(kGame));
    EXPECT_EQ(hub.sink.events[2].param2, CComVariant(1));
}

// A guest that does not answer: STARTAPK answers 1 after its bound, and
// CHECKAPKINSTALLED 0 (no answer counts as installed).
TEST_F(GenyHubTest, SilentGuestEndsTheWaitsAtTheirBounds)
{
    Json::Value scenario(Json::objectValue);
    scenario["run"] = "silent";
    scenario["query"] = "silent";
    Begin(scenario);
    for (const auto& command : {std::make_pair(L"STARTAPK", S_FALSE), std::make_pair(L"CHECKAPKINSTALLED", S_OK)})
    {
        SCOPED_TRACE(Utf8(command.first));
        testsupport::LogCapture lines;
        const ULONGLONG started = ::GetTickCount64();
        EXPECT_EQ(hub.Call(command.first, CComVariant(kGame)), command.second);
        const ULONGLONG elapsed = ::GetTickCount64() - started;
        EXPECT_GE(elapsed, 1400u);
        EXPECT_LT(elapsed, 10000u);
        EXPECT_TRUE(lines.Has(L"wait time out", log4cplus::ERROR_LOG_LEVEL));
    }
}
