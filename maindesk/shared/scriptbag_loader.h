// The Scriptbag library (scriptbag.dll) as the hubs use it without the
// registry: script objects for the UI's events, the process-wide DataCenter
// bag, and reading or writing one member of any scriptable object.
//
// Threads: the loader serves the hub's (UI) thread; the first load is made
// once under a lock, so a stray caller on another thread finds it complete.
#pragma once

#include <windows.h>

#include <atlbase.h>
#include <dispex.h>

#include <functional>
#include <mutex>

namespace maindesk
{

// An error the user must see: a message box (error icon, no owner). In the
// test build the box is never shown: the setting messageBoxLog writes it as a
// line to a file, and without it it becomes one ERROR line.
void ShowErrorBox(const wchar_t* text, const wchar_t* caption);

#if defined(DESKSHELL_HUB_TEST_HOOKS)
// Where ShowErrorBox goes instead (null: the ERROR line). Answers the previous one.
using ErrorBoxSink = std::function<void(const wchar_t* text, const wchar_t* caption)>;
ErrorBoxSink SetErrorBoxForTest(ErrorBoxSink sink);
#endif

class CScriptbagLoader
{
public:
    // The one loader of this module.
    static CScriptbagLoader& Instance();

    // A new object of class `clsid` (the Scriptbag object or DataCenter class)
    // asked for IDispatchEx, loading the library at the first call. *out is null
    // on failure, which the user was shown.
    HRESULT CreateInstance(REFCLSID clsid, IDispatchEx** out);
    // The process-wide DataCenter bag, created at the first call and kept;
    // null when it cannot be made.
    CComPtr<IDispatchEx> DataCenter();

    // A hub that uses script objects counts itself in from FinalConstruct and
    // out from FinalRelease. When the last one leaves, the cached class factory
    // and the DataCenter reference go; the library (and the script engine's
    // library held with it) is freed only when it answers that it can be, since
    // scripts may still hold its objects. Nothing of this runs at process exit.
    void AddHub();
    void ReleaseHub();

    // The module loaded now (null when none); for tests.
    HMODULE Module() const noexcept { return m_module; }

private:
    CScriptbagLoader() = default;
    bool LoadLocked();
    void TearDownLocked();

    std::recursive_mutex m_lock;
    HMODULE m_module = nullptr;
    HMODULE m_jscript = nullptr; // a use of jscript.dll while ours is loaded
    CComPtr<IClassFactory> m_bagFactory;
    CComPtr<IDispatchEx> m_dataCenter;
    int m_hubs = 0;
};

// A new Scriptbag script object (null on failure).
HRESULT CreateScriptbagObject(IDispatchEx** out);
// CScriptbagLoader::Instance().DataCenter().
CComPtr<IDispatchEx> GetDataCenter();

// One member of a scriptable object as GetMemberAt found it.
struct CDispMember
{
    CComVariant value;         // empty when it could not be read
    CComPtr<IDispatch> owner;  // the object, held
    DISPID id = DISPID_UNKNOWN;
    CComBSTR name;             // the name used to find it; null for a direct id
};

// Reads the member `id` of `object`: a Scriptbag object is read by the id
// itself; any other object by name: a negative id through the name DataCenter
// gives it, an index by its decimal text. A null object gives an empty record.
CDispMember GetMemberAt(IDispatch* object, DISPID id);

// Writes the member, found as GetMemberAt finds it (a name is created when
// missing). VT_EMPTY deletes the member instead. Objects, interfaces, arrays
// and references are put by reference first, then by value when that fails.
// E_INVALIDARG for a null object, E_POINTER for a null value, else the
// object's answer.
HRESULT SetMemberAt(IDispatch* object, DISPID id, const VARIANT* value);

// Writes the member called `name` (created when missing) as SetMemberAt puts a
// value. E_INVALIDARG for a null object.
HRESULT PutNamedMember(IDispatch* object, BSTR name, const VARIANT& value);

} // namespace maindesk
