#include "probedesk/environ_mgr.h"

#include <cstdint>
#include <string>
#include <vector>

#include "common/core/cfg_parser.h"
#include "common/ini.h"
#include "common/module_path.h"
#include "common/string_util.h"
#include "probedesk/environ_checks.h"
#include "probedesk/environ_repairs.h"
#include "probedesk/probedesk_settings.h"

#include <FileDownloadManager.h>

using probedesk::CEnvironState;

namespace
{

// CHECKINFO's item: the low 16 bits, read as a signed number, of an integer or
// of a text that is a whole decimal integer; -1 (no item) for anything else.
int ItemNumberOf(const VARIANT& arg)
{
    long long value = 0;
    switch (arg.vt)
    {
    case VT_I1: value = arg.cVal; break;
    case VT_I2: value = arg.iVal; break;
    case VT_I4: value = arg.lVal; break;
    case VT_INT: value = arg.intVal; break;
    case VT_I8: value = arg.llVal; break;
    case VT_UI1: value = arg.bVal; break;
    case VT_UI2: value = arg.uiVal; break;
    case VT_UI4: value = arg.ulVal; break;
    case VT_UINT: value = arg.uintVal; break;
    case VT_UI8: value = static_cast<long long>(arg.ullVal); break;
    case VT_BSTR:
    {
        const std::wstring text(arg.bstrVal ? arg.bstrVal : L"", arg.bstrVal ? ::SysStringLen(arg.bstrVal) : 0);
        const size_t first = text.find_first_not_of(L" \t");
        const size_t last = text.find_last_not_of(L" \t");
        if (first == std::wstring::npos) return -1;
        const std::wstring digits = text.substr(first, last - first + 1);
        size_t at = digits[0] == L'-' || digits[0] == L'+' ? 1 : 0;
        if (at == digits.size() || digits.find_first_not_of(L"0123456789", at) != std::wstring::npos) return -1;
        errno = 0;
        value = std::wcstoll(digits.c_str(), nullptr, 10);
        if (errno == ERANGE) return -1;
        break;
    }
    default:
        return -1;
    }
    return static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFF));
}

// Frees what a CCfgNode accessor allocated with malloc.
struct MallocText
{
    explicit MallocText(wchar_t* text) noexcept : m_text(text) {}
    ~MallocText() { ::free(m_text); }
    MallocText(const MallocText&) = delete;
    MallocText& operator=(const MallocText&) = delete;
    const wchar_t* get() const noexcept { return m_text ? m_text : L""; }

private:
    wchar_t* m_text;
};

} // namespace

HRESULT CEnvironMgr::FinalConstruct()
{
    // The untitled window, the owner thread and the command table.
    const HRESULT hr = HubObject::FinalConstruct();
    probedesk::PrepareHubProcess();
    // Fetchworks' engine lives on the thread of its first call: this UI thread,
    // whichever hub of the process comes first.
    CFileDownloadManager::GetDownloadTempPath();
    return hr;
}

void CEnvironMgr::FinalRelease()
{
    // No report may reach the receiver once the state may go: every download the
    // hub started is cancelled before it lets go of its state.
    for (const std::wstring& url : HubState().Close())
        CFileDownloadManager::CancelDownloadFile(ATL::CStringA(url.c_str()));
    HubObject::FinalRelease();
}

void CEnvironMgr::LoadConfig()
{
    probedesk::EnvironConfig config = Config();
    if (config.moduleDir.IsEmpty())
    {
        config.moduleDir = probedesk::ModuleFolder();
        probedesk::SetRunLibDirOnce(config.moduleDir);
    }
    config.configPath = config.moduleDir + names::kConfigIniName;
    config.localConfigPath = config.moduleDir + names::kLocalConfigIni;
    config.androidPropPath = config.moduleDir + names::kAndroidPropIni;
    maindesk::CommandContext context;
    context.configPath = config.configPath;
    config.mgrType = maindesk::GetMgrType(context);
    config.express = maindesk::GetExpressType(context);
    HubState().SetConfig(config);
}

maindesk::CommandContext CEnvironMgr::Context() const
{
    const probedesk::EnvironConfig config = Config();
    maindesk::CommandContext context;
    context.hostPath = HubState().HostPath();
    context.configPath = config.configPath;
    context.commandLine = ::GetCommandLineW();
    context.engineType = config.mgrType;
    context.expressType = config.express;
    context.logClass = kHubSettings.className;
    return context;
}

void CEnvironMgr::ParseCmdline(const ATL::CStringW& commandLine)
{
    std::vector<ATL::CStringW> args;
    if (!SplitCommandLine(commandLine, args)) return;
    bool hidden = false;
    bool onlyNormal = false;
    for (const ATL::CStringW& arg : args)
    {
        hidden = hidden || arg == names::kEnvironmentHiddenSwitch;
        onlyNormal = onlyNormal || arg == names::kEnvironmentOnlyNormalSwitch;
    }
    FireEvent(L"ShowWindow", CComVariant(hidden ? 0 : 1));
    FireEvent(L"ShowOnlyNormal", CComVariant(onlyNormal ? 1 : 0));
}

HRESULT CEnvironMgr::Init(const VARIANT&, const VARIANT&, VARIANT*)
{
    LoadConfig();
    SetHubTitle();
    ParseCmdline(::GetCommandLineW());
    return S_OK;
}

HRESULT CEnvironMgr::CheckInfo(const VARIANT& param1, const VARIANT&, VARIANT*)
{
    const int item = ItemNumberOf(param1);
    HubState().checkItem = item;
    const HRESULT hr = StartWorker([item](CEnvironState& state) { probedesk::CheckWorker(state, item); });
    if (FAILED(hr)) HubState().Log(hub::LogLevel::Error, L"CheckInfo", L"no check worker");
    return S_OK;
}

HRESULT CEnvironMgr::CheckRepair(const VARIANT& param1, const VARIANT&, VARIANT*)
{
    if (param1.vt != VT_I4) return E_INVALIDARG;
    probedesk::StartRepair(HubState(), param1.lVal, L"CHECKREPAIRE");
    return S_OK;
}

HRESULT CEnvironMgr::OnVboxInited(const VARIANT&, const VARIANT&, VARIANT*)
{
    ::SetEvent(probedesk::VmInitedEvent());
    return S_OK;
}

HRESULT CEnvironMgr::SaveCheckResult(const VARIANT& param1, const VARIANT& param2, VARIANT*)
{
    // A text that would add lines to the file writes nothing; the command does
    // not report a write result.
    common::WriteIniString(names::kSectionCheckResult, hub::ArgText(param1), hub::ArgText(param2),
                           Config().localConfigPath);
    return S_OK;
}

HRESULT CEnvironMgr::ReadCheckResult(const VARIANT&, const VARIANT&, VARIANT*)
{
    const ATL::CStringW path = Config().localConfigPath;
    if (path.IsEmpty()) return S_OK;
    CCfgNode root;
    root.LoadFile(path, kCfgIniLike);
    CCfgNode* section = root.GetChild(ATL::CStringA(names::kSectionCheckResult).GetString());
    for (int i = 0;; ++i)
    {
        CCfgNode* key = section->GetChildAt(i);
        if (key == CCfgNode::Missing()) break;
        const MallocText name(key->GetStringW());
        const MallocText value(key->GetTextW());
        FireEvent(L"CheckInfoOKNoDelay", CComVariant(name.get()), CComVariant(value.get()));
    }
    return S_OK;
}

HRESULT CEnvironMgr::GetConfig(const VARIANT& param1, const VARIANT& param2, VARIANT* result)
{
    return maindesk::GetConfig(Context(), names::kSectionSetting, param1, param2, result);
}

HRESULT CEnvironMgr::IsWow64Cmd(const VARIANT& param1, const VARIANT& param2, VARIANT* result)
{
    return maindesk::IsWow64Cmd(Context(), param1, param2, result);
}

HRESULT CEnvironMgr::SetConfig(const VARIANT& param1, const VARIANT& param2, VARIANT* result)
{
    return maindesk::SetConfig(Context(), param1, param2, result);
}

HRESULT CEnvironMgr::RestartDeskshell(const VARIANT& param1, const VARIANT& param2, VARIANT* result)
{
    return maindesk::RestartDeskshell(Context(), param1, param2, result);
}

HRESULT CEnvironMgr::GetCurModule(const VARIANT& param1, const VARIANT& param2, VARIANT* result)
{
    return maindesk::GetCurModule(Context(), param1, param2, result);
}

HRESULT CEnvironMgr::GetExpModule(const VARIANT& param1, const VARIANT& param2, VARIANT* result)
{
    return maindesk::GetExpModule(Context(), param1, param2, result);
}

LRESULT CEnvironMgr::OnCopyData(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    // Exactly cbData / 2 characters; no terminator is looked for.
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (!data || data->dwData != 0) return 0;
    const int length = static_cast<int>(data->cbData / sizeof(wchar_t));
    if (length > 0 && !data->lpData) return 0;
    ParseCmdline(ATL::CStringW(static_cast<const wchar_t*>(data->lpData), length));
    return 0;
}

LRESULT CEnvironMgr::OnActivateMainWnd(UINT, WPARAM, LPARAM, BOOL&)
{
    FireEvent(L"ShowWindow", CComVariant(1));
    return 0;
}
