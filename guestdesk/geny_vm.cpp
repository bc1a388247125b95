#include "guestdesk/geny_vm.h"

#include "common/class_loader.h"
#include "common/module_path.h"
#include "common/module_thread.h"
#include "guestdesk/vm_mgr.h"

#include <atlcom.h>

#include <cwctype>
#include <utility>

using guestdesk::GenyVmOptions;
using tesk::sim_class::typecrate;
namespace record = guestdesk::record;
namespace status = guestdesk::status;

namespace
{

// Keys of the engine's own records.
constexpr char kOnlyInstall[] = "onlyInstall"; // "1": install, do not start
constexpr char kUpdateType[] = "update_type";
constexpr char kUpdateTypeStatus[] = "updateVmStatus";

constexpr wchar_t kHostrigBesideModule[] = L"..\\Hostrig.dll";
constexpr wchar_t kAbiProperty[] = L"gamepane.use.intelabei";

// The repair pauses: 2 s after the first failed repair, 1 s more after each
// further one, and at most five repairs.
constexpr int kRepairAttempts = 5;
constexpr DWORD kFirstRepairPauseMs = 2000;
constexpr DWORD kRepairPauseStepMs = 1000;
constexpr DWORD kRepairPauseLimitMs = 7000;

common::unique_handle NewEvent(bool manualReset)
{
    return common::unique_handle(::CreateEventW(nullptr, manualReset ? TRUE : FALSE, FALSE, nullptr));
}

ATL::CStringW Text(typecrate& data, const char* key)
{
    ATL::CStringW text;
    data.GetMapItem(key).GetText(text);
    return text;
}

std::wstring Upper(const wchar_t* text)
{
    std::wstring upper(text ? text : L"");
    for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
    return upper;
}

std::wstring Hex(HRESULT hr)
{
    wchar_t text[16] = {};
    ::_snwprintf(text, 15, L"0x%08lx", static_cast<unsigned long>(hr));
    return text;
}

} // namespace

CGenyVm::CGenyVm() : CGenyVm(GenyVmOptions())
{
}

CGenyVm::CGenyVm(GenyVmOptions options)
    : m_options(std::move(options)), m_hAndroidReady(NewEvent(true)), m_vmInitReady(NewEvent(true)),
      m_hApkStatus(NewEvent(true)), m_hInstallResult(NewEvent(true)), m_hUninstallResult(NewEvent(false)),
      m_hRunResult(NewEvent(true)), m_hStop(NewEvent(true)), m_hQuit(NewEvent(true))
{
    for (const wchar_t* name :
         {L"HELLO", L"URL", L"INPUT", L"READY", L"NOTQVIME", L"SHARE_FOLDER", L"CRASHED_APP", L"ANDROIDBROKEN"})
        m_mapCmd[name] = &CGenyVm::OnNothing;
    m_mapCmd[L"RUNAPP"] = &CGenyVm::OnRunApp;
    m_mapCmd[L"HASAPK"] = &CGenyVm::OnHasApk;
    m_mapCmd[L"NOAPK"] = &CGenyVm::OnNoApk;
    m_mapCmd[L"INSTLL_RESULT"] = &CGenyVm::OnInstallResult;
    m_mapCmd[L"RUN_RESULT"] = &CGenyVm::OnRunResult;
    m_mapCmd[L"UNINSTALL_RESULT"] = &CGenyVm::OnUninstallResult;
    m_mapCmd[L"ANDROIDREADY"] = &CGenyVm::OnAndroidReady;
    m_mapCmd[L"HIDEGAMEPANE"] = &CGenyVm::OnHideGamePane;
    m_mapCmd[L"GAMEPANE_CRASH"] = &CGenyVm::OnGamePaneCrash;
}

CGenyVm::~CGenyVm()
{
    // Only tests get here: every wait ends on m_hQuit, so the threads end.
    ::SetEvent(m_hQuit.get());
    ::SetEvent(m_hStop.get());
    {
        ATL::CComPtr<IVBoxVm> machine = Machine();
        if (machine && m_dwCookie) ATL::AtlUnadvise(machine, hostrig::kEventsId, m_dwCookie);
    }
    std::vector<HANDLE> threads;
    {
        std::lock_guard<std::mutex> lock(m_initLock);
        if (m_hThreadInit) threads.push_back(m_hThreadInit.get());
    }
    {
        std::lock_guard<std::mutex> lock(m_threadLock);
        if (m_hThreadPlayGame) threads.push_back(m_hThreadPlayGame.get());
        if (m_hThreadUninstallGame) threads.push_back(m_hThreadUninstallGame.get());
    }
    for (HANDLE thread : threads) ::WaitForSingleObject(thread, INFINITE);
    std::lock_guard<std::mutex> lock(m_vmLock);
    m_spVm.Release();
}

// --- Initialisation ---------------------------------------------------------

int CGenyVm::Init()
{
    std::lock_guard<std::mutex> lock(m_initLock);
    if (m_initState == InitState::Running || m_initState == InitState::Found)
    {
        LOG_INFO(L"already initialised");
        return 1;
    }
    m_initState = InitState::Running;
    ::ResetEvent(m_vmInitReady.get());
    m_hThreadInit = common::StartModuleThread([this]() -> DWORD {
        InitThread();
        return 0;
    });
    if (!m_hThreadInit)
    {
        LOG_ERROR(L"cannot start the initialisation thread, error " << ::GetLastError());
        m_initState = InitState::NoMachine;
        ::SetEvent(m_vmInitReady.get());
    }
    return 1;
}

void CGenyVm::InitThread()
{
    bool found = false;
    // Every way out lets a waiting play sequence go on.
    auto done = common::scope_exit([&] {
        {
            std::lock_guard<std::mutex> lock(m_initLock);
            m_initState = found ? InitState::Found : InitState::NoMachine;
        }
        ::SetEvent(m_vmInitReady.get());
    });
    try
    {
        if (!FindMachine()) return;
        const ATL::CComPtr<IVBoxVm> machine = Machine();
        CheckAndRepair();
        AllowThroughFirewall(machine);

        DWORD cookie = 0;
        const HRESULT advised =
            ATL::AtlAdvise(machine, static_cast<IUnknown*>(static_cast<IDispatch*>(this)), hostrig::kEventsId, &cookie);
        if (FAILED(advised))
        {
            LOG_ERROR(L"AtlAdvise failed! hr=" << Hex(advised));
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_vmLock);
            m_dwCookie = cookie;
        }
        found = true;

        updateVmStatus(status::kVmInitBegin);
        LOG_INFO(L"m_spVm->Start(VARIANT_TRUE");
        const HRESULT started = machine->Start(VARIANT_TRUE);
        updateVmStatus(FAILED(started) ? status::kVmInitFailed : status::kVmInitSuccess);
        ::SetEvent(m_vmInitReady.get());
        LOG_INFO(L"m_vmInitReady Ok! ");
    }
    catch (...)
    {
        LOG_ERROR(L"the initialisation failed: " << Hex(ATL::ResultFromCaughtException()));
    }
}

bool CGenyVm::FindMachine()
{
    const ATL::CStringW path =
        m_options.hostrigPath.IsEmpty() ? common::ModuleRelativePath(kHostrigBesideModule) : m_options.hostrigPath;
    ATL::CComPtr<IHostrig> manager;
    HRESULT hr = common::CoCreateInstanceFromDll(&manager, path, hostrig::kManagerClassId);
    if (FAILED(hr) || !manager)
    {
        LOG_ERROR(L"CoCreateInstanceFromDll failed! hr=" << Hex(hr));
        return false;
    }
    hr = manager->Init();
    if (FAILED(hr))
    {
        LOG_ERROR(L"Hostrig init failed! hr=" << Hex(hr));
        return false;
    }
    LONG count = 0;
    if (FAILED(manager->get_vmCount(&count))) count = 0;
    if (count <= 0)
    {
        LOG_ERROR(L"get_vmCount failed!,vmcount=" << count);
        return false;
    }
    ATL::CComPtr<IDispatch> plain;
    manager->GetVmByIndex(0, &plain);
    ATL::CComQIPtr<IVBoxVm> machine(plain);
    if (!machine)
    {
        LOG_ERROR(L"GetVmByIndex failed!");
        return false;
    }
    std::lock_guard<std::mutex> lock(m_vmLock);
    m_spVm = machine;
    return true;
}

void CGenyVm::CheckAndRepair()
{
    CVBox vbox(m_options.vboxTool);
    int ok = vbox.Check();
    DWORD pause = kFirstRepairPauseMs;
    for (int attempt = 0; !ok && attempt < kRepairAttempts; ++attempt)
    {
        if (vbox.Repair())
        {
            ok = 1;
            break;
        }
        SleepBetweenRepairs(pause);
        if (pause < kRepairPauseLimitMs) pause += kRepairPauseStepMs;
    }
    // Not consulted further: the machine is booted all the same.
    LOG_DEBUG(L"vmcheck status: " << ok);
}

void CGenyVm::SleepBetweenRepairs(DWORD ms)
{
    if (m_options.sleep)
        m_options.sleep(ms);
    else
        ::WaitForSingleObject(m_hQuit.get(), ms);
}

void CGenyVm::AllowThroughFirewall(IVBoxVm* machine)
{
    // Another apartment already in place serves as well; the thread keeps it.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (FAILED(com) && com != RPC_E_CHANGED_MODE)
    {
        LOG_INFO(L"CoInitializeEx failed: " << Hex(com));
        return;
    }
    ATL::CComBSTR program;
    const HRESULT hr = machine->get_ProcessPath(&program);
    if (FAILED(hr) || !program)
    {
        LOG_INFO(L"get_ProcessPath failed: " << Hex(hr));
        return;
    }
    const std::wstring path(program, program.Length());
    const size_t slash = path.find_last_of(L'\\');
    const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    guestdesk::firewall::AuthorizeApplication(m_options.firewall, path.c_str(), name.c_str());
}

// --- IVm operations -----------------------------------------------------------

int CGenyVm::startvm(typecrate&)
{
    const ATL::CComPtr<IVBoxVm> machine = Machine();
    if (!machine) return 0;
    return SUCCEEDED(machine->Start(VARIANT_FALSE)) ? 1 : 0;
}

int CGenyVm::closevm(typecrate&)
{
    const ATL::CComPtr<IVBoxVm> machine = Machine();
    if (!machine) return 0;
    return SUCCEEDED(machine->Close(VARIANT_FALSE)) ? 1 : 0;
}

int CGenyVm::installapk(typecrate& data)
{
    data.GetMapItem(kOnlyInstall).SetText(L"1");
    return playgame(data);
}

int CGenyVm::playgame(typecrate& data)
{
    std::lock_guard<std::mutex> lock(m_threadLock);
    if (m_hThreadPlayGame && ::WaitForSingleObject(m_hThreadPlayGame.get(), 0) == WAIT_OBJECT_0)
        m_hThreadPlayGame.reset();
    if (m_hThreadPlayGame)
    {
        ::OutputDebugStringW(L"m_playgameHandle thread not end!!!");
        LOG_WARN(L"m_playgameHandle thread not end!!!");
        return 1;
    }
    m_gameData.Set(data);
    ::ResetEvent(m_hStop.get());
    LOG_INFO(L"CmdStart[8]:  ");
    m_hThreadPlayGame = common::StartModuleThread([this]() -> DWORD {
        LOG_INFO(L"thread begin.");
        PlayGameLoop();
        return 0;
    });
    if (!m_hThreadPlayGame) LOG_ERROR(L"cannot start the play thread, error " << ::GetLastError());
    return 1;
}

int CGenyVm::PlayGameLoop()
{
    LOG_TRACE_METHOD();
    WaitInitReady();
    if (!Machine())
    {
        LOG_ERROR(L"CmdStart[11]:  m_spVm Error! ");
        return -1;
    }
    const bool onlyInstall = m_gameData.Text(kOnlyInstall) == L"1";
    if (!onlyInstall)
    {
        LOG_INFO(L"m_spVm->Start(VARIANT_FALSE");
        const HRESULT hr = Machine()->Start(VARIANT_FALSE);
        if (FAILED(hr))
        {
            LOG_ERROR(L"CmdStart[12]:  Start Error! " << Hex(hr));
            return -1;
        }
    }
    LOG_INFO(L"Start to wait android ready");
    if (!WaitAndroidReady())
    {
        LOG_ERROR(L"CmdStart[13]:  Start WaitAndroidReady Error! ");
        return -1;
    }
    if (!Machine())
    {
        LOG_ERROR(L"CmdStart[14]:  m_spVm Error! ");
        return -1;
    }
    typecrate game = m_gameData.Copy();
    if (!_installapk(game))
    {
        LOG_ERROR(L"install apk failed");
        return -1;
    }
    if (onlyInstall) return 0;
    if (startapk(game))
    {
        LOG_INFO(L"CmdStart[16]:  startapk Succeed! ");
        return 0;
    }
    LOG_ERROR(L"CmdStart[15]:  startapk Error! ");
    return -1;
}

int CGenyVm::_installapk(typecrate& data)
{
    // Installed, stopped or no answer: not installed again.
    if (checkapkInstalled(data) != 0) return 1;
    return InstallStep(Text(data, record::kApkPathName), Text(data, record::kDataPackage), Text(data, record::kX86));
}

int CGenyVm::InstallStep(const ATL::CStringW& apkPath, const ATL::CStringW& dataPackage, const ATL::CStringW& x86)
{
    const ATL::CComPtr<IVBoxVm> machine = Machine();
    if (!machine) return 0;
    updateVmStatus(status::kApkInstallBegin);
    const bool x86Game = x86 == L"x86";
    if (x86Game) LOG_INFO(L"Set x86 tags for games");
    machine->SetGuestProperty(ATL::CComBSTR(kAbiProperty), ATL::CComBSTR(x86Game ? L"true" : L"false"));

    CVmMgr::UnpackDataPackage(dataPackage, apkPath);
    if (IVmCallBack* callback = m_pCallBack.load())
    {
        typecrate package;
        package.GetMapItem(record::kApkPathName).SetText(apkPath.GetString());
        package.GetMapItem(record::kDataPackage).SetText(dataPackage.GetString());
        callback->updateDataPackage(package);
    }

    ::ResetEvent(m_hStop.get());
    ::ResetEvent(m_hInstallResult.get());
    if (FAILED(machine->InstallApk(ATL::CComBSTR(apkPath)))) return 0;
    return waitApkInstalled();
}

int CGenyVm::startapk(typecrate& data)
{
    ::ResetEvent(m_hStop.get());
    m_gameData.Set(data);
    const ATL::CComPtr<IVBoxVm> machine = Machine();
    if (!machine) return 0;
    LOG_INFO(L"startapk begin.");
    updateVmStatus(status::kApkPlayBegin);
    ::ResetEvent(m_hRunResult.get());
    if (FAILED(machine->StartApk(ATL::CComBSTR(Text(data, record::kPkgName))))) return 0;
    return waitApkStarted();
}

int CGenyVm::checkapkInstalled(typecrate& data)
{
    const ATL::CStringW package = Text(data, record::kPkgName);
    const ATL::CStringW force = Text(data, record::kForceInstall);
    LOG_INFO(L"bForceInstall:" << common::LogSafe(force.GetString()));
    const ATL::CComPtr<IVBoxVm> machine = Machine();
    if (!machine || force == L"1") return 0;
    m_nApkStatus.store(0);
    ::ResetEvent(m_hApkStatus.get());
    VARIANT_BOOL installed = VARIANT_FALSE;
    if (FAILED(machine->IsApkInstalled(ATL::CComBSTR(package), &installed))) return 0;
    return waitApkStatus();
}

int CGenyVm::uninstallapk(typecrate& data)
{
    const std::wstring package(Text(data, record::kPkgName).GetString());
    updateVmStatus(status::kApkUninstallBegin, package);
    std::lock_guard<std::mutex> lock(m_threadLock);
    bool start = false;
    {
        ATL::CComCritSecLock<ATL::CComAutoCriticalSection> queue(m_csUninstall);
        m_vecUninstall.push_back(package);
        start = !m_uninstallRunning;
        if (start) m_uninstallRunning = true;
    }
    if (!start)
    {
        ::OutputDebugStringW(L"m_hThreadUninstallGame thread not end!!!");
        LOG_WARN(L"m_hThreadUninstallGame thread not end!!!");
        return 1;
    }
    // An ended thread's handle goes now; one that is still on its way out takes
    // nothing more from the queue.
    m_hThreadUninstallGame = common::StartModuleThread([this]() -> DWORD {
        UninstallGameThread();
        return 0;
    });
    if (!m_hThreadUninstallGame)
    {
        LOG_ERROR(L"cannot start the uninstall thread, error " << ::GetLastError());
        ATL::CComCritSecLock<ATL::CComAutoCriticalSection> queue(m_csUninstall);
        m_uninstallRunning = false;
    }
    return 1;
}

void CGenyVm::UninstallGameThread()
{
    LOG_INFO(L"thread begin.");
    if (!WaitAndroidReady() || !Machine())
    {
        // The queue stays for the next request's thread.
        ATL::CComCritSecLock<ATL::CComAutoCriticalSection> queue(m_csUninstall);
        m_uninstallRunning = false;
        return;
    }
    for (;;)
    {
        std::vector<std::wstring> packages;
        {
            ATL::CComCritSecLock<ATL::CComAutoCriticalSection> queue(m_csUninstall);
            packages.swap(m_vecUninstall);
            if (packages.empty())
            {
                m_uninstallRunning = false;
                return;
            }
        }
        for (const std::wstring& package : packages) _uninstallapk(package);
    }
}

int CGenyVm::_uninstallapk(const std::wstring& package)
{
    LOG_INFO(L"uninstall apk: begin: Name:" << common::LogSafe(package));
    const ATL::CComPtr<IVBoxVm> machine = Machine();
    if (!machine) return 0;
    ::ResetEvent(m_hUninstallResult.get());
    int result = 0;
    if (SUCCEEDED(machine->UninstallApk(ATL::CComBSTR(package.c_str())))) result = waitApkUnInstalled();
    LOG_INFO(L"uninstall apk: end: Name:" << common::LogSafe(package));
    return result;
}

int CGenyVm::SetResolution(typecrate& data)
{
    const int x = data.GetMapItem(record::kXPixel).GetInt();
    const int y = data.GetMapItem(record::kYPixel).GetInt();
    const ATL::CComPtr<IVBoxVm> machine = Machine();
    if (x > 0 && y > 0 && machine) machine->SetResolution(x, y);
    return 1;
}

// --- Waits ----------------------------------------------------------------------

CGenyVm::WaitEnd CGenyVm::WaitFor(HANDLE first, DWORD timeoutMs)
{
    const HANDLE handles[] = {first, m_hStop.get(), m_hQuit.get()};
    const ULONGLONG start = ::GetTickCount64();
    for (;;)
    {
        DWORD remaining = INFINITE;
        if (timeoutMs != INFINITE)
        {
            const ULONGLONG elapsed = ::GetTickCount64() - start;
            remaining = elapsed >= timeoutMs ? 0 : static_cast<DWORD>(timeoutMs - elapsed);
        }
        const DWORD woke = ::MsgWaitForMultipleObjectsEx(3, handles, remaining, QS_SENDMESSAGE, 0);
        if (woke == WAIT_OBJECT_0) return WaitEnd::Signalled;
        if (woke == WAIT_OBJECT_0 + 1 || woke == WAIT_OBJECT_0 + 2) return WaitEnd::Stopped;
        if (woke == WAIT_TIMEOUT) return WaitEnd::TimedOut;
        if (woke != WAIT_OBJECT_0 + 3) return WaitEnd::Failed;
        // A message sent to this thread (a report handed to the hub's thread
        // while it waits here): handled now, posted ones stay queued.
        MSG message;
        ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

int CGenyVm::WaitInitReady()
{
    // The initialisation thread's own steps are bounded.
    if (WaitFor(m_vmInitReady.get(), INFINITE) == WaitEnd::Signalled) return 1;
    LOG_INFO(L"WaitInitReady false. ");
    return 0;
}

int CGenyVm::WaitAndroidReady()
{
    switch (WaitFor(m_hAndroidReady.get(), m_options.androidReadyWaitMs))
    {
    case WaitEnd::Signalled: return 1;
    case WaitEnd::TimedOut: LOG_ERROR(L"wait time out"); return 0;
    default: LOG_INFO(L"WaitAndroidReady false. "); return 0;
    }
}

int CGenyVm::waitApkInstalled()
{
    switch (WaitFor(m_hInstallResult.get(), m_options.installWaitMs))
    {
    case WaitEnd::Signalled:
    {
        const bool installed = m_nInstallResult.load() == 1;
        updateVmStatus(installed ? status::kApkInstallSuccess : status::kApkInstallFailed);
        return installed ? 1 : 0;
    }
    case WaitEnd::TimedOut: LOG_ERROR(L"wait time out"); return 0;
    default: LOG_INFO(L"waitApkInstalled false."); return 0;
    }
}

int CGenyVm::waitApkUnInstalled()
{
    switch (WaitFor(m_hUninstallResult.get(), m_options.uninstallWaitMs))
    {
    case WaitEnd::Signalled: return m_nUninstallResult.load() == 1 ? 1 : 0;
    case WaitEnd::TimedOut: LOG_ERROR(L"wait time out"); return 0;
    default: LOG_INFO(L"waitApkUnInstalled false. "); return 0;
    }
}

int CGenyVm::waitApkStarted()
{
    switch (WaitFor(m_hRunResult.get(), m_options.startWaitMs))
    {
    case WaitEnd::Signalled:
    {
        const bool started = m_nRunResult.load() == 1;
        updateVmStatus(started ? status::kApkPlaySuccess : status::kApkPlayFailed);
        return started ? 1 : 0;
    }
    case WaitEnd::TimedOut: LOG_ERROR(L"wait time out"); return 0;
    default: LOG_INFO(L"waitApkStarted false. "); return 0;
    }
}

int CGenyVm::waitApkStatus()
{
    switch (WaitFor(m_hApkStatus.get(), m_options.queryWaitMs))
    {
    case WaitEnd::Signalled:
    {
        const int installed = m_nApkStatus.load() != 0 ? 1 : 0;
        m_nApkStatus.store(installed);
        return installed;
    }
    case WaitEnd::TimedOut:
        LOG_ERROR(L"wait false.");
        LOG_ERROR(L"wait time out");
        return -2;
    default:
        LOG_ERROR(L"wait false.");
        LOG_ERROR(L"exception happen");
        return -1;
    }
}

// --- Status reports and the game record ---------------------------------------

void CGenyVm::updateVmStatus(const char* word)
{
    updateVmStatus(word, std::wstring(m_gameData.Text(record::kPkgName).GetString()));
}

void CGenyVm::updateVmStatus(const char* word, const std::wstring& package)
{
    LOG_DEBUG(L"updateVmStatus: " << word << L" " << common::LogSafe(package));
    IVmCallBack* callback = m_pCallBack.load();
    if (!callback) return;
    typecrate report;
    report.GetMapItem(kUpdateType).SetTextA(kUpdateTypeStatus);
    report.GetMapItem(record::kStatusKey).SetTextA(word);
    report.GetMapItem(record::kPkgName).SetText(package);
    callback->updateVm(report);
}

ATL::CComPtr<IVBoxVm> CGenyVm::Machine() const
{
    std::lock_guard<std::mutex> lock(m_vmLock);
    return m_spVm;
}

// --- The event sink ----------------------------------------------------------------

STDMETHODIMP CGenyVm::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (InlineIsEqualGUID(riid, hostrig::kEventsId) || InlineIsEqualGUID(riid, IID_IUnknown))
    {
        *ppv = static_cast<IDispatch*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP CGenyVm::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    if (count == 1 && names && names[0] && ids && ::wcscmp(names[0], L"Notify") == 0)
    {
        ids[0] = hostrig::kNotifyDispid;
        return S_OK;
    }
    return E_NOTIMPL;
}

STDMETHODIMP CGenyVm::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*)
{
    if (id != hostrig::kNotifyDispid || !params || params->cArgs != 3 || !params->rgvarg) return E_NOTIMPL;
    return ATL::AtlGuarded([&]() -> HRESULT {
        // The arguments come reversed: name, param1, param2.
        const VARIANT& name = params->rgvarg[2];
        OnNotify(name.vt == VT_BSTR ? name.bstrVal : nullptr, params->rgvarg[1], params->rgvarg[0]);
        return S_OK;
    });
}

int CGenyVm::OnNotify(const wchar_t* name, const VARIANT& param1, const VARIANT&)
{
    if (param1.vt != VT_BSTR) return 1;
    const std::wstring key = Upper(name);
    const std::wstring argument(param1.bstrVal ? param1.bstrVal : L"", ::SysStringLen(param1.bstrVal));
    LOG_DEBUG(L"OnNotify: " << common::LogSafe(key) << L" " << common::LogSafe(argument));
    const auto found = m_mapCmd.find(key);
    if (found != m_mapCmd.end()) (this->*found->second)(argument);
    return 0;
}

// --- Guest messages ------------------------------------------------------------------

int CGenyVm::OnRunApp(const std::wstring& package)
{
    std::wstring exited;
    {
        std::lock_guard<std::mutex> lock(m_runAppLock);
        if (!m_strRunApp.empty() && m_strRunApp != package) exited = m_strRunApp;
        m_strRunApp = package;
        if (m_strRunApp.find(L"launcher") != std::wstring::npos) m_strRunApp.clear();
    }
    if (!exited.empty()) updateVmStatus(status::kApkExited, exited);
    return 1;
}

int CGenyVm::OnHasApk(const std::wstring&)
{
    m_nApkStatus.store(1);
    ::SetEvent(m_hApkStatus.get());
    return 1;
}

int CGenyVm::OnNoApk(const std::wstring&)
{
    m_nApkStatus.store(0);
    ::SetEvent(m_hApkStatus.get());
    return 1;
}

int CGenyVm::OnInstallResult(const std::wstring& package)
{
    const ATL::CStringW current = m_gameData.Text(record::kPkgName);
    m_nInstallResult.store(current.CompareNoCase(package.c_str()) == 0 ? 1 : 2);
    ::SetEvent(m_hInstallResult.get());
    return 1;
}

int CGenyVm::OnRunResult(const std::wstring& result)
{
    m_nRunResult.store(_wcsicmp(result.c_str(), L"ok") == 0 ? 1 : 0);
    ::SetEvent(m_hRunResult.get());
    return 1;
}

int CGenyVm::OnUninstallResult(const std::wstring& result)
{
    m_nUninstallResult.store(_wcsicmp(result.c_str(), L"ok") == 0 ? 1 : 2);
    ::SetEvent(m_hUninstallResult.get());
    return 1;
}

int CGenyVm::OnAndroidReady(const std::wstring&)
{
    ::SetEvent(m_hAndroidReady.get());
    updateVmStatus(status::kVmAndroidReady);
    return 1;
}

int CGenyVm::OnHideGamePane(const std::wstring&)
{
    LOG_INFO(L"gamepane want to hide");
    {
        std::lock_guard<std::mutex> lock(m_runAppLock);
        m_strRunApp.clear();
    }
    ::SetEvent(m_hStop.get());
    std::lock_guard<std::mutex> lock(m_threadLock);
    if (!m_hThreadPlayGame) return 1;
    // Its waits end on m_hStop; a thread is never ended from outside. One that
    // has not ended yet keeps its handle, so the next request is refused until
    // it has.
    if (::WaitForSingleObject(m_hThreadPlayGame.get(), 100) == WAIT_OBJECT_0)
        m_hThreadPlayGame.reset();
    else
        LOG_WARN(L"the play thread has not ended yet; it ends by itself");
    return 1;
}

int CGenyVm::OnGamePaneCrash(const std::wstring& argument)
{
    ::ResetEvent(m_hAndroidReady.get());
    const ATL::CComPtr<IVBoxVm> machine = Machine();
    if (_wcsicmp(argument.c_str(), L"restart") != 0 || !machine) return 1;
    bool inFront = false;
    {
        std::lock_guard<std::mutex> lock(m_runAppLock);
        inFront = !m_strRunApp.empty();
    }
    if (inFront)
    {
        typecrate game = m_gameData.Copy();
        playgame(game);
    }
    else
    {
        machine->Start(VARIANT_TRUE);
    }
    return 1;
}

// --- Tests -------------------------------------------------------------------------------

bool CGenyVm::WaitInitThreadForTest(DWORD ms) const
{
    HANDLE thread = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_initLock);
        thread = m_hThreadInit.get();
    }
    return thread && ::WaitForSingleObject(thread, ms) == WAIT_OBJECT_0;
}

common::unique_handle CGenyVm::PlayThreadForTest() const
{
    std::lock_guard<std::mutex> lock(m_threadLock);
    HANDLE copy = nullptr;
    if (m_hThreadPlayGame)
        ::DuplicateHandle(::GetCurrentProcess(), m_hThreadPlayGame.get(), ::GetCurrentProcess(), &copy, 0, FALSE,
                          DUPLICATE_SAME_ACCESS);
    return common::unique_handle(copy);
}
