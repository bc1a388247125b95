// The hub framework: the frame that every hub object of the product shares.
// maindesk/ is the example to copy; common/hub/tests/testhub/ plays every
// setting. Include this header only.
//
// A hub is an STA, aggregatable COM object with one scripting method `call` and
// one event `Notify`, living on the thread that created it (the hub's thread).
//
// How to write a hub (folder <hub>/, class CMyHub; the README's "How to add a
// hub" lists the same steps with the build files):
//
// 1. IDL (<hub>/<hub>.idl): a dual interface whose DISPID 1 is
//    `HRESULT call([in] BSTR method, [in, optional] VARIANT param1,
//    [in, optional] VARIANT param2, [out, retval] VARIANT* result)` (DISPID 2
//    `PreTranslateMessage([in] LONG_PTR lMsg, [out, retval] VARIANT* result)`
//    where the hub has one), an event dispinterface whose DISPID 1 is
//    `HRESULT Notify([in] BSTR event, [in, optional] VARIANT param1,
//    [in, optional] VARIANT param2)`, and a coclass with both as defaults.
//
// 2. Settings: `static constexpr hub::HubSettings kHubSettings`, filled by name
//    (common/hub/hub_settings.h): .className, .windowClass, .windowTitle (from
//    common/shared_names.h), .title (hub::TitleGiven::AtCreation or ByTheHub,
//    which then calls SetHubTitle, at INIT for example), .unknownCommand (S_OK
//    or S_FALSE; `result` is never written for it), .handBackMessage
//    (hub::WM_FIRE_NOTIFY, hub::WM_MARSHAL_NOTIFY or 0), .handBack
//    (hub::HandBack::OneAtATime or Concurrent), .preTranslate
//    (hub::PreTranslate::None, ResultHandled or ResultUntouched) and .logging
//    (hub::HubLogging::ConfigureInFinalConstruct, LogOnly or DebugOutput).
//
// 3. Command list (common/hub/hub_commands.h): one X-macro list in the order of
//    the hub's command table, then HUB_COMMAND_LIST in the class, which declares
//    every handler `HRESULT Handler(const VARIANT& param1, const VARIANT& param2,
//    VARIANT* result)` and the InitCommandMap that FinalConstruct calls:
//
//      #define MYHUB_COMMANDS(X)      \
//          X(L"INIT", Init)           \
//          X(L"GETCONFIG", GetConfig)
//
//      class ATL_NO_VTABLE CMyHub
//          : public hub::CHubObject<CMyHub, IMyHub, &IID_IMyHub, &DIID__IMyHubEvents, &LIBID_MyHubLib,
//                                   &CLSID_MyHub>   // , CMyHubState when it has mailboxes
//      {
//      public:
//          static constexpr hub::HubSettings kHubSettings = {...};   // step 2
//          DECLARE_CLASS_LOGGER(CMyHub)
//          DECLARE_NO_REGISTRY()
//          BEGIN_COM_MAP(CMyHub)
//              COM_INTERFACE_ENTRY(IMyHub)
//              HUB_COM_MAP_ENTRIES()
//          END_COM_MAP()
//          HUB_COMMAND_LIST(CMyHub, MYHUB_COMMANDS)
//      };
//
//    and in the library's dllmain.cpp (exports listed in its .def file):
//
//      OBJECT_ENTRY_AUTO(CLSID_MyHub, CMyHub)
//      HUB_DEFINE_DLL_EXPORTS(kMyRegistration)   // a hub::HubRegistration
//
// 4. Handlers: `call` upper-cases the word (copied with its length) and looks it
//    up exactly; a null word gives E_INVALIDARG. Handlers get normalised
//    arguments (a missing optional one is VT_EMPTY, one VT_BYREF|VT_VARIANT level
//    is unwrapped) and answer through hub::SetResult (only when `result` is not
//    null). Read arguments with common/hub/hub_args.h: where the command table
//    says "BSTR", hub::RequireText / hub::OptionalText / hub::RequireInt32,
//    which answer E_INVALIDARG for another type; where it says "any",
//    hub::ArgText / hub::ArgInt32, which convert. A command whose work is not
//    built yet is `HUB_COMMAND_NOT_BUILT(CMyHub, L"GETCONFIG", GetConfig)` at
//    namespace scope: E_NOTIMPL, nothing written, one WARN line
//    "command GETCONFIG is not available in this build".
//
// 5. Threads: `call`, PreTranslateMessage, Fire_Notify and the drains run only
//    on the hub's thread; from another thread they log one ERROR line and `call`,
//    PreTranslateMessage and Fire_Notify answer RPC_E_WRONG_THREAD
//    (HubShared::CheckOwnerThread). Long work runs in StartWorker(fn): a detached
//    thread that holds only the shared state (std::shared_ptr to hub::HubShared
//    or the hub's derived state) and a reference on the module, so the hub may
//    be released and the DLL freed while it runs. A worker reaches the hub's
//    thread in three ways, each with wParam 0 and lParam 0 (a message never
//    carries an address) and each dropped once the hub or its window is gone:
//    - hub::FireFromAnyThread(shared, name, p1, p2) (FireEvent for a plain
//      name): Notify, fired at once on the hub's thread, else deep-copied into
//      the event FIFO and the hand-back message sent; HandBack::OneAtATime
//      sends one hand-back at a time under the hand-back lock.
//    - hub::SendToHub / hub::PostToHub(shared, mailbox, item)
//      (common/hub/hub_mailbox.h): a copy of the item into a
//      hub::HubMailbox<Item> of the hub's derived shared state, drained in order
//      by HUB_MAILBOX_HANDLER(mailbox, OnItem) in BEGIN_HUB_MSG_MAP.
//    - hub::RunOnHubThread(shared, fn): fn runs on the hub's thread (at once
//      there; from a worker the call returns once it ran, S_FALSE when the hub is
//      gone, HRESULT_FROM_WIN32(ERROR_TIMEOUT) when the hub's thread did not take
//      it within hub::HandBackWaitMs()).
//    The hub's thread never waits for a worker.
//
// 6. Exceptions never leave `call`, PreTranslateMessage, the window procedure,
//    a class factory or a closure: one ERROR line "<place>: exception <what>" and
//    ATL::ResultFromCaughtException (E_OUTOFMEMORY for bad_alloc and
//    length_error, the HRESULT of ATL::AtlThrow(hr), else E_FAIL). Code of the
//    hub's own with a COM or export boundary uses common::GuardedCall
//    (common/com_result.h).
//
// 7. PreTranslateMessage(LONG_PTR lMsg, VARIANT* result): the frame turns lMsg
//    into a `const MSG*` (hub::MsgFromParam; null answers "not handled") and calls
//    the hub's `bool OnPreTranslateMessage(const MSG&)`; the settings decide the
//    answer. The hub window is message-only (parent HWND_MESSAGE), made in
//    FinalConstruct and destroyed in FinalRelease; the hub's own messages go in
//    BEGIN_HUB_MSG_MAP(CMyHub) ... END_MSG_MAP(); other processes find it with
//    hub::FindHubWindow(title).
//
// 8. Test hooks: settings that tests change (shorter waits, seams) live in one
//    struct per module read from <MODULE>_TEST_SETTINGS
//    (common/hub/hub_test_settings.h), only inside
//    `#if defined(DESKSHELL_HUB_TEST_HOOKS)`; the shipping build has none.
//
// 9. Tests beside the code (<hub>/tests/): the hub class in-process through its
//    static library, the built DLL through hubhost (platform/hubprobe) or
//    hubprobe.exe, and scripts under cscript.exe (atl/testing/script_host.h).
#pragma once

#include "common/hub/hub_args.h"
#include "common/hub/hub_commands.h"
#include "common/hub/hub_events.h"
#include "common/hub/hub_logging.h"
#include "common/hub/hub_mailbox.h"
#include "common/hub/hub_module.h"
#include "common/hub/hub_object.h"
#include "common/hub/hub_queue.h"
#include "common/hub/hub_settings.h"
#include "common/hub/hub_shared.h"
#include "common/hub/hub_window.h"
