// The objects that a skin's scripts create through `host` (hubs above all):
// creation by library path and class id, event sinks that hand each event to
// the transcript and the script's handler at once, `call`, the per-alias event
// record behind waitEvent, and PreTranslateMessage before each message.
// Everything here runs on the UI thread.
#pragma once

#include <atlbase.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/hub/hub_client.h"

namespace vellum
{

class SkinRun;
class EventSink;

class HostedObjects
{
public:
    explicit HostedObjects(SkinRun& run);
    ~HostedObjects();
    HostedObjects(const HostedObjects&) = delete;
    HostedObjects& operator=(const HostedObjects&) = delete;

    // `library` joined to `root` under common::JoinUnderRoot's rules, the class
    // from its "{...}" text; writes the create record. E_INVALIDARG for a
    // refused name or class text, else common::CoCreateInstanceFromDll's answer.
    HRESULT Create(const std::wstring& library, const std::wstring& clsid, const std::wstring& alias,
                   const std::wstring& root, IDispatch** object);
    // Binds `handler` (may be null) to the object's events; a second advise of
    // one object only replaces the handler.
    HRESULT Advise(IDispatch* object, IDispatch* handler);
    // `call` by name with only the arguments given; writes the call record and
    // puts the result, converted for the script, in `result`. Answers the
    // call's HRESULT; never fails the script.
    HRESULT Call(IDispatch* object, const CComBSTR& word, const std::vector<CComVariant>& args, VARIANT* result);
    // Pumps until `name` comes from `alias` after the alias's previous
    // successful waitEvent, at most `ms`; false after the time.
    bool WaitEvent(const std::wstring& alias, const std::wstring& name, DWORD ms);
    // PreTranslateMessage of every created object that has it, in creation
    // order, until one answers 1: true when the message must not be dispatched.
    bool PreTranslate(const MSG& msg);

    // An event from a sink (see EventSink).
    HRESULT OnEvent(const std::wstring& alias, const DISPPARAMS* params, IDispatch* handler);

    // Unadvises every sink, then releases the objects, the last created first.
    void ReleaseAll();

private:
    struct Entry
    {
        std::wstring alias;
        CComPtr<IDispatch> object;
        DISPID preTranslate = DISPID_UNKNOWN;
        bool created = false;
        hub::HubClient client;
        CComPtr<EventSink> sink;
    };

    Entry* Find(IDispatch* object);
    std::wstring AliasOf(IDispatch* object);

    SkinRun& m_run;
    DWORD m_thread;
    std::vector<std::unique_ptr<Entry>> m_entries;
    // Event names per alias since its last successful waitEvent (oldest first).
    std::map<std::wstring, std::deque<std::wstring>> m_pending;
};

} // namespace vellum
