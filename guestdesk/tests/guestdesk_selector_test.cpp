// The engine selector with fake engines: which engine [Selector] mgrtype
// chooses, which engine holds which callback, Init order, forwarding, and the
// callbacks it keeps for the process.
#include "guestdesk/tests/fake_vm.h"
#include "guestdesk/tests/guestdesk_test_util.h"

using namespace guestdesk_test;
using testsupport::FixtureTree;

namespace
{

// A callback that counts the live ones of its kind.
class CountingLink final : public IVmCallBack
{
public:
    CountingLink() { ++alive; }
    ~CountingLink() override { --alive; }
    tesk::sim_class::typecrate updateVm(tesk::sim_class::typecrate&) override
    {
        return tesk::sim_class::typecrate(static_cast<IDispatch*>(nullptr));
    }
    tesk::sim_class::typecrate updateDataPackage(tesk::sim_class::typecrate&) override
    {
        return tesk::sim_class::typecrate(static_cast<IDispatch*>(nullptr));
    }
    static inline int alive = 0;
};

// A selector of its own over fakes, reading mgrtype from a file of the test's.
struct Selector
{
    explicit Selector(const std::string* config)
    {
        if (config) WriteFile(path, *config);
        selector = std::make_unique<CVmManager>(engines.Factory(), ATL::CStringW(path.c_str()));
    }
    testsupport::ProcessTempFolder temp{L"selector"};
    std::wstring path = temp.Path() + L"ZynConfig.ini";
    FakeEngines engines;
    std::unique_ptr<CVmManager> selector;
};

} // namespace

TEST(GuestdeskSelector, MgrTypeChoosesTheEngineThatGetsTheCallback)
{
    struct Case
    {
        const char* name;
        const char* config; // null: no file
        bool blue;
    };
    const Case cases[] = {
        {"no file", nullptr, false},
        {"no key", "[Selector]\r\nExpress=1\r\n", false},
        {"0", "[Selector]\r\nmgrtype=0\r\n", false},
        {"letters", "[Selector]\r\nmgrtype=abc\r\n", false},
        {"1", "[Selector]\r\nmgrtype=1\r\n", true},
        {"2", "[Selector]\r\nmgrtype=2\r\n", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string config = c.config ? c.config : "";
        Selector s(c.config ? &config : nullptr);
        auto link = std::make_shared<CountingLink>();
        EXPECT_EQ(s.selector->init(link), 1);
        FakeVm* chosen = c.blue ? s.engines.Blue() : s.engines.Geny();
        ASSERT_NE(chosen, nullptr);
        EXPECT_EQ(s.engines.Made(), 1);
        EXPECT_EQ(s.selector->CurrentEngine(), chosen);
        EXPECT_EQ(chosen->CallBack(), link.get());
        EXPECT_EQ(chosen->Inits(), 1);
        EXPECT_EQ(s.engines.Journal(),
                  (std::vector<std::string>{std::string(c.blue ? "Blue" : "Geny") + ".SetCallBack",
                                            std::string(c.blue ? "Blue" : "Geny") + ".Init"}));
    }
}

TEST(GuestdeskSelector, LaterInitsKeepTheEnginesAndTheirCallbacks)
{
    const std::string zero = "[Selector]\r\nmgrtype=0\r\n";
    {
        // Twice with 0: one engine, initialised twice.
        Selector s(&zero);
        auto link = std::make_shared<CountingLink>();
        s.selector->init(link);
        s.selector->init(link);
        EXPECT_EQ(s.engines.Made(), 1);
        EXPECT_EQ(s.engines.Geny()->Inits(), 2);
        EXPECT_EQ(s.engines.Blue(), nullptr);
    }
    {
        // 0, then 1: both exist; the new callback goes to the new engine only,
        // and both are initialised, the VirtualBox-based one first.
        Selector s(&zero);
        auto first = std::make_shared<CountingLink>();
        auto second = std::make_shared<CountingLink>();
        s.selector->init(first);
        WriteFile(s.path, "[Selector]\r\nmgrtype=1\r\n");
        s.selector->init(second);
        ASSERT_NE(s.engines.Geny(), nullptr);
        ASSERT_NE(s.engines.Blue(), nullptr);
        EXPECT_EQ(s.selector->CurrentEngine(), s.engines.Blue());
        EXPECT_EQ(s.engines.Geny()->CallBack(), first.get());
        EXPECT_EQ(s.engines.Blue()->CallBack(), second.get());
        EXPECT_EQ(s.engines.Journal(), (std::vector<std::string>{"Geny.SetCallBack", "Geny.Init", "Blue.SetCallBack",
                                                                 "Geny.Init", "Blue.Init"}));
        // Forwarders reach the current engine.
        tesk::sim_class::typecrate record(static_cast<IDispatch*>(nullptr));
        s.engines.Blue()->Answer(-2);
        EXPECT_EQ(s.selector->checkapkInstalled(record), -2);
        EXPECT_TRUE(s.engines.Geny()->Calls().empty());

        // The callbacks outlive their givers for as long as the selector.
        first.reset();
        second.reset();
        EXPECT_EQ(CountingLink::alive, 2);
    }
    EXPECT_EQ(CountingLink::alive, 0);
}

TEST(GuestdeskSelector, ForwardersBeforeTheFirstInitAnswerZero)
{
    const std::string one = "[Selector]\r\nmgrtype=1\r\n";
    Selector s(&one);
    tesk::sim_class::typecrate record(static_cast<IDispatch*>(nullptr));
    EXPECT_EQ(s.selector->closevm(record), 0);
    EXPECT_EQ(s.selector->installapk(record), 0);
    EXPECT_EQ(s.selector->uninstallapk(record), 0);
    EXPECT_EQ(s.selector->startapk(record), 0);
    EXPECT_EQ(s.selector->checkapkInstalled(record), 0);
    EXPECT_EQ(s.selector->playgame(record), 0);
    EXPECT_EQ(s.selector->SetResolution(record), 0);
    EXPECT_EQ(s.engines.Made(), 0);
    EXPECT_EQ(s.selector->CurrentEngine(), nullptr);
}

// Guestdesk.dll itself: once INIT made its first engine, freeing the library
// leaves it loaded.
TEST(GuestdeskSelector, TheFirstEngineKeepsTheLibraryLoaded)
{
    hubhost::ComApartment apartment;
    FixtureTree tree;
    tree.Copy(Built(L"Guestdesk.dll"));
    tree.Write(L"ZynConfig.ini", "[Selector]\r\nmgrtype=0\r\n");
    const std::wstring path = tree.Program() + L"Guestdesk.dll";
    for (bool init : {false, true})
    {
        SCOPED_TRACE(init ? "after INIT" : "without INIT");
        hubhost::HubHost host;
        ASSERT_EQ(host.Load(path), S_OK);
        ASSERT_EQ(host.Create(CLSID_VmMgr), S_OK);
        CComVariant result;
        ASSERT_EQ(host.Call(std::wstring(L"SetProDir"), {CComVariant(tree.Program().c_str())}, &result), S_OK);
        if (init)
        {
            ASSERT_EQ(host.Call(std::wstring(L"Init"), {}, &result), S_OK);
        }
        host.Unload();
        EXPECT_EQ(::GetModuleHandleW(path.c_str()) != nullptr, init);
    }
}
