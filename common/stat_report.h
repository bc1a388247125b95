// The usage-statistics reporter that every module carries: callers hand it an
// event id and up to five texts; a worker thread of its own sends each event
// as one GET to the statistics service, with the machine's description, the
// server token and a time stamp. Within one logon a single reporter owns the
// token: it asks the service for one, stores it in ZynConfig.ini (where the
// other reporters read it), and keeps it alive with a heartbeat after 50 s
// without a report. When its process ends, another reporter takes over.
//
// Product code calls CStatMgrReport::GetInstance(), which never waits for the
// network or for WMI. Tests build their own reporters with StatReporterOptions.
#pragma once

#include <windows.h>

#include <atlstr.h>

#include <atomic>
#include <functional>
#include <string>
#include <mutex>
#include <vector>

#include "common/handles.h"
#include "common/stat_http.h"
#include "common/stat_log.h"

namespace common
{

// The reporter's ZynConfig.ini values, read once when it starts.
struct StatConfig
{
    ATL::CStringW proVersion;  // [Setting] ProVersion, "1.0.0.0" when missing
    ATL::CStringW oriVersion;  // [Setting] OriVersion, "1.0.0.0" when missing
    ATL::CStringW channel;     // [Setting] Channel, "(null)" when missing
    ATL::CStringW customize;   // [Setting] Customize, "DZ_ORNA" when missing
    ATL::CStringW editionWord; // "gaopei", "jisu" or "liuchang" from [Selector]
    bool reportingOn = true;   // [Setting] stat is exactly 1 (1 when missing)

    static StatConfig Read(const wchar_t* configPath);
};

// The machine parameters p1 and p6 to p12, as they are sent (before escaping).
struct StatMachineInfo
{
    ATL::CStringW mac;     // p1
    ATL::CStringW os;      // p6: Windows name and "(64)" or "(32)"
    ATL::CStringW screen;  // p7: "%d*%d"
    ATL::CStringW cpu;     // p8
    ATL::CStringW display; // p9: "caption[driver version]"
    ATL::CStringW board;   // p10: maker and serial number
    ATL::CStringW memory;  // p11: "%.2fG"
    ATL::CStringW bios;    // p12: BIOS maker
};

// Asks the system (registry, GDI, IP Helper, WMI); may take seconds.
StatMachineInfo GatherStatMachineInfo();

// The escaped parameter string p1 to p13.
ATL::CStringW BuildStatParamString(const StatConfig& config, const StatMachineInfo& machine);

// What a reporter works with. Defaults() gives the product's own.
struct StatReporterOptions
{
    ATL::CStringW configPath;  // ZynConfig.ini
    StatEndpoint endpoint;
    ATL::CStringW logFolder;   // ends in a backslash
    ATL::CStringW moduleName;  // names the log files
    std::function<StatMachineInfo()> machineInfo;
    // Milliseconds since the system started (the requests' "rd").
    std::function<DWORD()> tickCount;
    // How long the reporter really waits for a wait of `ms` (its 3 s, 200 ms,
    // 100 ms and 20 ms steps); tests shorten them.
    std::function<DWORD(DWORD ms)> waitTime;
    ATL::CStringW ownerMutexName;

    static StatReporterOptions Defaults();
};

// Test seam: the options GetInstance builds its reporter with (once, on its
// first call).
void SetStatReporterDefaultsForTest(std::function<StatReporterOptions()> defaults);

// Test seam: the reporter sends to `hostPort` ("<host>[:<port>]", read by ParseServiceEndpoint) with short
// waits, an ownership mutex and a copy of ZynConfig.ini (in the temporary
// folder, holding its token) of this process's own, so that it owns its token
// whatever other processes run.
// Takes effect only before the reporter's first
// use. False, changing nothing, for a malformed endpoint.
bool UseStatServerForTest(const std::wstring& hostPort);

} // namespace common

// The per-process token key of edition DZ_TEV: "brisko_<pid>".
ATL::CStringW GetTokenKeyName();

class CStatMgrReport
{
public:
    // The module's reporter, created on the first call. Creation reads
    // ZynConfig.ini, opens the logs and starts the worker; it never waits for
    // the worker, the network or WMI. The instance lives until the process
    // ends.
    static CStatMgrReport& GetInstance();

    // Starts a reporter of its own (tests). Reporting off: nothing starts.
    explicit CStatMgrReport(common::StatReporterOptions options);
    // Stops the threads (bounded) and closes the logs.
    ~CStatMgrReport();
    CStatMgrReport(const CStatMgrReport&) = delete;
    CStatMgrReport& operator=(const CStatMgrReport&) = delete;

    // Queue an event. One parameter: a null one gives an event without
    // parameters. Two to five: a null one is sent as an empty text.
    void AddStat(const ATL::CStringW& id, const wchar_t* p1);
    void AddStat(const ATL::CStringW& id, const wchar_t* p1, const wchar_t* p2);
    void AddStat(const ATL::CStringW& id, const wchar_t* p1, const wchar_t* p2, const wchar_t* p3);
    void AddStat(const ATL::CStringW& id, const wchar_t* p1, const wchar_t* p2, const wchar_t* p3,
                 const wchar_t* p4);
    void AddStat(const ATL::CStringW& id, const wchar_t* p1, const wchar_t* p2, const wchar_t* p3,
                 const wchar_t* p4, const wchar_t* p5);
    // The text, trimmed, is split at every "|" (empty pieces kept); an empty
    // text gives no parameters.
    void AddStatByString(const ATL::CStringW& id, const ATL::CStringW& text);
    // The same, naming the caller on a DEBUG line.
    void AddStatByString(const ATL::CStringW& id, const ATL::CStringW& text, const wchar_t* caller);
    // The query of an event: "bid=<id>" and "&p[pN]=<escaped value>" for each
    // parameter, numbered from 1, or from 10 for the ids 2020, 4999 and 2003.
    static ATL::CStringW AddStatList(const ATL::CStringW& id, const std::vector<ATL::CStringW>& params);
    // Queues a query (when reporting is on) and logs it to the "_All" log.
    void PushReport(const ATL::CStringW& query);
    // Waits until every queued query was handled, at most `timeoutMs`; true
    // when the queue is empty. At once when reporting is off.
    bool WaitSendFinish(DWORD timeoutMs = 10000);

    // Sends one queued query with the token and a stamp; 1 sent and accepted,
    // 0 otherwise (also when there is no token: the query is dropped).
    int SendReport(const ATL::CStringW& query);

    // The escaped machine parameters p1 to p13 once the worker gathered them;
    // empty before.
    ATL::CStringW GetParamString();
    ATL::CStringW GetConfigPath() const { return m_options.configPath; }
    // A copy of [Setting] ProVersion as the reporter read it at start ("1.0.0.0"
    // when missing).
    ATL::CStringW GetProVersion() const { return m_config.proVersion; }
    bool ReportingOn() const noexcept { return m_config.reportingOn; }
    // This reporter owns the server token.
    bool OwnsToken() const noexcept { return m_owner.load(); }

    // Token storage: [ServerToken] DeskshellToken, or in edition DZ_TEV the key
    // "brisko_<pid>", read from [BRISKO_TOKEN] and written to [ServerToken].
    ATL::CStringW GetToken() const;
    // Stores the token; null deletes it.
    void SaveToken(const wchar_t* token);
    // Asks the service for a token (stored when given); 1 when it gave one.
    int RequestToken(ATL::CStringW& token);
    // Sends one heartbeat with the token; 1 when the request went out.
    int SendHeartbeat(const ATL::CStringW& token);
    // Requests a token at once, then starts the heartbeat thread.
    void StartConnectServer();

private:
    static unsigned __stdcall WorkerThreadProc(void* instance);
    static unsigned __stdcall ConnectServerThreadProc(void* instance);
    void WorkerMain();
    void HeartbeatMain();
    void SendQueued();
    // Tries to become the token owner; on success runs the owner's start-up.
    bool TryTakeOwnership();
    // False when the reporter is stopping; else after the (scaled) wait.
    bool Wait(DWORD ms);
    bool Stopping() const;
    bool StartThread(unsigned(__stdcall* proc)(void*), common::unique_handle& handle);
    ATL::CStringW Masked(const ATL::CStringW& token) const;
    void Stop();

    common::StatReporterOptions m_options;
    common::StatConfig m_config;
    ATL::CStringW m_tokenKey; // "brisko_<pid>" (edition DZ_TEV)
    common::CStatLog m_log;

    std::mutex m_queueLock;
    std::vector<ATL::CStringW> m_pending;
    std::vector<ATL::CStringW> m_sending;

    std::mutex m_paramLock;
    ATL::CStringW m_params;
    bool m_paramsReady = false;

    std::atomic<int> m_countdown;
    std::atomic<bool> m_owner{false};
    common::unique_handle m_ownerMutex;
    common::unique_handle m_stop;
    common::unique_handle m_worker;
    common::unique_handle m_heartbeat;
};
