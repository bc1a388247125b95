// The per-hub settings of the hub framework: the only ways in which the hubs'
// frames differ. Each hub declares one `static constexpr hub::HubSettings
// kHubSettings` in its class and fills it by name, so it reads as a sentence:
//
//   static constexpr hub::HubSettings kHubSettings = {
//       .className = L"CMyHub",
//       .windowClass = L"Deskshell.MyHub",
//       .windowTitle = names::kMyHubWindowTitle,
//       .title = hub::TitleGiven::AtCreation,
//       .unknownCommand = S_FALSE,
//       .handBackMessage = hub::WM_MARSHAL_NOTIFY,
//       .handBack = hub::HandBack::Concurrent,
//       .preTranslate = hub::PreTranslate::None,
//       .logging = hub::HubLogging::ConfigureInFinalConstruct,
//   };
#pragma once

#include <windows.h>

namespace hub
{

// When the hub window gets its fixed title.
enum class TitleGiven
{
    AtCreation, // in FinalConstruct, with the window
    ByTheHub,   // later: the hub calls SetHubTitle (at its INIT, for example)
};

// How hand-backs from workers reach the hub's thread.
enum class HandBack
{
    Concurrent, // each worker sends its own message; the hub's thread serialises them
    OneAtATime, // the store and the send run under the hand-back lock, one hand-back at a time
};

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
    const wchar_t* className = nullptr;   // "CMaindeskCore": the logger's and debug lines' name
    const wchar_t* windowClass = nullptr; // private window class of the hub window
    const wchar_t* windowTitle = nullptr; // the hub window's fixed title
    TitleGiven title = TitleGiven::AtCreation;
    HRESULT unknownCommand = S_OK; // answer of `call` for a word not in the table (S_OK or S_FALSE)
    UINT handBackMessage = 0;      // message that carries events and closures from workers; 0: none
    HandBack handBack = HandBack::Concurrent;
    PreTranslate preTranslate = PreTranslate::None;
    HubLogging logging = HubLogging::LogOnly;
};

// Messages of the event hand-back.
constexpr UINT WM_FIRE_NOTIFY = 6075;      // main hub (0x17BB)
constexpr UINT WM_MARSHAL_NOTIFY = 0x807E; // game library, guest machine and environment hubs

} // namespace hub
