// The BlueStacks-based engine's tests: CBlueVm with the Peerlink stand-in and
// the player stand-in GamepaneBst.exe (with its own Peerlink.dll) in a product
// tree, the runtime's folders handed in, short waits and a callback that
// records each status record whole.
#pragma once

#include "guestdesk/blue_vm.h"
#include "guestdesk/tests/fake_vm.h"
#include "guestdesk/tests/guestdesk_test_util.h"
#include "platform/peerlink/peerlink_standin.h"
#include "platform/tool_standins/testkit/standin_kit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace guestdesk_test
{

// Inboxes and journal of this process's own, for its children too.
inline std::wstring PeerlinkJournal()
{
    static const std::wstring path = [] {
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        const std::wstring id = std::to_wstring(::GetCurrentProcessId());
        const std::wstring journal = std::wstring(temp) + L"guestdesk_blue_peerlink_" + id + L".journal";
        ::DeleteFileW(journal.c_str());
        ::SetEnvironmentVariableW(peerlink_standin::kPrefixVariable, (L"DeskshellTest_blue_" + id + L"_").c_str());
        ::SetEnvironmentVariableW(peerlink_standin::kJournalVariable, journal.c_str());
        return journal;
    }();
    return path;
}

// Records the engine's reports: the record as JSON, its word and package.
class BlueCallback final : public IVmCallBack
{
public:
    struct Status
    {
        std::string word;
        std::wstring package;
        std::string json;
        DWORD thread = 0;
    };

    tesk::sim_class::typecrate updateVm(tesk::sim_class::typecrate& record) override
    {
        Status s;
        record.GetMapItem("updateVmStatus").GetBuffer(s.word);
        record.GetMapItem("pkg_name").GetText(s.package);
        s.json = RecordJson(record);
        s.thread = ::GetCurrentThreadId();
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_statuses.push_back(s);
        }
        m_changed.notify_all();
        return tesk::sim_class::typecrate();
    }
    tesk::sim_class::typecrate updateDataPackage(tesk::sim_class::typecrate&) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++dataPackages;
        return tesk::sim_class::typecrate();
    }

    std::vector<Status> Statuses() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_statuses;
    }
    std::vector<std::string> Words() const
    {
        std::vector<std::string> words;
        for (const Status& s : Statuses()) words.push_back(s.word);
        return words;
    }
    bool WaitFor(const std::string& word, DWORD ms = 10000)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            for (const Status& s : m_statuses)
                if (s.word == word) return true;
            return false;
        });
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_statuses.clear();
        dataPackages = 0;
    }

    int dataPackages = 0;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Status> m_statuses;
};

// The runtime in a product tree: <root>Bst\ holds the player stand-in and its
// Peerlink.dll, <root>BstData\ is the user data folder.
class BlueWorld
{
public:
    explicit BlueWorld(const testsupport::FixtureTree& tree)
        : installDir(tree.Root() + L"Bst\\"), userDataDir(tree.Root() + L"BstData\\"),
          player(standins::ToolCopy::GamepaneBst(installDir))
    {
        PeerlinkJournal();
        ::CreateDirectoryW(installDir.c_str(), nullptr);
        ::CreateDirectoryW(userDataDir.c_str(), nullptr);
        EXPECT_TRUE(player.Install());
        EXPECT_TRUE(::CopyFileW(Library().c_str(), (installDir + L"Peerlink.dll").c_str(), FALSE));
        Scenario(Json::Value(Json::objectValue));
    }

    static std::wstring Library()
    {
        return Built(peerlink_standin::kStandinFolder) + peerlink_standin::kLibraryName;
    }

    // The player's scenario; it lingers for no time unless told.
    void Scenario(Json::Value scenario) const
    {
        if (!scenario.isMember("lingerMs")) scenario["lingerMs"] = 0;
        if (!scenario.isMember("userDataDir")) scenario["userDataDir"] = Narrow(userDataDir);
        player.WriteScenario(scenario);
    }

    guestdesk::BlueVmOptions Options() const
    {
        guestdesk::BlueVmOptions options;
        options.peerlinkPath = Library().c_str();
        options.readFolders = [data = userDataDir, install = installDir](CStringW& u, CStringW& i) {
            u = data.c_str();
            i = install.c_str();
        };
        options.androidReadyWaitMs = 5000;
        options.installWaitMs = 5000;
        return options;
    }

    // The player's runs so far, oldest first.
    std::vector<Json::Value> Runs() const { return player.Records(); }
    // The runs' commands: "hidemode", "install", ...
    std::vector<std::string> Commands() const
    {
        std::vector<std::string> commands;
        for (const Json::Value& run : Runs()) commands.push_back(run["args"].size() > 1 ? run["args"][1].asString() : "");
        return commands;
    }
    // Waits until the player ran `count` times.
    bool WaitRuns(size_t count, DWORD ms = 15000) const
    {
        return testsupport::PumpUntil([&] { return Runs().size() >= count; }, ms);
    }

    std::wstring AppList() const { return userDataDir + L"UserData\\Gadget\\apps.json"; }
    std::wstring ProgramPath() const { return installDir + L"GamepaneBst.exe"; }

    std::wstring installDir;
    std::wstring userDataDir;
    standins::ToolCopy player;
};

} // namespace guestdesk_test
