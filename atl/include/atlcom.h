// COM server pieces of the ATL subset: object roots, CComObject, class factory,
// object map and DLL entry points, IDispatchImpl over the module's own type
// library, and connection points with a firing helper.
#pragma once

#include <atlbase.h>
#include <olectl.h>
#include <ocidl.h>

#include <vector>

// Per-user type library registration (Vista and later); exported by oleaut32 but
// not declared by the MinGW headers.
extern "C" {
HRESULT WINAPI RegisterTypeLibForUser(ITypeLib* ptlib, OLECHAR* szFullPath, OLECHAR* szHelpDir);
HRESULT WINAPI UnRegisterTypeLibForUser(REFGUID libID, WORD wMajorVerNum, WORD wMinorVerNum, LCID lcid,
                                        SYSKIND syskind);
}

namespace ATL
{

// ---------------------------------------------------------------------------
// Object root.

template <class ThreadModel>
class CComObjectRootEx
{
public:
    typedef ThreadModel _ThreadModel;
    typedef typename ThreadModel::AutoCriticalSection _CritSec;

    CComObjectRootEx() noexcept : m_dwRef(0) {}

    ULONG InternalAddRef() noexcept { return ThreadModel::Increment(&m_dwRef); }
    ULONG InternalRelease() noexcept { return ThreadModel::Decrement(&m_dwRef); }
    void Lock() noexcept { m_critsec.Lock(); }
    void Unlock() noexcept { m_critsec.Unlock(); }

    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}
    void InternalFinalConstructAddRef() noexcept {}
    void InternalFinalConstructRelease() noexcept {}

    // The controlling unknown of an aggregated object (CComContainedObject).
    ULONG OuterAddRef() noexcept { return m_pOuterUnknown->AddRef(); }
    ULONG OuterRelease() noexcept { return m_pOuterUnknown->Release(); }
    HRESULT OuterQueryInterface(REFIID iid, void** ppvObject) noexcept
    {
        return m_pOuterUnknown->QueryInterface(iid, ppvObject);
    }

    LONG m_dwRef;
    IUnknown* m_pOuterUnknown = nullptr;

private:
    _CritSec m_critsec;
};

typedef CComObjectRootEx<CComObjectThreadModel> CComObjectRoot;

namespace detail
{
// Makes an object with make(), runs FinalConstruct with a reference held and
// deletes the object again when that fails. The object starts at a count of 0.
template <class Obj, class Make>
HRESULT CreateAndConstruct(Obj** pp, Make make) noexcept
{
    if (!pp) return E_POINTER;
    *pp = nullptr;
    HRESULT hr = E_OUTOFMEMORY;
    Obj* p = nullptr;
    try
    {
        p = make();
        p->m_dwRef = 1; // keeps the object alive through FinalConstruct
        p->InternalFinalConstructAddRef();
        hr = p->FinalConstruct();
        p->InternalFinalConstructRelease();
        p->m_dwRef = 0;
    }
    catch (...)
    {
        hr = ResultFromCaughtException();
    }
    if (FAILED(hr) && p)
    {
        delete p;
        p = nullptr;
    }
    *pp = p;
    return hr;
}
} // namespace detail

// ---------------------------------------------------------------------------
// The outermost object: reference count, module lock and FinalConstruct.

template <class Base>
class CComObject final : public Base
{
public:
    typedef Base _BaseClass;

    CComObject(void* = nullptr) noexcept { AtlModule().Lock(); }
    ~CComObject()
    {
        this->m_dwRef = -(LONG_MAX / 2);
        this->FinalRelease();
        AtlModule().Unlock();
    }

    STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
    STDMETHOD_(ULONG, Release)() override
    {
        ULONG l = this->InternalRelease();
        if (l == 0) delete this;
        return l;
    }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppvObject) override
    {
        return this->_InternalQueryInterface(iid, ppvObject);
    }

    // Creates the object with a reference count of 0; FinalConstruct has run.
    static HRESULT WINAPI CreateInstance(CComObject<Base>** pp) noexcept
    {
        return detail::CreateAndConstruct(pp, [] { return new CComObject<Base>(); });
    }
};

// The inner object of an aggregate: every IUnknown call goes to the outer
// (controlling) unknown, so the outer object's identity and count hold.
template <class Base>
class CComContainedObject : public Base
{
public:
    typedef Base _BaseClass;

    explicit CComContainedObject(void* pv) noexcept { this->m_pOuterUnknown = static_cast<IUnknown*>(pv); }

    STDMETHOD_(ULONG, AddRef)() override { return this->OuterAddRef(); }
    STDMETHOD_(ULONG, Release)() override { return this->OuterRelease(); }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppvObject) override
    {
        return this->OuterQueryInterface(iid, ppvObject);
    }
    IUnknown* GetControllingUnknown() noexcept { return this->m_pOuterUnknown; }
};

// The aggregated object as its outer sees it: a non-delegating IUnknown that owns
// the contained object, keeps the module locked and runs FinalConstruct and
// FinalRelease like CComObject.
template <class contained>
class CComAggObject final : public IUnknown
{
public:
    explicit CComAggObject(void* pv) : m_contained(pv) { AtlModule().Lock(); }
    ~CComAggObject()
    {
        m_dwRef = -(LONG_MAX / 2);
        m_contained.FinalRelease();
        AtlModule().Unlock();
    }
    CComAggObject(const CComAggObject&) = delete;
    CComAggObject& operator=(const CComAggObject&) = delete;

    STDMETHOD_(ULONG, AddRef)() override { return contained::_ThreadModel::Increment(&m_dwRef); }
    STDMETHOD_(ULONG, Release)() override
    {
        ULONG l = contained::_ThreadModel::Decrement(&m_dwRef);
        if (l == 0) delete this;
        return l;
    }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppvObject) override
    {
        if (!ppvObject) return E_POINTER;
        if (InlineIsEqualGUID(iid, IID_IUnknown))
        {
            *ppvObject = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return m_contained._InternalQueryInterface(iid, ppvObject);
    }

    // Creates the aggregate for `outer` with a reference count of 0.
    static HRESULT WINAPI CreateInstance(IUnknown* outer, CComAggObject<contained>** pp) noexcept
    {
        return detail::CreateAndConstruct(pp, [outer] { return new CComAggObject<contained>(outer); });
    }
    void InternalFinalConstructAddRef() noexcept { m_contained.InternalFinalConstructAddRef(); }
    HRESULT FinalConstruct() { return m_contained.FinalConstruct(); }
    void InternalFinalConstructRelease() noexcept { m_contained.InternalFinalConstructRelease(); }

    LONG m_dwRef = 0;
    CComContainedObject<contained> m_contained;
};

// Creates a CComObject<T> and queries it for riid; refuses aggregation
// (DECLARE_NOT_AGGREGATABLE).
template <class T>
class CComCreator
{
public:
    static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, void** ppv) noexcept
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (pv != nullptr) return CLASS_E_NOAGGREGATION;
        CComObject<T>* p = nullptr;
        HRESULT hr = CComObject<T>::CreateInstance(&p);
        if (SUCCEEDED(hr))
        {
            p->AddRef();
            hr = p->QueryInterface(riid, ppv);
            p->Release();
        }
        return hr;
    }
};

// Creates a CComObject<T>, or a CComAggObject<T> when an outer unknown is given
// (DECLARE_AGGREGATABLE). An aggregate may only be asked for IUnknown.
template <class T>
class CComAggCreator
{
public:
    static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, void** ppv) noexcept
    {
        if (!pv) return CComCreator<T>::CreateInstance(nullptr, riid, ppv);
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (!InlineIsEqualGUID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
        CComAggObject<T>* p = nullptr;
        HRESULT hr = CComAggObject<T>::CreateInstance(static_cast<IUnknown*>(pv), &p);
        if (SUCCEEDED(hr))
        {
            p->AddRef();
            hr = p->QueryInterface(riid, ppv);
            p->Release();
        }
        return hr;
    }
};

#define DECLARE_AGGREGATABLE(x) typedef ::ATL::CComAggCreator<x> _CreatorClass;
#define DECLARE_NOT_AGGREGATABLE(x) typedef ::ATL::CComCreator<x> _CreatorClass;

typedef HRESULT(WINAPI* _ATL_CREATORFUNC)(void* pv, REFIID riid, void** ppv);

// ---------------------------------------------------------------------------
// Class factory.

// What every class factory shares: its own reference count, the module lock
// it holds while it lives, and LockServer.
class ATL_NO_VTABLE CComClassFactoryRoot : public IClassFactory
{
public:
    CComClassFactoryRoot() noexcept { AtlModule().Lock(); }
    virtual ~CComClassFactoryRoot() { AtlModule().Unlock(); }
    CComClassFactoryRoot(const CComClassFactoryRoot&) = delete;
    CComClassFactoryRoot& operator=(const CComClassFactoryRoot&) = delete;

    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (InlineIsEqualGUID(iid, IID_IUnknown) || InlineIsEqualGUID(iid, IID_IClassFactory))
        {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(::InterlockedIncrement(&m_ref)); }
    STDMETHOD_(ULONG, Release)() override
    {
        ULONG l = static_cast<ULONG>(::InterlockedDecrement(&m_ref));
        if (l == 0) delete this;
        return l;
    }
    STDMETHOD(LockServer)(BOOL fLock) override
    {
        if (fLock)
            AtlModule().Lock();
        else
            AtlModule().Unlock();
        return S_OK;
    }

protected:
    // Hands a new factory (or null when it could not be made) out as riid.
    static HRESULT HandOut(CComClassFactoryRoot* p, REFIID riid, void** ppv) noexcept
    {
        if (!p) return E_OUTOFMEMORY;
        p->AddRef();
        HRESULT hr = p->QueryInterface(riid, ppv);
        p->Release();
        return hr;
    }

private:
    volatile LONG m_ref = 0;
};

class CComClassFactory final : public CComClassFactoryRoot
{
public:
    explicit CComClassFactory(_ATL_CREATORFUNC pfn) noexcept : m_pfnCreateInstance(pfn) {}

    STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObj) override
    {
        return m_pfnCreateInstance(pUnkOuter, riid, ppvObj);
    }

    static HRESULT WINAPI CreateFor(_ATL_CREATORFUNC pfn, REFIID riid, void** ppv) noexcept
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        return HandOut(new (std::nothrow) CComClassFactory(pfn), riid, ppv);
    }

private:
    _ATL_CREATORFUNC m_pfnCreateInstance;
};

// ---------------------------------------------------------------------------
// Co-class: its class id, creator and registration data.

#define THREADFLAGS_APARTMENT 0x1
#define THREADFLAGS_BOTH 0x2

// Co-classes are aggregatable unless they say DECLARE_NOT_AGGREGATABLE, as in ATL.
template <class T, const CLSID* pclsid = &CLSID_NULL>
class CComCoClass
{
public:
    DECLARE_AGGREGATABLE(T)
    static const CLSID& WINAPI GetObjectCLSID() noexcept { return *pclsid; }
    static const wchar_t* _GetProgId() noexcept { return nullptr; }
    static const wchar_t* _GetVersionIndependentProgId() noexcept { return nullptr; }
    static const wchar_t* _GetDescription() noexcept { return nullptr; }
    static const _ATL_CONTROL_REGISTRY* _GetControlRegistry() noexcept { return nullptr; }

    // The class object handed out by DllGetClassObject: a new CComClassFactory
    // unless the class declares another (DECLARE_CLASSFACTORY_SINGLETON).
    static HRESULT WINAPI _CreateClassObject(REFIID riid, void** ppv) noexcept
    {
        return CComClassFactory::CreateFor(&T::_CreatorClass::CreateInstance, riid, ppv);
    }

    template <class Q>
    static HRESULT CreateInstance(Q** pp) noexcept
    {
        return T::_CreatorClass::CreateInstance(nullptr, __uuidof(Q), reinterpret_cast<void**>(pp));
    }
};

// Registration data for DllRegisterServer: ProgID, version-independent ProgID
// (may be null) and description. Resource scripts are not kept by this subset.
#define DECLARE_REGISTRY(class, pid, vpid, desc, flags)                                  \
    static const wchar_t* _GetProgId() noexcept { return pid; }                         \
    static const wchar_t* _GetVersionIndependentProgId() noexcept { return vpid; }      \
    static const wchar_t* _GetDescription() noexcept { return desc; }
#define DECLARE_NO_REGISTRY()                                                             \
    static const wchar_t* _GetProgId() noexcept { return nullptr; }                     \
    static const wchar_t* _GetVersionIndependentProgId() noexcept { return nullptr; }   \
    static const wchar_t* _GetDescription() noexcept { return nullptr; }

// ---------------------------------------------------------------------------
// Singleton objects: one object per process whose references are module locks,
// so DllCanUnloadNow counts only the references handed out.

template <class Base>
class CComObjectGlobal final : public Base
{
public:
    typedef Base _BaseClass;

    CComObjectGlobal(void* = nullptr) : m_hResFinalConstruct(S_OK) { m_hResFinalConstruct = this->FinalConstruct(); }
    ~CComObjectGlobal() { this->FinalRelease(); }

    STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(AtlModule().Lock()); }
    STDMETHOD_(ULONG, Release)() override { return static_cast<ULONG>(AtlModule().Unlock()); }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppvObject) override
    {
        return this->_InternalQueryInterface(iid, ppvObject);
    }

    HRESULT m_hResFinalConstruct;
};

// Class factory whose every CreateInstance answers the same T, created on the
// first request. The object lives until the module's Term() (FreeLibrary while
// the process goes on); at process exit it is left alone, since what it holds
// may belong to modules that are already gone.
template <class T>
class CComClassFactorySingleton final : public CComClassFactoryRoot
{
public:
    STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObj) override
    {
        if (!ppvObj) return E_POINTER;
        *ppvObj = nullptr;
        if (pUnkOuter) return CLASS_E_NOAGGREGATION;
        CComObjectGlobal<T>* obj = nullptr;
        HRESULT hr = GetInstance(&obj);
        if (FAILED(hr)) return hr;
        return obj->QueryInterface(riid, ppvObj);
    }

    static HRESULT WINAPI CreateFor(REFIID riid, void** ppv) noexcept
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        return HandOut(new (std::nothrow) CComClassFactorySingleton<T>(), riid, ppv);
    }

private:
    struct State
    {
        CComAutoCriticalSection cs;
        CComObjectGlobal<T>* obj = nullptr;
    };
    static State& GetState() noexcept
    {
        static State state;
        return state;
    }

    static HRESULT GetInstance(CComObjectGlobal<T>** pp) noexcept
    {
        State& state = GetState();
        CComCritSecLock<CComAutoCriticalSection> lock(state.cs);
        if (!state.obj)
        {
            CComObjectGlobal<T>* p = nullptr;
            HRESULT hr = S_OK;
            try
            {
                p = new CComObjectGlobal<T>();
                hr = p->m_hResFinalConstruct;
            }
            catch (...)
            {
                hr = ResultFromCaughtException();
            }
            if (SUCCEEDED(hr)) hr = AtlModule().AddTermFunc(&Term, 0);
            if (FAILED(hr))
            {
                delete p;
                return hr;
            }
            state.obj = p;
        }
        *pp = state.obj;
        return S_OK;
    }

    static void __stdcall Term(DWORD_PTR) noexcept
    {
        State& state = GetState();
        CComObjectGlobal<T>* p = nullptr;
        {
            CComCritSecLock<CComAutoCriticalSection> lock(state.cs);
            p = state.obj;
            state.obj = nullptr;
        }
        delete p; // outside the lock: what it holds may call out
    }
};

// Makes DllGetClassObject hand out a CComClassFactorySingleton for this class.
#define DECLARE_CLASSFACTORY_SINGLETON(obj)                                             \
    static HRESULT WINAPI _CreateClassObject(REFIID riid, void** ppv) noexcept          \
    {                                                                                   \
        return ::ATL::CComClassFactorySingleton<obj>::CreateFor(riid, ppv);             \
    }

template <class T>
struct CAtlObjectEntry
{
    explicit CAtlObjectEntry(const CLSID* pclsid) noexcept
    {
        m_entry.pclsid = pclsid;
        m_entry.pfnCreateClassObject = &CreateClassObject;
        m_entry.pfnProgId = &T::_GetProgId;
        m_entry.pfnDescription = &T::_GetDescription;
        m_entry.pNext = nullptr;
        m_entry.pfnVersionIndependentProgId = &T::_GetVersionIndependentProgId;
        m_entry.pfnControlRegistry = &T::_GetControlRegistry;
        AtlModule().AddObjectEntry(&m_entry);
    }
    static HRESULT WINAPI CreateClassObject(REFCLSID, REFIID riid, void** ppv) noexcept
    {
        return T::_CreateClassObject(riid, ppv);
    }
    _ATL_OBJMAP_ENTRY m_entry;
};

#define ATL_CAT2_(a, b) a##b
#define ATL_CAT_(a, b) ATL_CAT2_(a, b)
#define OBJECT_ENTRY_AUTO(clsid, class) \
    static ::ATL::CAtlObjectEntry<class> ATL_CAT_(__objEntry_, __LINE__)(&clsid);

// ---------------------------------------------------------------------------
// Module-level helpers behind the standard server exports.

inline HRESULT AtlDllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) noexcept
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    for (_ATL_OBJMAP_ENTRY* e = AtlModule().GetObjectMap(); e; e = e->pNext)
    {
        if (InlineIsEqualGUID(rclsid, *e->pclsid)) return e->pfnCreateClassObject(rclsid, riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

inline HRESULT AtlDllCanUnloadNow() noexcept
{
    return AtlModule().GetLockCount() == 0 ? S_OK : S_FALSE;
}

inline bool AtlGetModulePath(wchar_t (&path)[MAX_PATH]) noexcept
{
    DWORD n = ::GetModuleFileNameW(AtlGetThisModule(), path, MAX_PATH);
    return n > 0 && n < MAX_PATH;
}

namespace detail
{
inline LONG SetKeyValue(HKEY root, const wchar_t* subkey, const wchar_t* name, const wchar_t* value) noexcept
{
    HKEY key = nullptr;
    LONG rc = ::RegCreateKeyExW(root, subkey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    if (value)
        rc = ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                              static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
    return rc;
}

// The library id of the type library embedded in this module, as text; false
// for a server without one.
inline bool GetModuleLibId(wchar_t (&libid)[64]) noexcept
{
    libid[0] = 0;
    wchar_t path[MAX_PATH];
    if (!AtlGetModulePath(path)) return false;
    ITypeLib* tl = nullptr;
    if (FAILED(::LoadTypeLibEx(path, REGKIND_NONE, &tl))) return false;
    TLIBATTR* attr = nullptr;
    bool ok = SUCCEEDED(tl->GetLibAttr(&attr));
    if (ok)
    {
        ok = ::StringFromGUID2(attr->guid, libid, 64) != 0;
        tl->ReleaseTLibAttr(attr);
    }
    tl->Release();
    return ok;
}

inline void RemoveObjectKeys(HKEY classes, const _ATL_OBJMAP_ENTRY* e) noexcept
{
    wchar_t clsid[64];
    if (!::StringFromGUID2(*e->pclsid, clsid, 64)) return;
    wchar_t key[128];
    swprintf(key, 128, L"CLSID\\%ls", clsid);
    ::RegDeleteTreeW(classes, key);
    ::RegDeleteTreeW(classes, e->pfnProgId());
    const wchar_t* vpid = e->pfnVersionIndependentProgId ? e->pfnVersionIndependentProgId() : nullptr;
    if (vpid && *vpid) ::RegDeleteTreeW(classes, vpid);
}

// The keys that make a class a control for containers and tool boxes:
// Control, MiscStatus (default "0", and the status for DVASPECT_CONTENT
// under "1"), ToolboxBitmap32 ("<server path>, <resource id>") and Version.
inline LONG WriteControlKeys(HKEY classes, const wchar_t* classKey, const _ATL_CONTROL_REGISTRY* control,
                             const wchar_t* path) noexcept
{
    wchar_t sub[192];
    wchar_t value[MAX_PATH + 16];
    swprintf(sub, 192, L"%ls\\Control", classKey);
    LONG rc = SetKeyValue(classes, sub, nullptr, nullptr);
    swprintf(sub, 192, L"%ls\\MiscStatus", classKey);
    if (rc == ERROR_SUCCESS) rc = SetKeyValue(classes, sub, nullptr, L"0");
    swprintf(sub, 192, L"%ls\\MiscStatus\\1", classKey);
    swprintf(value, MAX_PATH + 16, L"%lu", static_cast<unsigned long>(control->miscStatus));
    if (rc == ERROR_SUCCESS) rc = SetKeyValue(classes, sub, nullptr, value);
    swprintf(sub, 192, L"%ls\\ToolboxBitmap32", classKey);
    swprintf(value, MAX_PATH + 16, L"%ls, %u", path, control->toolboxBitmapId);
    if (rc == ERROR_SUCCESS) rc = SetKeyValue(classes, sub, nullptr, value);
    swprintf(sub, 192, L"%ls\\Version", classKey);
    if (rc == ERROR_SUCCESS) rc = SetKeyValue(classes, sub, nullptr, control->version ? control->version : L"1.0");
    return rc;
}

// The class keys of one object: CLSID\{clsid} with its description, server
// path and threading model, ProgIDs, Programmable and TypeLib when the module
// has a type library, AppID when the module names one.
inline LONG WriteObjectKeys(HKEY classes, const _ATL_OBJMAP_ENTRY* e, const wchar_t* path, const wchar_t* libid,
                            const wchar_t* appid) noexcept
{
    const wchar_t* progId = e->pfnProgId();
    const wchar_t* vpid = e->pfnVersionIndependentProgId ? e->pfnVersionIndependentProgId() : nullptr;
    if (vpid && (!*vpid || wcscmp(vpid, progId) == 0)) vpid = nullptr;
    const wchar_t* desc = e->pfnDescription() ? e->pfnDescription() : progId;
    wchar_t clsid[64];
    if (!::StringFromGUID2(*e->pclsid, clsid, 64)) return ERROR_INVALID_DATA;
    wchar_t key[128];
    swprintf(key, 128, L"CLSID\\%ls", clsid);
    wchar_t sub[192];

    LONG rc = SetKeyValue(classes, key, nullptr, desc);
    if (rc == ERROR_SUCCESS && appid) rc = SetKeyValue(classes, key, L"AppID", appid);
    swprintf(sub, 192, L"%ls\\InprocServer32", key);
    if (rc == ERROR_SUCCESS) rc = SetKeyValue(classes, sub, nullptr, path);
    if (rc == ERROR_SUCCESS) rc = SetKeyValue(classes, sub, L"ThreadingModel", L"Apartment");
    swprintf(sub, 192, L"%ls\\ProgID", key);
    if (rc == ERROR_SUCCESS) rc = SetKeyValue(classes, sub, nullptr, progId);
    if (vpid)
    {
        swprintf(sub, 192, L"%ls\\VersionIndependentProgID", key);
        if (rc == ERROR_SUCCESS) rc = SetKeyValue(classes, sub, nullptr, vpid);
    }
    if (*libid)
    {
        swprintf(sub, 192, L"%ls\\Programmable", key);
        if (rc == ERROR_SUCCESS) rc = SetKeyValue(classes, sub, nullptr, nullptr);
        swprintf(sub, 192, L"%ls\\TypeLib", key);
        if (rc == ERROR_SUCCESS) rc = SetKeyValue(classes, sub, nullptr, libid);
    }
    const _ATL_CONTROL_REGISTRY* control = e->pfnControlRegistry ? e->pfnControlRegistry() : nullptr;
    if (control && rc == ERROR_SUCCESS) rc = WriteControlKeys(classes, key, control, path);
    if (rc == ERROR_SUCCESS) rc = SetKeyValue(classes, progId, nullptr, desc);
    swprintf(sub, 192, L"%ls\\CLSID", progId);
    if (rc == ERROR_SUCCESS) rc = SetKeyValue(classes, sub, nullptr, clsid);
    if (vpid)
    {
        if (rc == ERROR_SUCCESS) rc = SetKeyValue(classes, vpid, nullptr, desc);
        swprintf(sub, 192, L"%ls\\CLSID", vpid);
        if (rc == ERROR_SUCCESS) rc = SetKeyValue(classes, sub, nullptr, clsid);
        swprintf(sub, 192, L"%ls\\CurVer", vpid);
        if (rc == ERROR_SUCCESS) rc = SetKeyValue(classes, sub, nullptr, progId);
    }
    return rc;
}

// Writes or removes the class keys of every object under `classes`, and the
// module's AppID key. A failed write removes what was written.
inline HRESULT RegisterObjects(HKEY classes, bool reg, const wchar_t* libid) noexcept
{
    wchar_t path[MAX_PATH];
    if (!AtlGetModulePath(path)) return E_FAIL;
    wchar_t appid[64] = L"";
    if (AtlModule().GetAppId() && !::StringFromGUID2(*AtlModule().GetAppId(), appid, 64)) return E_FAIL;
    wchar_t appKey[80];
    swprintf(appKey, 80, L"AppID\\%ls", appid);
    const wchar_t* alias = *appid ? AtlModule().GetAppAlias() : nullptr;
    wchar_t aliasKey[MAX_PATH + 8] = L"";
    if (alias && *alias)
    {
        if (wcslen(alias) >= MAX_PATH || wcschr(alias, L'\\')) return E_INVALIDARG;
        swprintf(aliasKey, MAX_PATH + 8, L"AppID\\%ls", alias);
    }

    LONG rc = ERROR_SUCCESS;
    if (reg)
    {
        if (*appid)
        {
            const wchar_t* name = AtlModule().GetAppName();
            rc = SetKeyValue(classes, appKey, nullptr, name ? name : L"");
            if (rc == ERROR_SUCCESS && *aliasKey) rc = SetKeyValue(classes, aliasKey, L"AppID", appid);
        }
        for (_ATL_OBJMAP_ENTRY* e = AtlModule().GetObjectMap(); e && rc == ERROR_SUCCESS; e = e->pNext)
        {
            if (!e->pfnProgId()) continue; // DECLARE_NO_REGISTRY
            rc = WriteObjectKeys(classes, e, path, libid, *appid ? appid : nullptr);
        }
        if (rc == ERROR_SUCCESS) return S_OK;
    }
    for (_ATL_OBJMAP_ENTRY* e = AtlModule().GetObjectMap(); e; e = e->pNext)
    {
        if (e->pfnProgId()) RemoveObjectKeys(classes, e);
    }
    if (*appid) ::RegDeleteTreeW(classes, appKey);
    if (*aliasKey) ::RegDeleteTreeW(classes, aliasKey);
    return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
}

inline HRESULT RegisterTypeLibrary(bool reg, bool perUser) noexcept
{
    wchar_t path[MAX_PATH];
    if (!AtlGetModulePath(path)) return E_FAIL;
    ITypeLib* tl = nullptr;
    HRESULT hr = ::LoadTypeLibEx(path, REGKIND_NONE, &tl);
    if (FAILED(hr)) return S_OK; // a server without a type library
    if (reg)
    {
        hr = perUser ? ::RegisterTypeLibForUser(tl, path, nullptr) : ::RegisterTypeLib(tl, path, nullptr);
    }
    else
    {
        TLIBATTR* attr = nullptr;
        hr = tl->GetLibAttr(&attr);
        if (SUCCEEDED(hr))
        {
            hr = perUser ? ::UnRegisterTypeLibForUser(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum,
                                                      attr->lcid, attr->syskind)
                         : ::UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum,
                                               attr->lcid, attr->syskind);
            tl->ReleaseTLibAttr(attr);
            if (hr == TYPE_E_REGISTRYACCESS) hr = S_OK; // was not registered
        }
    }
    tl->Release();
    return hr;
}

inline HRESULT Register(bool reg, bool perUser) noexcept
{
    HKEY classes = HKEY_CLASSES_ROOT;
    if (perUser)
    {
        if (::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &classes, nullptr) != ERROR_SUCCESS)
            return E_ACCESSDENIED;
    }
    wchar_t libid[64];
    GetModuleLibId(libid);
    HRESULT hr = RegisterObjects(classes, reg, libid);
    if (reg)
    {
        if (SUCCEEDED(hr))
        {
            hr = RegisterTypeLibrary(true, perUser);
            if (FAILED(hr)) RegisterObjects(classes, false, libid);
        }
    }
    else
    {
        HRESULT hrTypeLib = RegisterTypeLibrary(false, perUser);
        if (SUCCEEDED(hr)) hr = hrTypeLib;
    }
    if (perUser) ::RegCloseKey(classes);
    return hr;
}
} // namespace detail

inline HRESULT AtlDllRegisterServer() noexcept
{
    return detail::Register(true, false);
}
inline HRESULT AtlDllUnregisterServer() noexcept
{
    return detail::Register(false, false);
}
// DllInstall with the command line "user" (any case) registers for the current
// user only.
inline HRESULT AtlDllInstall(BOOL bInstall, LPCWSTR pszCmdLine) noexcept
{
    bool perUser = pszCmdLine && _wcsicmp(pszCmdLine, L"user") == 0;
    return detail::Register(bInstall != FALSE, perUser);
}

// Defines the five standard server exports of a DLL (listed in its .def file).
#define ATL_DEFINE_DLL_EXPORTS()                                                   \
    STDAPI DllCanUnloadNow(void) { return ::ATL::AtlDllCanUnloadNow(); }           \
    STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)            \
    {                                                                              \
        return ::ATL::AtlDllGetClassObject(rclsid, riid, ppv);                     \
    }                                                                              \
    STDAPI DllRegisterServer(void) { return ::ATL::AtlDllRegisterServer(); }       \
    STDAPI DllUnregisterServer(void) { return ::ATL::AtlDllUnregisterServer(); }   \
    STDAPI DllInstall(BOOL bInstall, LPCWSTR pszCmdLine)                           \
    {                                                                              \
        return ::ATL::AtlDllInstall(bInstall, pszCmdLine);                         \
    }

// ---------------------------------------------------------------------------
// Type information from the type library embedded in this module (resource
// TYPELIB 1), so nothing has to be registered.

// The type library of this module's own file (never looked up by its id in the
// registry), loaded once per module; a failed load is tried again next time.
inline HRESULT AtlGetModuleTypeLib(ITypeLib** ppTypeLib) noexcept
{
    if (!ppTypeLib) return E_POINTER;
    *ppTypeLib = nullptr;
    struct Loaded
    {
        INIT_ONCE once = INIT_ONCE_STATIC_INIT;
        ITypeLib* lib = nullptr;
        ~Loaded()
        {
            if (lib) lib->Release();
        }
    };
    static Loaded loaded;
    struct Attempt
    {
        Loaded* target;
        HRESULT hr;
        static BOOL CALLBACK Load(PINIT_ONCE, PVOID param, PVOID*) noexcept
        {
            auto* a = static_cast<Attempt*>(param);
            wchar_t path[MAX_PATH];
            if (!AtlGetModulePath(path)) return FALSE;
            a->hr = ::LoadTypeLibEx(path, REGKIND_NONE, &a->target->lib);
            return SUCCEEDED(a->hr);
        }
    } attempt = {&loaded, E_FAIL};
    if (!::InitOnceExecuteOnce(&loaded.once, &Attempt::Load, &attempt, nullptr)) return attempt.hr;
    loaded.lib->AddRef();
    *ppTypeLib = loaded.lib;
    return S_OK;
}

class CComTypeInfoHolder
{
public:
    CComTypeInfoHolder(const GUID* plibid, const IID* piid) noexcept : m_plibid(plibid), m_piid(piid) {}
    ~CComTypeInfoHolder()
    {
        if (m_pInfo) m_pInfo->Release();
    }
    CComTypeInfoHolder(const CComTypeInfoHolder&) = delete;
    CComTypeInfoHolder& operator=(const CComTypeInfoHolder&) = delete;

    HRESULT GetTI(ITypeInfo** ppInfo) noexcept
    {
        if (!ppInfo) return E_POINTER;
        *ppInfo = nullptr;
        CComCritSecLock<CComAutoCriticalSection> lock(m_cs);
        if (!m_pInfo)
        {
            ITypeLib* pTypeLib = nullptr;
            HRESULT hr = AtlGetModuleTypeLib(&pTypeLib);
            if (FAILED(hr)) return hr;
            hr = pTypeLib->GetTypeInfoOfGuid(*m_piid, &m_pInfo);
            pTypeLib->Release();
            if (FAILED(hr)) return hr;
        }
        m_pInfo->AddRef();
        *ppInfo = m_pInfo;
        return S_OK;
    }

    HRESULT GetTypeInfo(UINT itinfo, LCID, ITypeInfo** pptinfo) noexcept
    {
        if (itinfo != 0) return DISP_E_BADINDEX;
        return GetTI(pptinfo);
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgdispid) noexcept
    {
        ITypeInfo* ti = nullptr;
        HRESULT hr = GetTI(&ti);
        if (SUCCEEDED(hr))
        {
            hr = ti->GetIDsOfNames(rgszNames, cNames, rgdispid);
            ti->Release();
        }
        return hr;
    }
    HRESULT Invoke(IDispatch* p, DISPID dispidMember, REFIID, LCID, WORD wFlags, DISPPARAMS* pdispparams,
                   VARIANT* pvarResult, EXCEPINFO* pexcepinfo, UINT* puArgErr) noexcept
    {
        ITypeInfo* ti = nullptr;
        HRESULT hr = GetTI(&ti);
        if (SUCCEEDED(hr))
        {
            hr = ti->Invoke(p, dispidMember, wFlags, pdispparams, pvarResult, pexcepinfo, puArgErr);
            // Script engines differ in the flags of a call written as a bare
            // statement (`t.Map("k");`): some send DISPATCH_METHOD alone. A member
            // that is only a property get is then answered as that get, with the
            // same arguments; a put is never guessed.
            if (hr == DISP_E_MEMBERNOTFOUND && wFlags == DISPATCH_PROPERTYPUTREF)
                hr = ti->Invoke(p, dispidMember, DISPATCH_PROPERTYPUT, pdispparams, pvarResult, pexcepinfo,
                                puArgErr);
            if (hr == DISP_E_MEMBERNOTFOUND && wFlags == DISPATCH_METHOD && IsOnlyPropertyGet(ti, dispidMember))
            {
                VARIANT scratch;
                ::VariantInit(&scratch);
                hr = ti->Invoke(p, dispidMember, DISPATCH_PROPERTYGET, pdispparams, pvarResult ? pvarResult : &scratch,
                                pexcepinfo, puArgErr);
                ::VariantClear(&scratch);
            }
            ti->Release();
        }
        return hr;
    }

private:
    static bool IsOnlyPropertyGet(ITypeInfo* ti, DISPID id) noexcept
    {
        ITypeInfo2* ti2 = nullptr;
        if (FAILED(ti->QueryInterface(IID_ITypeInfo2, reinterpret_cast<void**>(&ti2))) || !ti2) return false;
        UINT index = 0;
        const bool method = SUCCEEDED(ti2->GetFuncIndexOfMemId(id, INVOKE_FUNC, &index));
        const bool get = SUCCEEDED(ti2->GetFuncIndexOfMemId(id, INVOKE_PROPERTYGET, &index));
        ti2->Release();
        return get && !method;
    }

    const GUID* m_plibid;
    const IID* m_piid;
    ITypeInfo* m_pInfo = nullptr;
    CComAutoCriticalSection m_cs;
};

// The library id and version are kept for ATL's signature; the library loaded is
// always the one in this module.
template <class T, const IID* piid = &__uuidof(T), const GUID* plibid = &GUID_NULL, WORD wMajor = 1,
          WORD wMinor = 0>
class ATL_NO_VTABLE IDispatchImpl : public T
{
public:
    STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override
    {
        if (!pctinfo) return E_POINTER;
        *pctinfo = 1;
        return S_OK;
    }
    STDMETHOD(GetTypeInfo)(UINT itinfo, LCID lcid, ITypeInfo** pptinfo) override
    {
        return _tih().GetTypeInfo(itinfo, lcid, pptinfo);
    }
    STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgdispid) override
    {
        return _tih().GetIDsOfNames(riid, rgszNames, cNames, lcid, rgdispid);
    }
    STDMETHOD(Invoke)(DISPID dispidMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pdispparams,
                      VARIANT* pvarResult, EXCEPINFO* pexcepinfo, UINT* puArgErr) override
    {
        return _tih().Invoke(static_cast<IDispatch*>(static_cast<T*>(this)), dispidMember, riid, lcid, wFlags,
                             pdispparams, pvarResult, pexcepinfo, puArgErr);
    }

protected:
    static CComTypeInfoHolder& _tih() noexcept
    {
        static CComTypeInfoHolder holder(plibid, piid);
        return holder;
    }
};

// ---------------------------------------------------------------------------
// Connection points. Each IConnectionPointImpl base owns one inner connection
// point object whose reference count is the owner's.

class CComConnectionPointBase : public IConnectionPoint
{
public:
    CComConnectionPointBase(IUnknown* (*getOwner)(void*), IConnectionPointContainer* (*getContainer)(void*),
                            void* owner, const IID* piid) noexcept
        : m_getOwner(getOwner), m_getContainer(getContainer), m_owner(owner), m_piid(piid)
    {
    }
    ~CComConnectionPointBase() { Clear(); }

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (InlineIsEqualGUID(riid, IID_IConnectionPoint) || InlineIsEqualGUID(riid, IID_IUnknown))
        {
            *ppv = static_cast<IConnectionPoint*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return m_getOwner(m_owner)->AddRef(); }
    STDMETHOD_(ULONG, Release)() override { return m_getOwner(m_owner)->Release(); }

    STDMETHOD(GetConnectionInterface)(IID* piid) override
    {
        if (!piid) return E_POINTER;
        *piid = *m_piid;
        return S_OK;
    }
    STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer** ppCPC) override
    {
        if (!ppCPC) return E_POINTER;
        *ppCPC = m_getContainer(m_owner);
        (*ppCPC)->AddRef();
        return S_OK;
    }
    STDMETHOD(Advise)(IUnknown* pUnkSink, DWORD* pdwCookie) override
    {
        if (!pdwCookie) return E_POINTER;
        *pdwCookie = 0;
        if (!pUnkSink) return E_POINTER;
        IUnknown* sink = nullptr;
        if (FAILED(pUnkSink->QueryInterface(*m_piid, reinterpret_cast<void**>(&sink))) || !sink)
            return CONNECT_E_CANNOTCONNECT;
        CComCritSecLock<CComAutoCriticalSection> lock(m_cs);
        try
        {
            for (size_t i = 0; i < m_sinks.size(); ++i)
            {
                if (!m_sinks[i])
                {
                    m_sinks[i] = sink;
                    *pdwCookie = static_cast<DWORD>(i + 1);
                    return S_OK;
                }
            }
            m_sinks.push_back(sink);
        }
        catch (...)
        {
            sink->Release();
            return E_OUTOFMEMORY;
        }
        *pdwCookie = static_cast<DWORD>(m_sinks.size());
        return S_OK;
    }
    STDMETHOD(Unadvise)(DWORD dwCookie) override
    {
        IUnknown* sink = nullptr;
        {
            CComCritSecLock<CComAutoCriticalSection> lock(m_cs);
            if (dwCookie == 0 || dwCookie > m_sinks.size() || !m_sinks[dwCookie - 1]) return CONNECT_E_NOCONNECTION;
            sink = m_sinks[dwCookie - 1];
            m_sinks[dwCookie - 1] = nullptr;
        }
        sink->Release(); // outside the lock: a sink may call back
        return S_OK;
    }
    STDMETHOD(EnumConnections)(IEnumConnections**) override { return E_NOTIMPL; }

    // A snapshot of the connected sinks, each with a reference of its own.
    std::vector<CComPtr<IUnknown>> GetSinks()
    {
        std::vector<CComPtr<IUnknown>> sinks;
        CComCritSecLock<CComAutoCriticalSection> lock(m_cs);
        for (IUnknown* s : m_sinks)
            if (s) sinks.emplace_back(s);
        return sinks;
    }

    // Calls dispid on every sink with the given arguments (in call order; they
    // are reversed for DISPPARAMS here). Sinks were taken for the connection's
    // event dispinterface, so each is called as the IDispatch it is. Each sink
    // gets its own copy of the arguments, so one that changes them cannot
    // spoil them for the next. Answers the last sink's HRESULT, S_OK when none
    // is connected.
    HRESULT FireDispatch(DISPID dispid, const VARIANT* args, UINT count) noexcept
    {
        static_assert(sizeof(CComVariant) == sizeof(VARIANT), "CComVariant arrays stand for VARIANT arrays");
        return AtlGuarded([&]() -> HRESULT {
            HRESULT last = S_OK;
            for (CComPtr<IUnknown>& s : GetSinks())
            {
                std::vector<CComVariant> rev(count);
                for (UINT i = 0; i < count; ++i)
                {
                    HRESULT hr = rev[count - 1 - i].Copy(&args[i]);
                    if (FAILED(hr)) return hr;
                }
                DISPPARAMS dp = {count ? rev.data() : nullptr, nullptr, count, 0};
                IDispatch* disp = static_cast<IDispatch*>(s.p);
                CComVariant result;
                last = disp->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &dp, &result, nullptr,
                                    nullptr);
            }
            return last;
        });
    }

    void Clear() noexcept
    {
        std::vector<IUnknown*> old;
        {
            CComCritSecLock<CComAutoCriticalSection> lock(m_cs);
            old.swap(m_sinks);
        }
        for (IUnknown* s : old)
            if (s) s->Release();
    }

    const IID& GetIID() const noexcept { return *m_piid; }

private:
    IUnknown* (*m_getOwner)(void*);
    IConnectionPointContainer* (*m_getContainer)(void*);
    void* m_owner;
    const IID* m_piid;
    CComAutoCriticalSection m_cs;
    std::vector<IUnknown*> m_sinks;
};

template <class T, const IID* piid>
class IConnectionPointImpl
{
public:
    IConnectionPointImpl() noexcept : m_cp(&GetOwner, &GetContainer, this, piid) {}

    CComConnectionPointBase* _GetConnectionPoint() noexcept { return &m_cp; }
    // Fires dispid with args (in call order) to every connected sink.
    HRESULT Fire_(DISPID dispid, const VARIANT* args, UINT count) noexcept
    {
        return m_cp.FireDispatch(dispid, args, count);
    }

protected:
    CComConnectionPointBase m_cp;

private:
    static IUnknown* GetOwner(void* self) noexcept
    {
        return static_cast<T*>(static_cast<IConnectionPointImpl*>(self))->_GetRawUnknown();
    }
    static IConnectionPointContainer* GetContainer(void* self) noexcept
    {
        return static_cast<IConnectionPointContainer*>(static_cast<T*>(static_cast<IConnectionPointImpl*>(self)));
    }
};

struct _ATL_CONNMAP_ENTRY
{
    CComConnectionPointBase* (*pfnGet)(void* pThis);
};

#define BEGIN_CONNECTION_POINT_MAP(x)                                              \
    typedef x _atl_conn_classtype;                                                 \
    static const ::ATL::_ATL_CONNMAP_ENTRY* GetConnMap(int* pnEntries) noexcept    \
    {                                                                              \
        static const ::ATL::_ATL_CONNMAP_ENTRY _entries[] = {
#define CONNECTION_POINT_ENTRY(iid)                                                                   \
    {[](void* p) noexcept -> ::ATL::CComConnectionPointBase* {                                       \
        return static_cast<_atl_conn_classtype*>(p)->::ATL::IConnectionPointImpl<_atl_conn_classtype, \
                                                                                 &iid>::_GetConnectionPoint(); \
    }},
#define END_CONNECTION_POINT_MAP()                                     \
    {nullptr}                                                          \
    }                                                                  \
    ;                                                                  \
    if (pnEntries) *pnEntries = static_cast<int>(sizeof(_entries) / sizeof(_entries[0]) - 1); \
    return _entries;                                                   \
    }

namespace detail
{
// The connection point for `iid` of the container `container`.
inline HRESULT FindConnectionPoint(IUnknown* container, const IID& iid, IConnectionPoint** point) noexcept
{
    if (!container) return E_INVALIDARG;
    CComPtr<IConnectionPointContainer> points;
    const HRESULT hr =
        container->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&points));
    if (FAILED(hr)) return hr;
    return points->FindConnectionPoint(iid, point);
}
} // namespace detail

// Connects `sink` to the connection point for `iid` of the container
// `container`; the cookie goes to *cookie (0 on failure).
inline HRESULT AtlAdvise(IUnknown* container, IUnknown* sink, const IID& iid, LPDWORD cookie) noexcept
{
    if (!cookie) return E_POINTER;
    *cookie = 0;
    CComPtr<IConnectionPoint> point;
    const HRESULT hr = detail::FindConnectionPoint(container, iid, &point);
    return FAILED(hr) ? hr : point->Advise(sink, cookie);
}

// Ends the connection `cookie` of AtlAdvise.
inline HRESULT AtlUnadvise(IUnknown* container, const IID& iid, DWORD cookie) noexcept
{
    CComPtr<IConnectionPoint> point;
    const HRESULT hr = detail::FindConnectionPoint(container, iid, &point);
    return FAILED(hr) ? hr : point->Unadvise(cookie);
}

class CComEnumConnectionPoints final : public IEnumConnectionPoints
{
public:
    explicit CComEnumConnectionPoints(std::vector<IConnectionPoint*> cps) noexcept : m_cps(std::move(cps))
    {
        for (IConnectionPoint* cp : m_cps) cp->AddRef();
    }
    ~CComEnumConnectionPoints()
    {
        for (IConnectionPoint* cp : m_cps) cp->Release();
    }
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (InlineIsEqualGUID(riid, IID_IUnknown) || InlineIsEqualGUID(riid, IID_IEnumConnectionPoints))
        {
            *ppv = static_cast<IEnumConnectionPoints*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(::InterlockedIncrement(&m_ref)); }
    STDMETHOD_(ULONG, Release)() override
    {
        ULONG l = static_cast<ULONG>(::InterlockedDecrement(&m_ref));
        if (l == 0) delete this;
        return l;
    }
    STDMETHOD(Next)(ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched) override
    {
        if (!ppCP) return E_POINTER;
        ULONG n = 0;
        while (n < cConnections && m_pos < m_cps.size())
        {
            ppCP[n] = m_cps[m_pos++];
            ppCP[n]->AddRef();
            ++n;
        }
        if (pcFetched) *pcFetched = n;
        return n == cConnections ? S_OK : S_FALSE;
    }
    STDMETHOD(Skip)(ULONG cConnections) override
    {
        m_pos += cConnections;
        if (m_pos > m_cps.size())
        {
            m_pos = m_cps.size();
            return S_FALSE;
        }
        return S_OK;
    }
    STDMETHOD(Reset)() override
    {
        m_pos = 0;
        return S_OK;
    }
    STDMETHOD(Clone)(IEnumConnectionPoints** ppEnum) override
    {
        if (!ppEnum) return E_POINTER;
        auto* e = new (std::nothrow) CComEnumConnectionPoints(m_cps);
        if (!e) return E_OUTOFMEMORY;
        e->m_pos = m_pos;
        e->AddRef();
        *ppEnum = e;
        return S_OK;
    }

private:
    volatile LONG m_ref = 0;
    std::vector<IConnectionPoint*> m_cps;
    size_t m_pos = 0;
};

template <class T>
class ATL_NO_VTABLE IConnectionPointContainerImpl : public IConnectionPointContainer
{
public:
    STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** ppEnum) override
    {
        if (!ppEnum) return E_POINTER;
        *ppEnum = nullptr;
        try
        {
            int n = 0;
            const _ATL_CONNMAP_ENTRY* entries = T::GetConnMap(&n);
            std::vector<IConnectionPoint*> cps;
            for (int i = 0; i < n; ++i) cps.push_back(entries[i].pfnGet(static_cast<T*>(this)));
            auto* e = new CComEnumConnectionPoints(std::move(cps));
            e->AddRef();
            *ppEnum = e;
            return S_OK;
        }
        catch (...)
        {
            return E_OUTOFMEMORY;
        }
    }
    STDMETHOD(FindConnectionPoint)(REFIID riid, IConnectionPoint** ppCP) override
    {
        if (!ppCP) return E_POINTER;
        *ppCP = nullptr;
        int n = 0;
        const _ATL_CONNMAP_ENTRY* entries = T::GetConnMap(&n);
        for (int i = 0; i < n; ++i)
        {
            CComConnectionPointBase* cp = entries[i].pfnGet(static_cast<T*>(this));
            if (InlineIsEqualGUID(cp->GetIID(), riid))
            {
                cp->AddRef();
                *ppCP = cp;
                return S_OK;
            }
        }
        return CONNECT_E_NOCONNECTION;
    }
};

// Class information for hosts that look up the default source interface.
template <const CLSID* pcoclsid, const IID* psrcid = &IID_NULL, const GUID* plibid = &GUID_NULL,
          WORD wMajor = 1, WORD wMinor = 0>
class ATL_NO_VTABLE IProvideClassInfo2Impl : public IProvideClassInfo2
{
public:
    STDMETHOD(GetClassInfo)(ITypeInfo** pptinfo) override { return _tih().GetTI(pptinfo); }
    STDMETHOD(GetGUID)(DWORD dwGuidKind, GUID* pGUID) override
    {
        if (!pGUID) return E_POINTER;
        if (dwGuidKind == GUIDKIND_DEFAULT_SOURCE_DISP_IID)
        {
            *pGUID = *psrcid;
            return S_OK;
        }
        *pGUID = GUID_NULL;
        return E_FAIL;
    }

private:
    static CComTypeInfoHolder& _tih() noexcept
    {
        static CComTypeInfoHolder holder(plibid, pcoclsid);
        return holder;
    }
};

} // namespace ATL
