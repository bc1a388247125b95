#include "maindesk/shared/shared_commands.h"

#include <shellapi.h>
#include <shlwapi.h>

#include <new>
#include <vector>

#include "common/elevated_launch.h"
#include "common/handles.h"
#include "common/ini.h"
#include "common/logging.h"
#include "common/module_path.h"
#include "common/os_version.h"
#include "common/stat_report.h"
#include "common/string_util.h"
#include "common/sys_util.h"
#include "common/hub/hub_args.h"
#include "common/hub/hub_window.h"

namespace maindesk
{

namespace
{
log4cplus::Logger Logger(const CommandContext& context)
{
    return common::GetClassLogger(context.logClass);
}

// A text read into the configuration buffer (at most kConfigValueChars - 1).
ATL::CStringW ReadValue(const CommandContext& context, const wchar_t* section, const wchar_t* key,
                        const wchar_t* defaultValue)
{
    return common::ReadIniString(context.configPath, section, key, defaultValue, names::kConfigValueChars);
}

bool IsTextType(DWORD type) noexcept
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_LINK || type == REG_MULTI_SZ;
}

// The value `name` of the open key in its answer form: read with the size the
// first query gave (two zero characters past it end a string stored without
// its terminator); false when it changed size in between or memory runs out.
bool ReadValueText(HKEY key, const wchar_t* name, DWORD size, ATL::CStringW& text)
{
    try
    {
        std::vector<BYTE> data(static_cast<size_t>(size) + 2 * sizeof(wchar_t), 0);
        DWORD type = REG_NONE;
        DWORD got = size;
        if (::RegQueryValueExW(key, name, nullptr, &type, data.data(), &got) != ERROR_SUCCESS || got > size)
            return false;
        text.Empty();
        if (IsTextType(type))
        {
            text = reinterpret_cast<const wchar_t*>(data.data());
            return true;
        }
        for (DWORD i = 0; i < got; ++i) text.AppendFormat(L"x%02X,", static_cast<unsigned>(data[i]));
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

// The value `name` of key path `key` with SHRegGetUSValueW's hive order: the
// user's when its key holds the value, else the machine's (in the build's own
// view). Each hive answers both reads, so the size and the data never come from
// two hives. (Wine's SHRegGetUSValueW refuses the size query without a buffer.)
bool ReadRegistryText(const wchar_t* key, const wchar_t* name, ATL::CStringW& text)
{
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
    {
        common::unique_hkey opened;
        if (::RegOpenKeyExW(root, key, 0, KEY_QUERY_VALUE, opened.put()) != ERROR_SUCCESS) continue;
        DWORD size = 0;
        if (::RegQueryValueExW(opened.get(), name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) continue;
        return ReadValueText(opened.get(), name, size, text);
    }
    return false;
}

} // namespace

HRESULT GetConfig(const CommandContext& context, const wchar_t* section, const VARIANT& param1,
                  const VARIANT& param2, VARIANT* result)
{
    if (!hub::ArgIsText(param1) || !hub::ArgIsText(param2) || !result) return E_INVALIDARG;
    ATL::CStringW key, defaultValue;
    HRESULT hr = hub::RequireText(param1, &key);
    if (SUCCEEDED(hr)) hr = hub::RequireText(param2, &defaultValue);
    if (FAILED(hr)) return hr;
    return hub::SetResult(result, CComVariant(ReadValue(context, section, key, defaultValue)));
}

HRESULT SetConfig(const CommandContext& context, const VARIANT& param1, const VARIANT& param2, VARIANT*)
{
    ATL::CStringW key, value;
    HRESULT hr = hub::RequireText(param1, &key);
    if (SUCCEEDED(hr)) hr = hub::RequireText(param2, &value);
    if (FAILED(hr)) return hr;
    // A refused key or value writes nothing; the command reports no write result.
    common::WriteIniString(names::kSectionSetting, key, value, context.configPath);
    return S_OK;
}

HRESULT GetCurrentPath(const CommandContext& context, const VARIANT&, const VARIANT&, VARIANT* result)
{
    return hub::SetResult(result, CComVariant(common::CombinePath(context.hostPath, L"..\\")));
}

HRESULT GetCurPosColor(const CommandContext&, const VARIANT&, const VARIANT&, VARIANT* result)
{
    CComVariant color(static_cast<ULONG>(CSysUtil::GetInstance().GetCurPosColor()));
    color.vt = VT_UI4;
    return hub::SetResult(result, std::move(color));
}

HRESULT IsWow64Cmd(const CommandContext&, const VARIANT&, const VARIANT&, VARIANT* result)
{
    return hub::SetResult(result, CComVariant(Is64BitWindows() ? 1 : 0));
}

HRESULT CheckEnv(const CommandContext& context, const VARIANT&, const VARIANT&, VARIANT* result)
{
    return hub::SetResult(result, CComVariant(hub::FindHubWindow(context.mainTitle) ? 1 : 0));
}

HRESULT GetCurModule(const CommandContext& context, const VARIANT&, const VARIANT&, VARIANT* result)
{
    return hub::SetResult(result, CComVariant(context.engineType));
}

HRESULT GetExpModule(const CommandContext& context, const VARIANT&, const VARIANT&, VARIANT* result)
{
    return hub::SetResult(result, CComVariant(context.expressType));
}

HRESULT Trace(const CommandContext&, const VARIANT& param1, const VARIANT&, VARIANT*)
{
    ATL::CStringW text;
    if (SUCCEEDED(hub::RequireText(param1, &text))) ::OutputDebugStringW(text);
    return S_OK;
}

HRESULT Feedback(const CommandContext&, const VARIANT& param1, const VARIANT& param2, VARIANT*)
{
    return hub::ArgIsText(param1) && hub::ArgIsText(param2) ? S_OK : E_INVALIDARG;
}

bool SendToMainHub(const CommandContext& context, UINT message)
{
    const HWND window = hub::FindHubWindow(context.mainTitle);
    if (!window || !::IsWindow(window)) return false;
    if (::GetWindowThreadProcessId(window, nullptr) == ::GetCurrentThreadId())
    {
        ::SendMessageW(window, message, 0, 0);
        return true;
    }
    // Another process's window may belong to a hung thread.
    DWORD_PTR answer = 0;
    if (::SendMessageTimeoutW(window, message, 0, 0, SMTO_ABORTIFHUNG, context.killMainWaitMs, &answer)) return true;
    LOG4CPLUS_WARN(Logger(context), L"the main window did not take message " << message << L", error "
                                                                             << ::GetLastError());
    return false;
}

HRESULT KillMainProc(const CommandContext& context, const VARIANT&, const VARIANT&, VARIANT*)
{
    SendToMainHub(context, WM_CLOSE_MAIN_WND);
    return S_OK;
}

HRESULT RestartDeskshell(const CommandContext& context, const VARIANT&, const VARIANT&, VARIANT*)
{
    const ATL::CStringW folder = GetModuleDir();
    if (folder.IsEmpty()) return S_OK;
    const ATL::CStringW params = common::QuoteArg(names::kStarterRestartSwitch) + L" " +
                                 common::QuoteArg(context.hostPath) + L" " + common::QuoteArg(context.mainTitle);
    ExecuteAsAdmin(folder + names::kStarterExe, params, TRUE, FALSE);
    return S_OK;
}

HRESULT AddStat(const CommandContext& context, const VARIANT& param1, const VARIANT& param2, VARIANT*)
{
    ATL::CStringW id, text;
    if (FAILED(hub::RequireText(param1, &id))) return S_FALSE;
    if (hub::ArgIsText(param2)) hub::RequireText(param2, &text);
    if (context.statCaller)
        CStatMgrReport::GetInstance().AddStatByString(id, text, context.statCaller);
    else
        CStatMgrReport::GetInstance().AddStatByString(id, text);
    return S_OK;
}

HRESULT QueryRegValueEz(const CommandContext& context, const VARIANT& param1, const VARIANT& param2,
                        VARIANT* result)
{
    const log4cplus::Logger logger = Logger(context);
    LOG4CPLUS_INFO(logger, L"begin");
    ATL::CStringW key, name, text;
    const bool read = hub::ArgIsText(param1) && hub::ArgIsText(param2) && SUCCEEDED(hub::RequireText(param1, &key)) &&
                      SUCCEEDED(hub::RequireText(param2, &name)) && ReadRegistryText(key, name, text);
    if (!read)
    {
        hub::SetResult(result, CComVariant(L""));
        LOG4CPLUS_INFO(logger, L"end.");
        return S_FALSE;
    }
    return hub::SetResult(result, CComVariant(text));
}

int GetMgrType(const CommandContext& context)
{
    return ::_wtoi(ReadValue(context, names::kSectionSelector, names::kKeyMgrType, L"0"));
}

int GetExpressType(const CommandContext& context)
{
    return ::_wtoi(ReadValue(context, names::kSectionSelector, names::kKeyExpress, L"0"));
}

int GetShowType(const CommandContext& context)
{
    std::vector<ATL::CStringW> args;
    SplitCommandLine(context.commandLine, args);
    for (size_t i = 1; i < args.size(); ++i)
        if (args[i] == names::kMainShellHiddenSwitch) return 0;
    return common::ReadIniInt(context.configPath, names::kSectionSetting, names::kKeyShowType, 1);
}

bool IsBundlingFirstRun(const CommandContext& context)
{
    return ReadValue(context, names::kSectionSetting, names::kKeyCustomize, L"null") == names::kEditionPartnerGame &&
           common::ReadIniInt(context.configPath, names::kSectionFileDownload, names::kKeyIsFirstBindRun, 0) != 0;
}

void RunBstUninstall(const CommandContext& context, bool vistaOrLater)
{
    const ATL::CStringW path =
        common::CombinePath(context.hostPath, Is64BitWindows() ? names::kBstInstHelperX64 : names::kBstInstHelperX86);
    if (path.IsEmpty() || !::PathFileExistsW(path)) return;
    common::ShellStart(path, names::kBstUninstallSwitch, vistaOrLater ? L"runas" : nullptr, SW_HIDE, nullptr,
                       nullptr);
}

} // namespace maindesk
