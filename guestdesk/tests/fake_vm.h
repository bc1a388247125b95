// A fake engine for the guest machine hub's tests: it records every call with
// its record as JSON text, answers a scripted result, and replays status and
// data-package reports through its callback from a worker thread, as a real
// engine reports from its own threads.
#pragma once

#include "guestdesk/vm_engine.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace guestdesk_test
{

struct EngineCall
{
    std::string operation;
    std::string record; // JSON, keys in map order
};

// The record as JSON text; the record itself is left as it was.
inline std::string RecordJson(const tesk::sim_class::typecrate& record)
{
    tesk::sim_class::typecrate copy;
    copy.SetValue(record);
    copy.SetFormat(3);
    std::string json;
    copy.EncodeToString(json);
    return json;
}

// One report a fake engine replays: a status word for a package, a status
// record given whole, or a data package.
struct Report
{
    enum class Kind
    {
        Status,
        DataPackage,
    };
    Kind kind = Kind::Status;
    std::vector<std::pair<std::string, std::wstring>> items; // record keys and texts

    static Report Status(const std::string& word, const std::wstring& package)
    {
        return Report{Kind::Status, {{"updateVmStatus", std::wstring(word.begin(), word.end())}, {"pkg_name", package}}};
    }
    static Report StatusItems(std::vector<std::pair<std::string, std::wstring>> items)
    {
        return Report{Kind::Status, std::move(items)};
    }
    static Report DataPackage(const std::wstring& dataPackage, const std::wstring& apkPath)
    {
        return Report{Kind::DataPackage, {{"data_package", dataPackage}, {"apkPathName", apkPath}}};
    }
};

// A list of everything that happened to the fakes of one factory, in order
// ("Geny.Init", "Blue.SetCallBack", ...), shared by its engines.
class EngineJournal
{
public:
    void Add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_lines.push_back(line);
    }
    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_lines;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
};

class FakeVm final : public IVm
{
public:
    FakeVm(std::string name, std::shared_ptr<EngineJournal> journal)
        : m_name(std::move(name)), m_journal(std::move(journal))
    {
    }
    ~FakeVm() override { Join(); }

    int Init() override
    {
        m_journal->Add(m_name + ".Init");
        ++m_inits;
        return 1;
    }
    void SetCallBack(IVmCallBack* callback) override
    {
        m_journal->Add(m_name + ".SetCallBack");
        m_callback.store(callback);
    }
    int startvm(tesk::sim_class::typecrate& r) override { return Record("startvm", r); }
    int closevm(tesk::sim_class::typecrate& r) override { return Record("closevm", r); }
    int checkvm(tesk::sim_class::typecrate& r) override { return Record("checkvm", r); }
    int repairvm(tesk::sim_class::typecrate& r) override { return Record("repairvm", r); }
    int installapk(tesk::sim_class::typecrate& r) override { return Record("installapk", r); }
    int uninstallapk(tesk::sim_class::typecrate& r) override { return Record("uninstallapk", r); }
    int startapk(tesk::sim_class::typecrate& r) override { return Record("startapk", r); }
    int checkapkInstalled(tesk::sim_class::typecrate& r) override { return Record("checkapkInstalled", r); }
    int playgame(tesk::sim_class::typecrate& r) override { return Record("playgame", r); }
    int SetResolution(tesk::sim_class::typecrate& r) override { return Record("SetResolution", r); }

    // What every game operation answers from now on (1 at first).
    void Answer(int answer) { m_answer.store(answer); }
    int Inits() const { return m_inits.load(); }
    IVmCallBack* CallBack() const { return m_callback.load(); }
    std::vector<EngineCall> Calls() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_calls;
    }
    void ClearCalls()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_calls.clear();
    }

    // Reports on a worker thread of its own, in order, through the callback
    // set now. Done() once all were reported.
    void Replay(std::vector<Report> reports)
    {
        Join();
        m_done.store(false);
        IVmCallBack* callback = m_callback.load();
        m_worker = std::thread([this, callback, reports = std::move(reports)] {
            for (const Report& r : reports)
            {
                tesk::sim_class::typecrate record;
                for (const auto& item : r.items) record.GetMapItem(item.first).SetText(item.second.c_str());
                if (r.kind == Report::Kind::Status)
                    callback->updateVm(record);
                else
                    callback->updateDataPackage(record);
            }
            m_done.store(true);
        });
    }
    bool Done() const { return m_done.load(); }
    void Join()
    {
        if (m_worker.joinable()) m_worker.join();
    }

private:
    int Record(const char* operation, tesk::sim_class::typecrate& record)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_calls.push_back({operation, RecordJson(record)});
        }
        m_journal->Add(m_name + "." + operation);
        return m_answer.load();
    }

    const std::string m_name;
    std::shared_ptr<EngineJournal> m_journal;
    mutable std::mutex m_lock;
    std::vector<EngineCall> m_calls;
    std::atomic<int> m_answer{1};
    std::atomic<int> m_inits{0};
    std::atomic<IVmCallBack*> m_callback{nullptr};
    std::atomic<bool> m_done{true};
    std::thread m_worker;
};

// Makes fake engines and keeps a pointer to each (the selector owns them).
class FakeEngines
{
public:
    FakeEngines() : m_journal(std::make_shared<EngineJournal>()) {}

    CVmManager::EngineFactory Factory()
    {
        CVmManager::EngineFactory factory;
        factory.makeGeny = [this] { return Make("Geny", m_geny); };
        factory.makeBlue = [this] { return Make("Blue", m_blue); };
        return factory;
    }

    FakeVm* Geny() const { return m_geny.load(); }
    FakeVm* Blue() const { return m_blue.load(); }
    int Made() const { return m_made.load(); }
    std::vector<std::string> Journal() const { return m_journal->Lines(); }

private:
    std::unique_ptr<IVm> Make(const char* name, std::atomic<FakeVm*>& slot)
    {
        auto engine = std::make_unique<FakeVm>(name, m_journal);
        slot.store(engine.get());
        ++m_made;
        return engine;
    }

    std::shared_ptr<EngineJournal> m_journal;
    std::atomic<FakeVm*> m_geny{nullptr};
    std::atomic<FakeVm*> m_blue{nullptr};
    std::atomic<int> m_made{0};
};

} // namespace guestdesk_test
