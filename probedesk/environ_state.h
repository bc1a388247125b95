// What the environment hub shares with its check, repair and install workers:
// the hub's derived shared state (common/hub/hub_shared.h). Workers hold it
// through a std::shared_ptr and never touch the COM object, so a hub released
// while they run leaves them nothing freed; their events are then dropped.
#pragma once

#include "common/hub/hub.h"
#include "common/logging.h"

#include <FileDownloadManager.h>

#include <atlstr.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace probedesk
{

// The check items: CHECKINFO, CHECKREPAIRE, their events and the statistics
// events kCheckStatBase + item and kRepairStatBase + item.
enum CheckItem : int
{
    kItemMemory = 0,
    kItemOpenGl = 1,
    kItemKeyFiles = 2,
    kItemVirtualisation = 3,
    kItemNetFx20 = 4,
    kItemServices = 5,
    kItemGuestMachine = 6,
    kItemVcRedistX86 = 7,
    kItemFlash = 8,
    kItemVcRedistX64 = 9,
};
inline constexpr int kCheckStatBase = 5000;
inline constexpr int kRepairStatBase = 5100;

// The files INIT names and the settings it read.
struct EnvironConfig
{
    ATL::CStringW moduleDir;        // with a trailing backslash; empty before INIT
    ATL::CStringW configPath;       // moduleDir + ZynConfig.ini
    ATL::CStringW localConfigPath;  // moduleDir + LocalConfig.ini
    ATL::CStringW androidPropPath;  // moduleDir + AndroidProp.ini
    int mgrType = 0;                // [Selector] mgrtype
    int express = 0;                // [Selector] Express
};

class CEnvironState;

// The download engine's receiver of the runtime downloads. It lives in the
// shared state; the hub cancels every address it started before it goes, so no
// report reaches a freed receiver. Reports arrive on the engine's window thread,
// the hub's thread.
class RuntimeDownloadReceiver final : public FileDownloadEvent
{
public:
    explicit RuntimeDownloadReceiver(CEnvironState& owner) noexcept : m_owner(owner) {}
    int OnDownloadStatusChanged(const FileDownloadStatus* status) override;

private:
    CEnvironState& m_owner;
};

class CEnvironState final : public hub::HubShared, public std::enable_shared_from_this<CEnvironState>
{
public:
    explicit CEnvironState(const hub::HubSettings& settings);

    // The host program's full path, fixed when the hub is made.
    const ATL::CStringW& HostPath() const noexcept { return m_hostPath; }
    // A copy of what INIT last read.
    EnvironConfig Config() const;
    void SetConfig(const EnvironConfig& config);

    // The download addresses of runtime repairs and their items, under the
    // hub's one lock. An address already listed keeps its item.
    void AddUrl(const std::wstring& url, int item);
    // The address's item, or -1.
    int FindItemByUrl(const std::wstring& url) const;
    // The first address (in address order) of the item, or empty.
    std::wstring FindUrlByItem(int item) const;

    // One repair per item at a time: true when the item had none running and
    // now has one; false (and one INFO line) when one still runs.
    bool BeginRepair(int item, const wchar_t* why);
    void EndRepair(int item);
    bool RepairRunning(int item) const;

    // The hub is going: from now on no download is started, and the addresses
    // that were are answered for cancelling.
    std::vector<std::wstring> Close();
    bool Closed() const;
    // Runs `start` on the hub's thread unless the hub is going (closures run
    // there in order with the hub's release): true when it ran.
    bool RunUnlessClosed(const std::function<void()>& start);

    RuntimeDownloadReceiver& Receiver() noexcept { return m_receiver; }

    // The item numbers last handed to a check, a repair and an install worker.
    std::atomic<int> checkItem{0};
    std::atomic<int> repairItem{0};
    std::atomic<int> installItem{0};

    // Notify from any thread (the hub's thread fires at once, a worker hands it
    // back and waits until it was fired); dropped once the hub is gone.
    HRESULT FireNotifyMarshalled(const wchar_t* name, const VARIANT& param1, const VARIANT& param2) noexcept;
    HRESULT FireNotifyMarshalled(const wchar_t* name, int param1, int param2) noexcept;

    // Starts a detached worker that holds this state (hub::StartHubWorker).
    HRESULT StartWorker(std::function<void(CEnvironState&)> fn) noexcept;

    // One log line "[<state>][<method>] <text>" of the hub's logger.
    void Log(hub::LogLevel level, const wchar_t* method, const std::wstring& text) const noexcept;

private:
    const ATL::CStringW m_hostPath;
    mutable std::mutex m_lock; // the hub's one lock: the fields below
    EnvironConfig m_config;
    std::map<std::wstring, int> m_urlItems;
    std::set<int> m_repairs;
    bool m_closed = false;
    RuntimeDownloadReceiver m_receiver{*this};
};

// The folder RunLib beside the module's folder, with a trailing backslash: one
// per process, set by the first INIT (empty before).
ATL::CStringW RunLibDir();
void SetRunLibDirOnce(const ATL::CStringW& moduleDir);

// Signalled by VBOXINITED: unnamed, manual-reset, made at its first use and
// never reset for the life of the process.
HANDLE VmInitedEvent();

} // namespace probedesk
