// Loads the test server by path and drives it the way a UI engine drives a hub:
// class factory, late-bound call through the type library, event sink.
#include <atlbase.h>
#include <atlcom.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "atl/testing/dispatch_stub.h"
#include "sample.h"

namespace
{

class ServerDll
{
public:
    ServerDll() : m_module(::LoadLibraryW(L"atlsample.dll")) {}
    ~ServerDll()
    {
        if (m_module) ::FreeLibrary(m_module);
    }
    ServerDll(const ServerDll&) = delete;
    ServerDll& operator=(const ServerDll&) = delete;

    template <class F>
    F Proc(const char* name) const
    {
        return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(m_module, name)));
    }
    HMODULE get() const { return m_module; }

    HRESULT CreateSample(IDispatch** out) const
    {
        auto getClassObject = Proc<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>("DllGetClassObject");
        if (!getClassObject) return E_FAIL;
        CComPtr<IClassFactory> factory;
        HRESULT hr = getClassObject(CLSID_Sample, IID_IClassFactory, reinterpret_cast<void**>(&factory));
        if (FAILED(hr)) return hr;
        return factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(out));
    }
    LONG LiveObjects() const { return Proc<LONG(WINAPI*)()>("SampleLiveObjects")(); }
    HRESULT CanUnloadNow() const { return Proc<HRESULT(WINAPI*)()>("DllCanUnloadNow")(); }

private:
    HMODULE m_module;
};

struct ComApartment
{
    ComApartment() { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~ComApartment() { ::CoUninitialize(); }
};

// Records every Notify it receives.
class EventSink final : public atl_testing::DispatchStub
{
public:
    struct Event
    {
        std::wstring name;
        CComVariant param1, param2;
    };
    std::vector<Event> events;

    EventSink() : DispatchStub(DIID__ISampleEvents) {}
    STDMETHOD(Invoke)(DISPID id, REFIID, LCID, WORD, DISPPARAMS* dp, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (id != 1 || dp->cArgs != 3) return DISP_E_BADPARAMCOUNT;
        // Arguments arrive last first.
        events.push_back({dp->rgvarg[2].bstrVal, CComVariant(dp->rgvarg[1]), CComVariant(dp->rgvarg[0])});
        return S_OK;
    }
};

HRESULT Call(IDispatch* disp, const wchar_t* method, const VARIANT& p1, const VARIANT& p2, VARIANT* result)
{
    LPOLESTR name = const_cast<LPOLESTR>(L"call");
    DISPID id = 0;
    HRESULT hr = disp->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    CComVariant args[3] = {p2, p1, CComVariant(method)};
    DISPPARAMS dp = {args, nullptr, 3, 0};
    EXCEPINFO excep = {};
    hr = disp->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &dp, result, &excep, nullptr);
    // A failing method reaches a late-bound caller as an exception carrying its code.
    if (hr == DISP_E_EXCEPTION) hr = excep.scode;
    ::SysFreeString(excep.bstrSource);
    ::SysFreeString(excep.bstrDescription);
    ::SysFreeString(excep.bstrHelpFile);
    return hr;
}

} // namespace

TEST(ComChain, CreatesThroughClassFactoryAndInvokesThroughTypeLibrary)
{
    ComApartment apt;
    ServerDll dll;
    ASSERT_NE(dll.get(), nullptr);
    {
        CComPtr<IDispatch> disp;
        ASSERT_EQ(dll.CreateSample(&disp), S_OK);

        LPOLESTR name = const_cast<LPOLESTR>(L"call");
        DISPID id = 0;
        ASSERT_EQ(disp->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
        EXPECT_EQ(id, 1);

        CComVariant result;
        ASSERT_EQ(Call(disp, L"echo", CComVariant(L"hello"), CComVariant(), &result), S_OK);
        ASSERT_EQ(result.vt, VT_BSTR);
        EXPECT_STREQ(result.bstrVal, L"hello");

        // Optional arguments left out arrive as "missing", not as garbage.
        DISPPARAMS one = {nullptr, nullptr, 0, 0};
        CComVariant method(L"echo");
        one.rgvarg = &method;
        one.cArgs = 1;
        CComVariant missing;
        ASSERT_EQ(disp->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &one, &missing, nullptr, nullptr),
                  S_OK);
        EXPECT_EQ(missing.vt, VT_ERROR);

        // A property through the same type information.
        name = const_cast<LPOLESTR>(L"Count");
        ASSERT_EQ(disp->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        CComVariant count;
        ASSERT_EQ(disp->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &count, nullptr,
                               nullptr),
                  S_OK);
        EXPECT_EQ(count.vt, VT_I4);
        EXPECT_EQ(count.lVal, 2);
    }
    // The last release destroys the object and unlocks the module.
    EXPECT_EQ(dll.LiveObjects(), 0);
    EXPECT_EQ(dll.CanUnloadNow(), S_OK);
}

TEST(ComChain, ConnectionPointDeliversEventsAndReleasesSinks)
{
    ComApartment apt;
    ServerDll dll;
    EventSink sink;
    {
        CComPtr<IDispatch> disp;
        ASSERT_EQ(dll.CreateSample(&disp), S_OK);
        CComQIPtr<IConnectionPointContainer> cpc(disp.p);
        ASSERT_TRUE(cpc);
        CComPtr<IConnectionPoint> cp;
        ASSERT_EQ(cpc->FindConnectionPoint(DIID__ISampleEvents, &cp), S_OK);
        IID iid;
        ASSERT_EQ(cp->GetConnectionInterface(&iid), S_OK);
        EXPECT_TRUE(InlineIsEqualGUID(iid, DIID__ISampleEvents));
        CComPtr<IConnectionPoint> none;
        EXPECT_EQ(cpc->FindConnectionPoint(IID_IDispatch, &none), CONNECT_E_NOCONNECTION);

        DWORD cookie = 0;
        ASSERT_EQ(cp->Advise(&sink, &cookie), S_OK);
        EXPECT_NE(cookie, 0u);
        EXPECT_EQ(sink.refs, 2);

        CComVariant result;
        ASSERT_EQ(Call(disp, L"FIRE", CComVariant(L"AppComplete"), CComVariant(42), &result), S_OK);
        ASSERT_EQ(sink.events.size(), 1u);
        EXPECT_EQ(sink.events[0].name, L"AppComplete");
        EXPECT_EQ(sink.events[0].param1.vt, VT_I4);
        EXPECT_EQ(sink.events[0].param1.lVal, 42);
        EXPECT_EQ(sink.events[0].param2.lVal, 1);

        // A wrong argument type is refused by the handler.
        EXPECT_EQ(Call(disp, L"FIRE", CComVariant(7), CComVariant(), &result), E_INVALIDARG);

        ASSERT_EQ(cp->Unadvise(cookie), S_OK);
        EXPECT_EQ(cp->Unadvise(cookie), CONNECT_E_NOCONNECTION);
        EXPECT_EQ(sink.refs, 1);
        ASSERT_EQ(Call(disp, L"fire", CComVariant(L"Ignored"), CComVariant(), &result), S_OK);
        EXPECT_EQ(sink.events.size(), 1u);

        // A sink still connected when the object dies is released with it.
        ASSERT_EQ(cp->Advise(&sink, &cookie), S_OK);
        EXPECT_EQ(sink.refs, 2);
    }
    EXPECT_EQ(sink.refs, 1);
    EXPECT_EQ(dll.LiveObjects(), 0);
    EXPECT_EQ(dll.CanUnloadNow(), S_OK);
}

TEST(ComChain, ExceptionsStopAtTheComBoundary)
{
    ComApartment apt;
    ServerDll dll;
    CComPtr<IDispatch> disp;
    ASSERT_EQ(dll.CreateSample(&disp), S_OK);
    CComVariant result;
    EXPECT_EQ(Call(disp, L"throw", CComVariant(), CComVariant(), &result), E_OUTOFMEMORY);
}

TEST(ComChain, GuardedBodiesAnswerTheirOwnResultOrAnErrorForAnException)
{
    EXPECT_EQ(AtlGuarded([] { return S_FALSE; }), S_FALSE);
    EXPECT_EQ(AtlGuarded([]() -> HRESULT { throw std::bad_alloc(); }), E_OUTOFMEMORY);
    EXPECT_EQ(AtlGuarded([]() -> HRESULT { throw std::runtime_error("x"); }), E_FAIL);
    EXPECT_EQ(AtlGuarded([]() -> HRESULT { throw 1; }), E_FAIL);
    EXPECT_EQ(AtlGuarded([]() -> HRESULT { throw std::length_error("x"); }), E_OUTOFMEMORY);
    EXPECT_EQ(AtlGuarded([]() -> HRESULT { AtlThrow(E_ACCESSDENIED); }), E_ACCESSDENIED);
    // No exception may carry a success code across the barrier.
    EXPECT_EQ(AtlGuarded([]() -> HRESULT { AtlThrow(S_FALSE); }), E_FAIL);
}

TEST(ComChain, ServerEntryPointsCheckTheirArguments)
{
    ComApartment apt;
    ServerDll dll;
    auto getClassObject = dll.Proc<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>("DllGetClassObject");
    ASSERT_NE(getClassObject, nullptr);
    EXPECT_EQ(getClassObject(CLSID_Sample, IID_IClassFactory, nullptr), E_POINTER);
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject(IID_ISample, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);

    CComPtr<IClassFactory> factory;
    ASSERT_EQ(getClassObject(CLSID_Sample, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    CComPtr<IUnknown> outer;
    ASSERT_EQ(dll.CreateSample(reinterpret_cast<IDispatch**>(&outer)), S_OK);
    CComPtr<IUnknown> aggregated;
    EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(&aggregated)),
              CLASS_E_NOAGGREGATION);
    CComPtr<IUnknown> wrong;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, reinterpret_cast<void**>(&wrong)), E_NOINTERFACE);
    // LockServer keeps the module loaded until unlocked.
    factory->LockServer(TRUE);
    factory.Release();
    outer.Release();
    EXPECT_EQ(dll.CanUnloadNow(), S_FALSE);
    ASSERT_EQ(getClassObject(CLSID_Sample, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    factory->LockServer(FALSE);
    factory.Release();
    EXPECT_EQ(dll.CanUnloadNow(), S_OK);
}

TEST(ComChain, PerUserRegistrationWritesAndRemovesTheClassKeys)
{
    ComApartment apt;
    ServerDll dll;
    auto install = dll.Proc<HRESULT(WINAPI*)(BOOL, LPCWSTR)>("DllInstall");
    ASSERT_NE(install, nullptr);
    ASSERT_EQ(install(TRUE, L"user"), S_OK);
    HKEY key = nullptr;
    wchar_t value[64] = {};
    DWORD size = sizeof(value);
    EXPECT_EQ(::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Classes\\AtlSample.Sample.1\\CLSID", nullptr,
                             RRF_RT_REG_SZ, nullptr, value, &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(value, L"{6C1F3E0A-2B7D-4C55-9E41-3A5B7C9D0E13}");
    // The version-independent ProgID points at the versioned one; the class
    // names its type library.
    size = sizeof(value);
    EXPECT_EQ(::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Classes\\AtlSample.Sample\\CurVer", nullptr,
                             RRF_RT_REG_SZ, nullptr, value, &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(value, L"AtlSample.Sample.1");
    size = sizeof(value);
    EXPECT_EQ(::RegGetValueW(HKEY_CURRENT_USER,
                             L"Software\\Classes\\CLSID\\{6C1F3E0A-2B7D-4C55-9E41-3A5B7C9D0E13}\\TypeLib", nullptr,
                             RRF_RT_REG_SZ, nullptr, value, &size),
              ERROR_SUCCESS);
    // The library id as the embedded type library states it.
    wchar_t path[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameW(dll.get(), path, MAX_PATH), 0u);
    CComPtr<ITypeLib> typeLib;
    ASSERT_EQ(::LoadTypeLibEx(path, REGKIND_NONE, &typeLib), S_OK);
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(typeLib->GetLibAttr(&attr), S_OK);
    wchar_t libid[64];
    ::StringFromGUID2(attr->guid, libid, 64);
    typeLib->ReleaseTLibAttr(attr);
    EXPECT_STREQ(value, libid);
    EXPECT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER,
                              L"Software\\Classes\\CLSID\\{6C1F3E0A-2B7D-4C55-9E41-3A5B7C9D0E13}\\InprocServer32", 0,
                              KEY_READ, &key),
              ERROR_SUCCESS);
    if (key) ::RegCloseKey(key);
    ASSERT_EQ(install(FALSE, L"user"), S_OK);
    EXPECT_NE(::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\AtlSample.Sample.1", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    EXPECT_NE(::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\AtlSample.Sample", 0, KEY_READ, &key),
              ERROR_SUCCESS);
}
