// The VirtualBox-based engine's tests: CGenyVm over a copy of the Hostrig
// stand-in in a product tree, with a recording callback, a fake firewall and
// shortened waits. Without a control tool in its folder the check and every
// repair fail at once (the sleeps are recorded), so only the tests that judge
// the check and repair start the control tool's stand-in.
#pragma once

#include "guestdesk/geny_vm.h"
#include "guestdesk/tests/fake_firewall.h"
#include "guestdesk/tests/guestdesk_test_util.h"
#include "platform/hostrig/hostrig_standin.h"
#include "platform/vbox_com/model/journal.h"
#include "platform/vbox_com/model/json_io.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace guestdesk_test
{

// Records the engine's reports with the thread that made them.
class RecordingCallback final : public IVmCallBack
{
public:
    struct Status
    {
        std::string word;
        std::wstring package;
        DWORD thread = 0;
    };

    tesk::sim_class::typecrate updateVm(tesk::sim_class::typecrate& record) override
    {
        Status s;
        record.GetMapItem("updateVmStatus").GetBuffer(s.word);
        std::wstring type;
        record.GetMapItem("update_type").GetText(type);
        EXPECT_EQ(type, L"updateVmStatus");
        record.GetMapItem("pkg_name").GetText(s.package);
        s.thread = ::GetCurrentThreadId();
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_statuses.push_back(s);
        }
        m_changed.notify_all();
        return tesk::sim_class::typecrate();
    }
    tesk::sim_class::typecrate updateDataPackage(tesk::sim_class::typecrate& record) override
    {
        std::wstring apk, data;
        record.GetMapItem("apkPathName").GetText(apk);
        record.GetMapItem("data_package").GetText(data);
        std::lock_guard<std::mutex> lock(m_lock);
        m_dataPackages.push_back(apk + L"|" + data);
        return tesk::sim_class::typecrate();
    }

    std::vector<Status> Statuses() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_statuses;
    }
    // The words in order; Vm_Android_Ready left out unless asked (it comes on
    // the stand-in's thread while the engine's worker goes on).
    std::vector<std::string> Words(bool withAndroidReady = false) const
    {
        std::vector<std::string> words;
        for (const Status& s : Statuses())
            if (withAndroidReady || s.word != "Vm_Android_Ready") words.push_back(s.word);
        return words;
    }
    std::vector<std::wstring> DataPackages() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_dataPackages;
    }
    size_t Count(const std::string& word) const
    {
        size_t n = 0;
        for (const Status& s : Statuses()) n += s.word == word ? 1 : 0;
        return n;
    }
    // Waits until `word` was reported `count` times.
    bool WaitFor(const std::string& word, size_t count = 1, DWORD ms = 10000)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            size_t n = 0;
            for (const Status& s : m_statuses) n += s.word == word ? 1 : 0;
            return n >= count;
        });
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_statuses.clear();
        m_dataPackages.clear();
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Status> m_statuses;
    std::vector<std::wstring> m_dataPackages;
};

inline std::string Utf8(const std::wstring& text)
{
    return stattest::Narrow(text);
}

// The Hostrig stand-in copied into a tree's Program folder, its scenario and
// journal beside it, and its control functions.
class HostrigCopy
{
public:
    explicit HostrigCopy(const testsupport::FixtureTree& tree) : m_folder(tree.Program())
    {
        tree.Copy(Built(L"hostrig_standin\\Hostrig.dll"));
        m_module = ::LoadLibraryW(Path().c_str());
        EXPECT_NE(m_module, nullptr);
        fire = reinterpret_cast<HostrigStandinFireFn>(
            reinterpret_cast<void*>(::GetProcAddress(m_module, hostrig_standin::kFire)));
        waitIdle = reinterpret_cast<HostrigStandinWaitIdleFn>(
            reinterpret_cast<void*>(::GetProcAddress(m_module, hostrig_standin::kWaitIdle)));
        reset = reinterpret_cast<HostrigStandinResetFn>(
            reinterpret_cast<void*>(::GetProcAddress(m_module, hostrig_standin::kReset)));
        EXPECT_TRUE(fire && waitIdle && reset);
    }
    // Kept loaded: the engine holds its objects for the process.

    std::wstring Path() const { return m_folder + L"Hostrig.dll"; }

    // Writes the scenario and resets the stand-in; the next Init reads it.
    void Scenario(const Json::Value& scenario) const
    {
        WriteFile(m_folder + L"Hostrig.scenario.json", vboxcom::WriteJson(scenario));
        reset();
    }

    std::vector<Json::Value> Journal() const { return vboxcom::ReadJournal(m_folder + L"Hostrig.journal.jsonl"); }
    void ClearJournal() const { ::DeleteFileW((m_folder + L"Hostrig.journal.jsonl").c_str()); }

    // The journal as text, one item per call ("Start(false)",
    // "IsApkInstalled(com.x)") or message ("send:NOAPK com.x"); `skip` names
    // calls to leave out.
    std::vector<std::string> Trace(const std::vector<std::string>& skip = {}) const
    {
        std::vector<std::string> trace;
        for (const Json::Value& line : Journal())
        {
            if (line.isMember("send"))
            {
                std::string item = "send:" + line["send"].asString();
                if (line.isMember("param1") && !line["param1"].asString().empty())
                    item += " " + line["param1"].asString();
                trace.push_back(item);
                continue;
            }
            const std::string call = line["call"].asString();
            bool skipped = false;
            for (const std::string& s : skip) skipped = skipped || s == call;
            if (skipped) continue;
            std::string item = call + "(";
            for (Json::ArrayIndex i = 0; i < line["args"].size(); ++i)
            {
                const Json::Value& arg = line["args"][i];
                item += (i ? "," : "") + (arg.isString() ? arg.asString() : vboxcom::WriteJsonLine(arg));
            }
            trace.push_back(item + ")");
        }
        return trace;
    }
    // The journal lines of one call.
    std::vector<Json::Value> Calls(const std::string& call) const
    {
        std::vector<Json::Value> out;
        for (const Json::Value& line : Journal())
            if (line["call"].asString() == call) out.push_back(line);
        return out;
    }

    bool Fire(const wchar_t* name, const VARIANT& param1) const { return fire(name, &param1, nullptr) != FALSE; }
    bool Fire(const wchar_t* name, const wchar_t* param1 = L"") const { return Fire(name, CComVariant(param1)); }

    HostrigStandinFireFn fire = nullptr;
    HostrigStandinWaitIdleFn waitIdle = nullptr;
    HostrigStandinResetFn reset = nullptr;

private:
    std::wstring m_folder;
    HMODULE m_module = nullptr;
};

// The engine's options for a test: Hostrig from the tree, no control tool (the
// check and the repairs fail at once; the pauses are recorded), the fake
// firewall and short waits.
struct EngineWorld
{
    explicit EngineWorld(const testsupport::FixtureTree& tree)
        : hostrig(tree), firewall(std::make_shared<FirewallState>()), m_tree(tree)
    {
    }

    guestdesk::GenyVmOptions Options()
    {
        guestdesk::GenyVmOptions options;
        options.hostrigPath = hostrig.Path().c_str();
        options.vboxTool.hostProgramPath = (m_tree.Program() + L"Host.exe").c_str();
        options.vboxTool.toolFolder = (m_tree.Root() + L"NoTool\\").c_str();
        options.sleep = [this](DWORD ms) {
            std::lock_guard<std::mutex> lock(m_sleepLock);
            m_sleeps.push_back(ms);
        };
        options.androidReadyWaitMs = 5000;
        options.installWaitMs = 5000;
        options.uninstallWaitMs = 5000;
        options.startWaitMs = 5000;
        options.queryWaitMs = 1000;
        options.firewall = FakeFirewall(firewall);
        return options;
    }

    std::vector<DWORD> Sleeps()
    {
        std::lock_guard<std::mutex> lock(m_sleepLock);
        return m_sleeps;
    }

    HostrigCopy hostrig;
    std::shared_ptr<FirewallState> firewall;

private:
    const testsupport::FixtureTree& m_tree;
    std::mutex m_sleepLock;
    std::vector<DWORD> m_sleeps;
};

// One engine in this process at a time, made and initialised by Start.
class GenyTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(LoadTypecrateDll(Built(L"typecrate.dll").c_str())); }
    void TearDown() override { Stop(); }

    // A new engine over `scenario` (the previous one goes), initialised: true
    // once its initialisation thread has ended.
    bool Start(const Json::Value& scenario, guestdesk::GenyVmOptions options)
    {
        Stop();
        world.hostrig.Scenario(scenario);
        callback.Clear();
        engine = std::make_unique<CGenyVm>(std::move(options));
        engine->SetCallBack(&callback);
        engine->Init();
        return engine->WaitInitThreadForTest(20000);
    }
    bool Start(const Json::Value& scenario = Json::Value(Json::objectValue))
    {
        return Start(scenario, world.Options());
    }

    // Up, subscribed and booted, with Android ready once; journal and
    // reports cleared.
    void StartReady(Json::Value scenario = Json::Value(Json::objectValue))
    {
        if (!scenario.isMember("androidReadyMs")) scenario["androidReadyMs"] = 0;
        ASSERT_TRUE(Start(scenario));
        ASSERT_TRUE(callback.WaitFor("Vm_Android_Ready"));
        Settle();
    }

    // Waits until the stand-in has sent everything, then clears the journal and
    // the reports.
    void Settle()
    {
        ASSERT_TRUE(world.hostrig.waitIdle(10000));
        world.hostrig.ClearJournal();
        callback.Clear();
    }

    // Makes the next sequence wait for a new "ANDROIDREADY".
    void ForgetAndroidReady()
    {
        ASSERT_TRUE(world.hostrig.Fire(L"GAMEPANE_CRASH", L"pause"));
        ASSERT_TRUE(world.hostrig.waitIdle(10000));
    }

    // Waits for the play thread to end; its exit code.
    DWORD WaitPlayThread(DWORD ms = 20000)
    {
        return WaitThreadEnded(engine->PlayThreadForTest(), ms);
    }

    void Stop()
    {
        if (!engine) return;
        world.hostrig.waitIdle(10000);
        engine.reset();
    }

    testsupport::LogCapture log;
    testsupport::ProcessTempFolder temp;
    testsupport::FixtureTree tree;
    EngineWorld world{tree};
    RecordingCallback callback;
    std::unique_ptr<CGenyVm> engine;
};

} // namespace guestdesk_test
