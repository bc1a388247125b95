#include "guestctl/guestctl.h"

#include "common/elevated_launch.h"
#include "common/handles.h"
#include "common/module_path.h"
#include "common/shared_names.h"
#include "common/sys_util.h"
#include "guestctl/guestctl_log.h"
#include "guestctl/late_bound.h"
#include "guestctl/output.h"
#include "guestctl/program_path.h"

#include <shlwapi.h>

#include <cstdio>

using guestctl::CallMethod;
using guestctl::GetNumberProperty;
using guestctl::GetObjectProperty;
using guestctl::GetProperty;
using guestctl::NumberArg;
using guestctl::ReadObject;
using guestctl::TextArg;

namespace
{
// Machine states from 5 (running) to 18 count as running.
constexpr LONG kFirstRunningState = 5;
constexpr LONG kLastRunningState = 18;
} // namespace

ATL::CStringW GetVirtualBoxInstallDir()
{
    // A 32-bit program on 64-bit Windows reads VirtualBox's own (64-bit) view.
    REGSAM access = KEY_READ;
    if (CSysUtil::GetInstance().IsWow64()) access |= KEY_WOW64_64KEY;
    HKEY raw = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, vboxcom::kInstallKey, 0, access, &raw) != ERROR_SUCCESS)
        return ATL::CStringW();
    common::unique_hkey key(raw);

    wchar_t value[MAX_PATH + 1] = {}; // room for a terminator the value may lack
    DWORD type = 0;
    DWORD bytes = MAX_PATH * sizeof(wchar_t);
    if (::RegQueryValueExW(key.get(), vboxcom::kInstallDirValue, nullptr, &type, reinterpret_cast<BYTE*>(value),
                           &bytes) != ERROR_SUCCESS)
        return ATL::CStringW();
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ATL::CStringW();
    value[bytes / sizeof(wchar_t)] = L'\0';

    ATL::CStringW folder(value);
    if (folder.IsEmpty()) return folder;
    if (folder[folder.GetLength() - 1] != L'\\') folder += L'\\';
    return folder;
}

ATL::CStringW GetDefaultVmFolder()
{
    return common::CombinePath(guestctl::ProgramPath(), L"..\\..\\AndroidImg");
}

CGuestctl::CGuestctl(const guestctl::Timing& timing) : m_timing(timing) {}

CGuestctl::~CGuestctl()
{
    ReleaseObjects();
}

ATL::CStringW CGuestctl::RecordPrefix(const char* method) const
{
    ATL::CStringW prefix;
    prefix.Format(L"[%p][CGuestctl::%hs] ", static_cast<const void*>(this), method);
    return prefix;
}

HRESULT CGuestctl::CreateClient()
{
    m_dpVirtualBoxClient.Release();
    ::SetErrorInfo(0, nullptr);
    return ::CoCreateInstance(vboxcom::kClientClassId, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                              reinterpret_cast<void**>(&m_dpVirtualBoxClient));
}

int CGuestctl::InitCom()
{
    if (!m_comInitialized) m_comInitialized = SUCCEEDED(::CoInitialize(nullptr));

    HRESULT hr = CreateClient();
    if (FAILED(hr))
    {
        printError(hr);
        GUESTCTL_LOG(ERROR, L"InitCom failed CoCreateInstance failed and try to run VboxSvc!");
        StartVboxSvc();
        // The service takes a moment to register its objects: once at once, then
        // a few more times.
        hr = CreateClient();
        for (int retry = 0; FAILED(hr) && retry < guestctl::kServiceRetries; ++retry)
        {
            ::Sleep(m_timing.serviceRetryIntervalMs);
            hr = CreateClient();
        }
        if (FAILED(hr))
        {
            printError(hr);
            GUESTCTL_LOG(ERROR, L"InitCom failed CoCreateInstance failed! It's also possible that the vbox not installed!");
            return 0;
        }
    }

    CComPtr<IDispatch> virtualBox;
    hr = GetObjectProperty(m_dpVirtualBoxClient, L"VirtualBox", virtualBox);
    if (FAILED(hr))
    {
        printError(hr);
        GUESTCTL_LOG(ERROR, L"InitCom failed! because get VirtualBox object failed!");
        return 0;
    }
    if (!virtualBox)
    {
        GUESTCTL_LOG(ERROR, L"InitCom failed because m_dpVirtualBox==NULL");
        return 0;
    }
    m_dpVirtualBox = virtualBox;

    CComPtr<IDispatch> session;
    hr = GetProperty(m_dpVirtualBoxClient, L"Session", &m_varSession);
    if (SUCCEEDED(hr)) hr = ReadObject(m_varSession, session);
    if (FAILED(hr))
    {
        printError(hr);
        GUESTCTL_LOG(ERROR, L"InitCom failed because get Seesion object failed");
        return 0;
    }
    if (!session)
    {
        GUESTCTL_LOG(ERROR, L"InitCom failed because m_dpSession==NULL");
        return 0;
    }
    m_dpSession = session;
    return 1;
}

void CGuestctl::StartVboxSvc()
{
    const ATL::CStringW folder = GetVirtualBoxInstallDir();
    if (folder.IsEmpty()) return;
    const ATL::CStringW service = folder + vboxcom::kServiceProgram;
    GUESTCTL_LOG(INFO, L"begin StartVboxSvc:" << service.GetString());
    if (::PathFileExistsW(service)) ExecuteAsAdmin(service, L"", TRUE, FALSE);
}

CComPtr<IDispatch> CGuestctl::FindMachine(const ATL::CStringW& name)
{
    return FindMachineById(name.IsEmpty() ? vboxcom::kDefaultMachineId : name.GetString(), __func__,
                           L"find Exists QV Machine");
}

CComPtr<IDispatch> CGuestctl::FindOldMachine()
{
    return FindMachineById(vboxcom::kOldMachineId, __func__, L"find Exists old QV Machine");
}

CComPtr<IDispatch> CGuestctl::FindMachineById(const wchar_t* id, const char* method, const wchar_t* foundText)
{
    if (!m_dpVirtualBox)
    {
        GUESTCTL_LOG_AS(INFO, method, L"m_dpVirtualBox == NULL");
        return nullptr;
    }
    CComPtr<IDispatch> machine;
    CComVariant found;
    if (SUCCEEDED(CallMethod(m_dpVirtualBox, L"FindMachine", {TextArg(id)}, &found)))
    {
        GUESTCTL_LOG_AS(INFO, method, foundText);
        ReadObject(found, machine);
    }
    // The verbs that look a machine up start from an unlocked session.
    UnlockSession();
    return machine;
}

CComPtr<IDispatch> CGuestctl::LockAndGetSessionMachine(LONG lockType, IDispatch* machine)
{
    HRESULT hr = CallMethod(machine, L"LockMachine", {m_varSession, NumberArg(lockType)});
    if (FAILED(hr))
    {
        printError(hr);
        GUESTCTL_LOG(INFO, L"LockMachine failed!");
    }
    else
    {
        GUESTCTL_LOG(INFO, L"LockMachine success!");
    }

    CComPtr<IDispatch> sessionMachine;
    hr = GetObjectProperty(m_dpSession, L"machine", sessionMachine);
    if (FAILED(hr))
    {
        printError(hr);
        GUESTCTL_LOG(INFO, L"GetSessionMachine failed");
        return nullptr;
    }
    GUESTCTL_LOG(INFO, L"GetSessionMachine success");
    return sessionMachine;
}

void CGuestctl::UnLockMachine()
{
    if (!m_dpSession)
    {
        GUESTCTL_LOG(INFO, L"UnLockMachine failed because m_dpSession==NULL");
        return;
    }
    HRESULT hr = CallMethod(m_dpSession, L"UnlockMachine");
    if (FAILED(hr))
    {
        printError(hr);
        GUESTCTL_LOG(INFO, L"UnLockMachine failed");
        return;
    }
    GUESTCTL_LOG(INFO, L"UnLockMachine success");
}

void CGuestctl::UnlockSession()
{
    CallMethod(m_dpSession, L"UnlockMachine");
}

void CGuestctl::SaveSettings(IDispatch* machine)
{
    if (!machine)
    {
        GUESTCTL_LOG(INFO, L"SaveSettings failed beacuse pMachine==NULL");
        return;
    }
    HRESULT hr = CallMethod(machine, L"SaveSettings");
    if (FAILED(hr))
    {
        GUESTCTL_LOG(INFO, L"SaveSettings failed");
        printError(hr);
        return;
    }
    GUESTCTL_LOG(INFO, L"SaveSettings success");
}

HRESULT CGuestctl::WaitForProgress(IDispatch* progress, DWORD boundMs)
{
    HRESULT hr = CallMethod(progress, L"WaitForCompletion", {NumberArg(static_cast<LONG>(boundMs))});
    if (FAILED(hr)) return hr;
    LONG completed = 0;
    hr = GetNumberProperty(progress, L"completed", completed);
    if (FAILED(hr)) return hr;
    if (!completed) return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    LONG resultCode = 0;
    hr = GetNumberProperty(progress, L"resultCode", resultCode);
    if (FAILED(hr)) return hr;
    if (resultCode != 0) return FAILED(resultCode) ? static_cast<HRESULT>(resultCode) : E_FAIL;
    return S_OK;
}

int CGuestctl::StartMachine(IDispatch* machine)
{
    GUESTCTL_LOG(INFO, L"StartMachine begin!");
    CComVariant launched;
    HRESULT hr = CallMethod(machine, L"launchVMProcess", {m_varSession, TextArg(L"headless"), TextArg(L"")}, &launched);
    CComPtr<IDispatch> progress;
    if (SUCCEEDED(hr)) hr = ReadObject(launched, progress);
    if (FAILED(hr))
    {
        printError(hr);
        // A machine that already runs counts as started.
        if (IsVmRunning(machine)) return 1;
        GUESTCTL_LOG(INFO, L"StartMachine failed! because launchVMProcess failed!");
        UnLockMachine();
        return 0;
    }

    hr = WaitForProgress(progress, m_timing.launchWaitMs);
    if (FAILED(hr))
    {
        printError(hr);
        GUESTCTL_LOG(INFO, L"StartMachine failed! because WaitForCompletion failed!");
        UnLockMachine();
        return 0;
    }
    GUESTCTL_LOG(INFO, L"StartMachine success!");
    return 1;
}

void CGuestctl::ShutdownMachine(IDispatch* machine)
{
    GUESTCTL_LOG(INFO, L"ShutdownMachine begin");
    if (!machine)
    {
        GUESTCTL_LOG(DEBUG, L"pMachine == NULL");
        return;
    }
    LockAndGetSessionMachine(kLockShared, machine);

    CComPtr<IDispatch> console;
    HRESULT hr = GetObjectProperty(m_dpSession, L"console", console);
    if (FAILED(hr) || !console)
    {
        printError(hr);
        UnlockSession();
        GUESTCTL_LOG(INFO, L"ShutdownMachine failed because get console object failed!");
        return;
    }

    CComVariant powerDown;
    hr = CallMethod(console, L"PowerDown", {}, &powerDown);
    CComPtr<IDispatch> progress;
    if (SUCCEEDED(hr)) hr = ReadObject(powerDown, progress);
    if (FAILED(hr))
    {
        printError(hr);
        UnlockSession();
        GUESTCTL_LOG(INFO, L"ShutdownMachine failed because PowerDown failed!");
        return;
    }

    hr = WaitForProgress(progress, m_timing.powerDownWaitMs);
    if (FAILED(hr))
    {
        printError(hr);
        GUESTCTL_LOG(INFO, L"ShutdownMachine failed because waitForCompletion failed!");
        ::Sleep(m_timing.afterFailedPowerDownMs);
    }
    else
    {
        ::Sleep(m_timing.afterPowerDownMs);
    }
    UnlockSession();
}

int CGuestctl::ResetMachine(IDispatch* machine)
{
    GUESTCTL_LOG(INFO, L"ResetMachine begin");
    if (!machine)
    {
        GUESTCTL_LOG(ERROR, L"pMachine == NULL");
        return 0;
    }
    LockAndGetSessionMachine(kLockShared, machine);

    CComPtr<IDispatch> console;
    HRESULT hr = GetObjectProperty(m_dpSession, L"console", console);
    if (FAILED(hr))
    {
        printError(hr);
        UnlockSession();
        GUESTCTL_LOG(ERROR, L"ResetMachine failed because get console object failed!");
        return 0;
    }
    if (!console)
    {
        GUESTCTL_LOG(ERROR, L"ResetMachine failed because pConsole==NULL");
        return 0;
    }
    hr = CallMethod(console, L"Reset");
    if (FAILED(hr))
    {
        printError(hr);
        UnlockSession();
        GUESTCTL_LOG(ERROR, L"ResetMachine failed because Reset failed!");
        return 0;
    }
    GUESTCTL_LOG(INFO, L"ResetMachine success");
    return 1;
}

int CGuestctl::IsVmRunning(IDispatch* machine)
{
    if (!machine)
    {
        GUESTCTL_LOG(ERROR, L"pMachine==NULL");
        return 0;
    }
    LONG state = 0;
    HRESULT hr = GetNumberProperty(machine, L"state", state);
    if (FAILED(hr))
    {
        printError(hr);
        GUESTCTL_LOG(INFO, L"get start state failed");
        GUESTCTL_LOG(INFO, L"...the machine is not running..");
        return 0;
    }
    GUESTCTL_LOG(INFO, L"Machine state:" << state);
    if (state >= kFirstRunningState && state <= kLastRunningState)
    {
        GUESTCTL_LOG(INFO, L"...the machine is being running...");
        return 1;
    }
    GUESTCTL_LOG(INFO, L"...the machine is not running..");
    return 0;
}

void CGuestctl::printError(HRESULT& rc)
{
    CComPtr<IErrorInfo> info;
    rc = ::GetErrorInfo(0, &info);
    if (FAILED(rc)) return;

    CComBSTR description;
    bool described = false;
    if (rc == S_OK && info)
    {
        rc = info->GetDescription(&description.m_str);
        described = SUCCEEDED(rc);
    }
    if (described)
    {
        const wchar_t* text = description.m_str ? description.m_str : L"";
        guestctl::WriteOutput("Successfully retrieved error description: " + guestctl::ToCodePage936(text) + "\n");
        GUESTCTL_LOG(DEBUG, text);
        return;
    }
    char line[64] = {};
    std::snprintf(line, sizeof(line), "Error getting error description! rc = 0x%x\n", static_cast<unsigned>(rc));
    guestctl::WriteOutput(line);
}

void CGuestctl::SetVmPath(const ATL::CStringW& path)
{
    GUESTCTL_LOG(DEBUG, path.GetString());
    if (!path.IsEmpty())
    {
        m_strVmPath = path;
        return;
    }
    // Without the program's path there is no default; the verbs then fail on
    // the empty path.
    const ATL::CStringW folder = GetDefaultVmFolder();
    m_strVmPath = folder.IsEmpty() ? ATL::CStringW() : folder + L"\\v1.vbox";
}

void CGuestctl::ReleaseObjects()
{
    m_varSession.Clear();
    m_dpSession.Release();
    m_dpVirtualBox.Release();
    m_dpVirtualBoxClient.Release();
    if (m_comInitialized)
    {
        m_comInitialized = false;
        ::CoUninitialize();
    }
}
