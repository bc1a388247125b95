#include "common/stat_report.h"

#include <process.h>

#include <exception>

#include "common/com_init.h"
#include "common/config.h"
#include "common/ini.h"
#include "common/logging.h"
#include "common/module_path.h"
#include "common/named_object_security.h"
#include "common/os_version.h"
#include "common/service_hosts.h"
#include "common/shared_names.h"
#include "common/string_util.h"
#include "common/sys_info.h"
#include "common/sys_util.h"

namespace common
{
namespace
{

log4cplus::Logger& Log()
{
    static log4cplus::Logger logger = GetClassLogger(L"CStatMgrReport");
    return logger;
}

constexpr int kCountdownSteps = 500;    // of 100 ms: the heartbeat period
constexpr DWORD kCountdownStepMs = 100;
constexpr DWORD kNotOwnerPauseMs = 3000;
constexpr DWORD kTokenPollMs = 200;
constexpr int kTokenPolls = 51;
constexpr DWORD kIdlePollMs = 20;
constexpr DWORD kThreadStopMs = 30000;
constexpr wchar_t kTokenEvent[] = L"1000";

std::mutex g_defaultsLock;
std::function<StatReporterOptions()> g_defaultsForTest;

ATL::CStringW MemoryText()
{
    MEMORYSTATUSEX status = {};
    status.dwLength = sizeof(status);
    ATL::CStringW text;
    if (::GlobalMemoryStatusEx(&status))
        text.Format(L"%.2fG", static_cast<double>(status.ullTotalPhys) / 1024.0 / 1024.0 / 1024.0);
    return text;
}

} // namespace

StatConfig StatConfig::Read(const wchar_t* configPath)
{
    StatConfig config;
    const int express = ReadIniInt(configPath, names::kSectionSelector, names::kKeyExpress, names::kDefaultExpress);
    const int mgrType = ReadIniInt(configPath, names::kSectionSelector, names::kKeyMgrType, names::kDefaultMgrType);
    config.editionWord = express == 1    ? names::kEditionWordExpress
                         : mgrType == 1 ? names::kEditionWordSmooth
                                        : names::kEditionWordDefault;
    config.proVersion = ReadIniString(configPath, names::kSectionSetting, names::kKeyProVersion,
                                      names::kDefaultVersion, names::kConfigVersionChars);
    config.oriVersion = ReadIniString(configPath, names::kSectionSetting, names::kKeyOriVersion,
                                      names::kDefaultVersion, names::kConfigVersionChars);
    config.channel = ReadIniString(configPath, names::kSectionSetting, names::kKeyChannel, names::kDefaultNullText,
                                   names::kConfigValueChars);
    config.customize = ReadIniString(configPath, names::kSectionSetting, names::kKeyCustomize,
                                     names::kDefaultCustomizeForStat, names::kConfigValueChars);
    config.reportingOn =
        ReadIniInt(configPath, names::kSectionSetting, names::kKeyStat, names::kDefaultStat) == 1;
    return config;
}

StatMachineInfo GatherStatMachineInfo()
{
    StatMachineInfo info;
    info.mac = GetMacAddress();
    info.os = GetOsName() + (Is64BitWindows() ? L"(64)" : L"(32)");
    info.screen = GetScreenResolution();
    info.cpu = GetCpuName();
    info.display = GetDisplayCardInfo();
    info.board = GetBaseBoardInfo(L"Manufacturer") + GetBaseBoardInfo(L"SerialNumber");
    info.memory = MemoryText();
    info.bios = GetBiosInfo(L"Manufacturer");
    return info;
}

ATL::CStringW BuildStatParamString(const StatConfig& config, const StatMachineInfo& machine)
{
    const ATL::CStringW* values[] = {&machine.mac,    &config.proVersion, &config.channel, &config.customize,
                                     &config.oriVersion, &machine.os,     &machine.screen, &machine.cpu,
                                     &machine.display, &machine.board,    &machine.memory, &machine.bios,
                                     &config.editionWord};
    ATL::CStringW params;
    int number = 1;
    for (const ATL::CStringW* value : values)
    {
        if (number > 1) params += L'&';
        params.AppendFormat(L"p[p%d]=%s", number++, EscapeUrlQuery(*value).GetString());
    }
    return params;
}

StatReporterOptions StatReporterOptions::Defaults()
{
    StatReporterOptions options;
    options.configPath = GetConfigIniPath();
    options.logFolder = GetStatLogDir();
    options.moduleName = GetModuleNameNoExt().c_str();
    options.machineInfo = &GatherStatMachineInfo;
    options.tickCount = &::GetTickCount;
    options.waitTime = [](DWORD ms) { return ms; };
    options.ownerMutexName = names::kStatOwnerMutex;
    return options;
}

void SetStatReporterDefaultsForTest(std::function<StatReporterOptions()> defaults)
{
    std::lock_guard<std::mutex> lock(g_defaultsLock);
    g_defaultsForTest = std::move(defaults);
}

namespace
{
DWORD ShortWait(DWORD ms)
{
    return ms / 25 > 0 ? ms / 25 : 1;
}

// A copy of ZynConfig.ini of this process's own (in the temporary folder),
// removed when the process ends, where the reporter keeps its token. Test
// processes run side by side in one product tree; had they shared the file,
// one's rewrite of it could let another read no token for a moment and drop
// the event it was sending.
class OwnTokenFile
{
public:
    OwnTokenFile()
    {
        wchar_t temp[MAX_PATH + 1] = {};
        const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
        if (n == 0 || n > MAX_PATH) return;
        m_path.Format(L"%sstat-token-%lu.ini", temp, ::GetCurrentProcessId());
        ::DeleteFileW(m_path); // left by an earlier process of the same id
    }
    ~OwnTokenFile()
    {
        if (!m_path.IsEmpty()) ::DeleteFileW(m_path);
    }
    OwnTokenFile(const OwnTokenFile&) = delete;
    OwnTokenFile& operator=(const OwnTokenFile&) = delete;
    const ATL::CStringW& Path() const { return m_path; }

private:
    ATL::CStringW m_path;
};

const ATL::CStringW& OwnTokenFilePath()
{
    static OwnTokenFile file;
    return file.Path();
}
} // namespace

bool UseStatServerForTest(const std::wstring& hostPort)
{
    const std::optional<ServiceEndpoint> endpoint = ParseServiceEndpoint(hostPort);
    if (!endpoint) return false;
    const std::wstring host(endpoint->host.GetString());
    const INTERNET_PORT port = endpoint->port;
    SetStatReporterDefaultsForTest([host, port] {
        StatReporterOptions options = StatReporterOptions::Defaults();
        options.endpoint.host = host;
        options.endpoint.port = port;
        options.endpoint.timeoutMs = 5000;
        options.waitTime = &ShortWait;
        options.ownerMutexName.Format(L"%s.%lu", names::kStatOwnerMutex, ::GetCurrentProcessId());
        const ATL::CStringW& own = OwnTokenFilePath();
        if (!own.IsEmpty())
        {
            // The settings as the product's file has them; no file gives the defaults.
            if (!::CopyFileW(options.configPath, own, FALSE)) ::DeleteFileW(own);
            options.configPath = own;
        }
        return options;
    });
    return true;
}

} // namespace common

using common::Log;

ATL::CStringW GetTokenKeyName()
{
    ATL::CStringW key;
    key.Format(names::kKeyProcessTokenFormat, static_cast<int>(::GetCurrentProcessId()));
    return key;
}

CStatMgrReport& CStatMgrReport::GetInstance()
{
    static std::atomic<CStatMgrReport*> ready{nullptr};
    if (CStatMgrReport* instance = ready.load(std::memory_order_acquire)) return *instance;
    // Built once and never destroyed: its threads run until the process ends.
    static CStatMgrReport* instance = [] {
        std::function<common::StatReporterOptions()> defaults;
        {
            std::lock_guard<std::mutex> lock(common::g_defaultsLock);
            defaults = common::g_defaultsForTest;
        }
        return new CStatMgrReport(defaults ? defaults() : common::StatReporterOptions::Defaults());
    }();
    ready.store(instance, std::memory_order_release);
    return *instance;
}

CStatMgrReport::CStatMgrReport(common::StatReporterOptions options)
    : m_options(std::move(options)),
      m_config(common::StatConfig::Read(m_options.configPath)),
      m_log(m_options.logFolder, m_options.moduleName),
      m_countdown(common::kCountdownSteps)
{
    if (!m_options.machineInfo) m_options.machineInfo = &common::GatherStatMachineInfo;
    if (!m_options.tickCount) m_options.tickCount = &::GetTickCount;
    if (!m_options.waitTime) m_options.waitTime = [](DWORD ms) { return ms; };
    m_tokenKey = GetTokenKeyName();
    m_stop.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!m_config.reportingOn) return;

    // The logs open before the worker starts, so none of its lines is lost.
    m_log.OpenHistoryLog();
    m_log.OpenQueueLogs();
    if (!StartThread(&CStatMgrReport::WorkerThreadProc, m_worker))
        LOG4CPLUS_ERROR(Log(), L"cannot start the statistics worker, error " << ::GetLastError());
}

CStatMgrReport::~CStatMgrReport()
{
    Stop();
    m_log.Close();
}

void CStatMgrReport::Stop()
{
    if (m_stop) ::SetEvent(m_stop.get());
    if (m_worker && ::WaitForSingleObject(m_worker.get(), common::kThreadStopMs) != WAIT_OBJECT_0)
        LOG4CPLUS_ERROR(Log(), L"the statistics worker did not end");
    // The worker starts the heartbeat thread, so its handle is settled now.
    if (m_heartbeat && ::WaitForSingleObject(m_heartbeat.get(), common::kThreadStopMs) != WAIT_OBJECT_0)
        LOG4CPLUS_ERROR(Log(), L"the statistics heartbeat did not end");
}

bool CStatMgrReport::StartThread(unsigned(__stdcall* proc)(void*), common::unique_handle& handle)
{
    // The reporter's threads run code of this module and never end on their
    // own, so the module stays loaded from the first of them on.
    common::PinModule();
    unsigned id = 0;
    handle.reset(reinterpret_cast<HANDLE>(::_beginthreadex(nullptr, 0, proc, this, 0, &id)));
    return static_cast<bool>(handle);
}

bool CStatMgrReport::Wait(DWORD ms)
{
    const DWORD real = m_options.waitTime(ms);
    if (!m_stop)
    {
        // Without its stop event the reporter cannot be stopped, but it runs.
        ::Sleep(real);
        return true;
    }
    return ::WaitForSingleObject(m_stop.get(), real) == WAIT_TIMEOUT;
}

bool CStatMgrReport::Stopping() const
{
    return m_stop && ::WaitForSingleObject(m_stop.get(), 0) != WAIT_TIMEOUT;
}

// ---------------------------------------------------------------------------
// Queueing
// ---------------------------------------------------------------------------

void CStatMgrReport::AddStat(const ATL::CStringW& id, const wchar_t* p1)
{
    std::vector<ATL::CStringW> params;
    if (p1) params.emplace_back(p1);
    PushReport(AddStatList(id, params));
}

void CStatMgrReport::AddStat(const ATL::CStringW& id, const wchar_t* p1, const wchar_t* p2)
{
    PushReport(AddStatList(id, {p1, p2}));
}

void CStatMgrReport::AddStat(const ATL::CStringW& id, const wchar_t* p1, const wchar_t* p2, const wchar_t* p3)
{
    PushReport(AddStatList(id, {p1, p2, p3}));
}

void CStatMgrReport::AddStat(const ATL::CStringW& id, const wchar_t* p1, const wchar_t* p2, const wchar_t* p3,
                             const wchar_t* p4)
{
    PushReport(AddStatList(id, {p1, p2, p3, p4}));
}

void CStatMgrReport::AddStat(const ATL::CStringW& id, const wchar_t* p1, const wchar_t* p2, const wchar_t* p3,
                             const wchar_t* p4, const wchar_t* p5)
{
    PushReport(AddStatList(id, {p1, p2, p3, p4, p5}));
}

void CStatMgrReport::AddStatByString(const ATL::CStringW& id, const ATL::CStringW& text)
{
    ATL::CStringW trimmed = text;
    trimmed.Trim();
    std::vector<ATL::CStringW> params;
    if (!trimmed.IsEmpty() && !SplitStringW(trimmed, L"|", params)) params.push_back(trimmed);
    PushReport(AddStatList(id, params));
}

void CStatMgrReport::AddStatByString(const ATL::CStringW& id, const ATL::CStringW& text, const wchar_t* caller)
{
    LOG4CPLUS_DEBUG(Log(), L"statistics event " << common::LogSafe(id.GetString()) << L" from "
                                                << common::LogSafe(caller ? caller : L"(unnamed)"));
    AddStatByString(id, text);
}

ATL::CStringW CStatMgrReport::AddStatList(const ATL::CStringW& id, const std::vector<ATL::CStringW>& params)
{
    ATL::CStringW query;
    query.Format(L"bid=%s", id.GetString());
    int number = (id == L"2020" || id == L"4999" || id == L"2003") ? 10 : 1;
    for (const ATL::CStringW& value : params)
        query.AppendFormat(L"&p[p%d]=%s", number++, EscapeUrlQuery(value).GetString());
    return query;
}

void CStatMgrReport::PushReport(const ATL::CStringW& query)
{
    if (!m_config.reportingOn) return;
    m_log.WriteAdded(L"[Add] " + query);
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_pending.push_back(query);
}

bool CStatMgrReport::WaitSendFinish(DWORD timeoutMs)
{
    if (!m_config.reportingOn) return true;
    const ULONGLONG start = ::GetTickCount64();
    for (;;)
    {
        {
            std::lock_guard<std::mutex> lock(m_queueLock);
            if (m_pending.empty() && m_sending.empty()) return true;
        }
        if (::GetTickCount64() - start >= timeoutMs)
        {
            LOG4CPLUS_WARN(Log(), L"statistics still queued after " << timeoutMs << L" ms; not waiting longer");
            return false;
        }
        ::Sleep(common::kIdlePollMs);
    }
}

ATL::CStringW CStatMgrReport::GetParamString()
{
    std::lock_guard<std::mutex> lock(m_paramLock);
    return m_paramsReady ? m_params : ATL::CStringW();
}

// ---------------------------------------------------------------------------
// Sending
// ---------------------------------------------------------------------------

ATL::CStringW CStatMgrReport::Masked(const ATL::CStringW& token) const
{
    return token.IsEmpty() ? ATL::CStringW() : token.Left(4) + L"...";
}

int CStatMgrReport::SendReport(const ATL::CStringW& query)
{
    const ATL::CStringW token = GetToken();
    if (token.IsEmpty()) return 0;
    ATL::CStringW stamp;
    stamp.Format(L"%lu", static_cast<unsigned long>(m_options.tickCount()));
    const ATL::CStringW request = query + L"&token=" + token + L"&rd=" + stamp;
    ATL::CStringW data, reply;
    const int result = common::StatHttpRequest(m_options.endpoint, request, data, &reply);

    const ATL::CStringW shown = m_options.endpoint.RequestUrl(query + L"&token=" + Masked(token) + L"&rd=" + stamp);
    ATL::CStringW line;
    if (!data.IsEmpty())
    {
        SaveToken(data);
        line.Format(L"[Send] %s [bState=%d,token=%s]", shown.GetString(), result, Masked(data).GetString());
    }
    else
    {
        line.Format(L"[Send] %s [bState=%d,token=%s,msg=%s]", shown.GetString(), result, L"",
                    common::LogSafe(reply.GetString()).c_str());
    }
    m_log.WriteSended(query);
    m_log.WriteHistory(line);
    m_countdown.store(common::kCountdownSteps);
    return result;
}

void CStatMgrReport::SendQueued()
{
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_sending.insert(m_sending.end(), m_pending.begin(), m_pending.end());
        m_pending.clear();
    }
    // Only this thread changes the batch, so it is read here without the lock.
    for (const ATL::CStringW& query : m_sending)
    {
        if (Stopping()) break;
        try
        {
            SendReport(query);
        }
        catch (const std::exception& e)
        {
            LOG4CPLUS_ERROR(Log(), "sending a statistics event failed: " << e.what());
        }
    }
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_sending.clear();
}

unsigned __stdcall CStatMgrReport::WorkerThreadProc(void* instance)
{
    if (!instance) return 0;
    static_cast<CStatMgrReport*>(instance)->WorkerMain();
    return 0;
}

void CStatMgrReport::WorkerMain()
{
    common::ScopedComInit com(COINIT_APARTMENTTHREADED);
    try
    {
        ATL::CStringW params = common::BuildStatParamString(m_config, m_options.machineInfo());
        std::lock_guard<std::mutex> lock(m_paramLock);
        m_params = params;
        m_paramsReady = true;
    }
    catch (...)
    {
        LOG4CPLUS_ERROR(Log(), L"gathering the machine parameters failed");
        std::lock_guard<std::mutex> lock(m_paramLock);
        m_paramsReady = true;
    }

    try
    {
        if (!TryTakeOwnership() && !Wait(common::kNotOwnerPauseMs)) return;
        for (int poll = 0; poll < common::kTokenPolls && GetToken().IsEmpty(); ++poll)
        {
            if (!Wait(common::kTokenPollMs)) return;
        }
    }
    catch (...)
    {
        LOG4CPLUS_ERROR(Log(), L"the statistics token start-up failed");
    }

    // A reporter that does not own the token looks again once per heartbeat
    // period: when the owner's process ends, one of the others takes over.
    const DWORD period = common::kCountdownSteps * common::kCountdownStepMs;
    DWORD sinceOwnerCheck = 0;
    while (!Stopping())
    {
        try
        {
            SendQueued();
            if (!m_owner.load())
            {
                sinceOwnerCheck += common::kIdlePollMs;
                if (sinceOwnerCheck >= period)
                {
                    sinceOwnerCheck = 0;
                    TryTakeOwnership();
                }
            }
        }
        catch (...)
        {
            LOG4CPLUS_ERROR(Log(), L"the statistics worker caught an exception");
        }
        if (!Wait(common::kIdlePollMs)) break;
    }
}

// ---------------------------------------------------------------------------
// Token and heartbeat
// ---------------------------------------------------------------------------

ATL::CStringW CStatMgrReport::GetToken() const
{
    if (m_config.customize == names::kEditionPartner)
        return common::ReadIniString(m_options.configPath, names::kSectionBriskoToken, m_tokenKey, L"",
                                     names::kConfigValueChars);
    return common::ReadIniString(m_options.configPath, names::kSectionServerToken, names::kKeyDeskshellToken, L"",
                                 names::kConfigValueChars);
}

void CStatMgrReport::SaveToken(const wchar_t* token)
{
    const wchar_t* key =
        m_config.customize == names::kEditionPartner ? m_tokenKey.GetString() : names::kKeyDeskshellToken;
    common::WriteIniString(names::kSectionServerToken, key, token, m_options.configPath);
}

bool CStatMgrReport::TryTakeOwnership()
{
    if (m_owner.load()) return true;
    if (!m_ownerMutex)
    {
        // Only ever waited for. The elevated updater's reporter may have made
        // it; a mutex that cannot be opened means "not the owner".
        m_ownerMutex = common::OpenOrCreateSharedMutex(m_options.ownerMutexName, SYNCHRONIZE);
        if (!m_ownerMutex) return false;
    }
    // The owner holds the mutex for its worker's life; when that process ends
    // the mutex is abandoned and the next look takes it.
    const DWORD wait = ::WaitForSingleObject(m_ownerMutex.get(), 0);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) return false;
    m_owner.store(true);
    LOG4CPLUS_INFO(Log(), L"this module now owns the statistics token");
    SaveToken(nullptr);
    StartConnectServer();
    return true;
}

void CStatMgrReport::StartConnectServer()
{
    ATL::CStringW token;
    RequestToken(token);
    if (!m_heartbeat && !StartThread(&CStatMgrReport::ConnectServerThreadProc, m_heartbeat))
        LOG4CPLUS_ERROR(Log(), L"cannot start the statistics heartbeat, error " << ::GetLastError());
}

int CStatMgrReport::RequestToken(ATL::CStringW& token)
{
    token.Empty();
    ATL::CStringW query;
    query.Format(L"bid=%s&%s&rd=%x", common::kTokenEvent, GetParamString().GetString(),
                 static_cast<unsigned>(m_options.tickCount()));
    const int result = common::StatHttpRequest(m_options.endpoint, query, token, nullptr);
    if (result == 1) SaveToken(token);
    ATL::CStringW line;
    line.Format(L"Token:[%s][结果=%d][token=%s]", m_options.endpoint.RequestUrl(query).GetString(), result,
                Masked(token).GetString());
    m_log.WriteHistory(line);
    return result;
}

int CStatMgrReport::SendHeartbeat(const ATL::CStringW& token)
{
    const unsigned stamp = static_cast<unsigned>(m_options.tickCount());
    ATL::CStringW query, shown;
    query.Format(L"bid=%s&token=%s&rd=%x", common::kTokenEvent, token.GetString(), stamp);
    shown.Format(L"bid=%s&token=%s&rd=%x", common::kTokenEvent, Masked(token).GetString(), stamp);
    ATL::CStringA reply;
    const int result = common::StatHttpGet(m_options.endpoint, query, reply);
    ATL::CStringW line;
    line.Format(L"发送心跳包:[%s],结果=%d", shown.GetString(), result);
    m_log.WriteHistory(line);
    return result;
}

unsigned __stdcall CStatMgrReport::ConnectServerThreadProc(void* instance)
{
    ::OutputDebugStringA("token:ConnectServerThreadProc......\n");
    if (!instance) return 0;
    static_cast<CStatMgrReport*>(instance)->HeartbeatMain();
    return 0;
}

void CStatMgrReport::HeartbeatMain()
{
    for (;;)
    {
        while (m_countdown.load() > 0)
        {
            --m_countdown;
            if (!Wait(common::kCountdownStepMs)) return;
        }
        m_countdown.store(common::kCountdownSteps);
        try
        {
            ATL::CStringW token = GetToken();
            if (token.IsEmpty())
            {
                m_log.WriteHistory(L"正在尝试获得Token（Token不存在）");
                RequestToken(token);
                if (token.IsEmpty())
                {
                    m_log.WriteHistory(L"已取消发送心跳包（Token不存在）");
                    continue;
                }
            }
            SendHeartbeat(token);
        }
        catch (...)
        {
            LOG4CPLUS_ERROR(Log(), L"the statistics heartbeat caught an exception");
        }
    }
}
