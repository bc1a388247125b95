// The per-hub settings of the hub framework: the only ways in which the hubs'
// frames differ. Each hub declares one `static constexpr hub::HubSettings
// kHubSettings` in its class.
#pragma once

#include <windows.h>

namespace hub
{

// What `PreTranslateMessage` answers.
enum class PreTranslate
{
    None,            // the hub has no PreTranslateMessage: E_NOTIMPL
    ResultHandled,   // S_OK, result VT_I4 1 (handled) or 0
    ResultUntouched, // S_OK, result left as the caller passed it
};

// Where the hub's own diagnostics go.
enum class HubLogging
{
    ConfigureInFinalConstruct, // log4cplus, configured from the file next to the module
    LogOnly,                   // log4cplus as the process configured it
    DebugOutput,               // OutputDebugStringW only
};

struct HubSettings
{
    const wchar_t* className;   // "CMaindeskCore": the logger's and debug lines' name
    const wchar_t* windowClass; // private window class of the hub window
    const wchar_t* windowTitle; // the hub window's fixed title
    bool titleAtCreation;       // true: titled when made; false: the hub calls SetHubTitle
    HRESULT unknownCommand;     // answer of `call` for a word not in the table (S_OK or S_FALSE)
    UINT handBackMessage;       // message that carries events from workers; 0: none
    bool serialHandBack;        // one hand-back at a time, store and send under the hand-back lock
    PreTranslate preTranslate;
    HubLogging logging;
};

// Messages of the event hand-back.
constexpr UINT WM_FIRE_NOTIFY = 6075;        // main hub (0x17BB)
constexpr UINT WM_MARSHAL_NOTIFY = 0x807E;   // game library, guest machine and environment hubs

} // namespace hub
