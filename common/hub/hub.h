// The hub framework: the frame that every hub object of the product shares.
//
// A hub is an STA, aggregatable COM object with one scripting method `call` and
// one event `Notify`. Writing one:
//
//   class ATL_NO_VTABLE CMyHub
//       : public hub::CHubObject<CMyHub, IMyHub, &IID_IMyHub, &DIID__IMyHubEvents, &LIBID_MyLib, &CLSID_MyHub>
//   {
//   public:
//       static constexpr hub::HubSettings kHubSettings = {...};   // see below
//       BEGIN_COM_MAP(CMyHub)
//           COM_INTERFACE_ENTRY(IMyHub)
//           HUB_COM_MAP_ENTRIES()
//       END_COM_MAP()
//       void InitCommandMap() { m_commands.Clear(); m_commands.Add(L"INIT", &CMyHub::Init); ... }
//       HRESULT Init(const VARIANT& p1, const VARIANT& p2, VARIANT* result);
//   };
//   OBJECT_ENTRY_AUTO(CLSID_MyHub, CMyHub)
//   HUB_DEFINE_DLL_EXPORTS(kMyRegistration)   // a hub::HubRegistration
//
// Settings (hub::HubSettings, one struct per hub) are the only differences the
// frame knows: logger/debug name, window class and title, whether the title is
// given at creation (else the hub calls SetHubTitle later), the answer to an
// unknown word (S_OK or S_FALSE; `result` is never written for it), the hand-back
// message (0 for none) and whether hand-backs are serialised, the answer of
// PreTranslateMessage, and where logging goes.
//
// `call`: a null word gives E_INVALIDARG; the word is copied with its length,
// upper-cased and looked up exactly. Handlers get `const VARIANT&` arguments
// (missing optionals as VT_EMPTY, one VT_BYREF|VT_VARIANT level unwrapped), read
// them with hub::ArgText/ArgInt32/ArgIsText and answer through hub::SetResult.
// Exceptions never leave `call`, PreTranslateMessage or the window procedure:
// bad_alloc gives E_OUTOFMEMORY, anything else E_FAIL and an ERROR line.
//
// Events: Fire_Notify fires on the hub's thread. FireFromAnyThread (FireEvent
// for a plain-text name) works on any thread: on the hub's thread it fires at
// once; elsewhere it deep-copies the event into the shared FIFO and sends the
// hand-back message with wParam 0 and lParam 0, returning once the hub's thread
// has fired it. With serialHandBack the store and the send run under the
// hand-back lock, one hand-back at a time. A hub that is released or has lost its
// window drops the event. Other messages that carry data from workers use a
// hub::HubQueue the same way; no message ever carries an address.
//
// Workers: StartWorker (hub::StartHubWorker) runs a detached thread that holds
// only the std::shared_ptr<hub::HubShared> (window, owner thread, alive flag,
// queues, hand-back lock) and a reference on the module, so the hub may be
// released and the DLL freed while it runs; it fires through
// hub::FireFromAnyThread(shared, ...). The hub's thread never waits for a worker.
//
// PreTranslateMessage(LONG_PTR lMsg, VARIANT* result): the frame turns lMsg into a
// `const MSG*` (hub::MsgFromParam; null answers "not handled") and calls the
// hub's `bool OnPreTranslateMessage(const MSG&)`; the settings decide whether
// the answer is VT_I4 1/0 in `result` or `result` stays untouched.
//
// Window: a message-only window (parent HWND_MESSAGE) made in FinalConstruct and
// destroyed in FinalRelease. The hub's own messages go in BEGIN_HUB_MSG_MAP(...)
// ... END_MSG_MAP(); other processes find it with hub::FindHubWindow(title).
#pragma once

#include "common/hub/hub_args.h"
#include "common/hub/hub_events.h"
#include "common/hub/hub_logging.h"
#include "common/hub/hub_module.h"
#include "common/hub/hub_object.h"
#include "common/hub/hub_queue.h"
#include "common/hub/hub_settings.h"
#include "common/hub/hub_shared.h"
#include "common/hub/hub_window.h"
