// The late-bound call helper and the readers of its results, against a
// recording IDispatch and against the VirtualBox stand-in.
#include "guestctl/late_bound.h"

#include "atl/testing/dispatch_stub.h"
#include "platform/vbox_com/testkit/testkit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace guestctl;

namespace
{
// Records what a caller asked for and answers as told.
class Recorder : public atl_testing::DispatchStub
{
public:
    std::vector<std::wstring> names;
    IID iid = IID_IUnknown;
    LCID lcid = 0;
    WORD flags = 0;
    std::vector<CComVariant> received; // rgvarg as received (last argument first)
    int invokes = 0;

    HRESULT answer = S_OK;
    CComVariant value;

    STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* n, UINT count, LCID l, DISPID* ids) override
    {
        iid = riid;
        lcid = l;
        for (UINT i = 0; i < count; ++i) names.push_back(n[i]);
        ids[0] = 7;
        return S_OK;
    }
    STDMETHOD(Invoke)(DISPID id, REFIID, LCID, WORD f, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                      UINT*) override
    {
        ++invokes;
        flags = f;
        for (UINT i = 0; i < params->cArgs; ++i) received.emplace_back(params->rgvarg[i]);
        if (answer == DISP_E_EXCEPTION && excep)
        {
            excep->wCode = 1001;
            excep->bstrDescription = ::SysAllocString(L"thrown");
        }
        if (SUCCEEDED(answer) && result) ::VariantCopy(result, &value);
        return answer;
    }
};

CComVariant ArrayOf(VARTYPE type, const std::vector<IUnknown*>& elements, LONG lowerBound = 0)
{
    SAFEARRAYBOUND bound = {static_cast<ULONG>(elements.size()), lowerBound};
    SAFEARRAY* array = ::SafeArrayCreate(type, 1, &bound);
    for (size_t i = 0; i < elements.size(); ++i)
    {
        LONG index = lowerBound + static_cast<LONG>(i);
        ::SafeArrayPutElement(array, &index, elements[i]); // AddRefs
    }
    CComVariant v;
    v.vt = VT_ARRAY | type;
    v.parray = array;
    return v;
}
} // namespace

TEST(LateBound, MethodCallPassesArgumentsLastFirst)
{
    Recorder target, session;
    target.value = CComVariant(42L);
    CComVariant result;
    EXPECT_EQ(CallMethod(&target, L"launchVMProcess", {ObjectArg(&session), TextArg(L"headless"), NumberArg(2)}, &result),
              S_OK);
    EXPECT_EQ(target.names, std::vector<std::wstring>{L"launchVMProcess"});
    EXPECT_TRUE(InlineIsEqualGUID(target.iid, IID_NULL));
    EXPECT_EQ(target.lcid, 0x0400u);
    EXPECT_EQ(target.flags, DISPATCH_METHOD);
    ASSERT_EQ(target.received.size(), 3u);
    EXPECT_EQ(target.received[0].vt, VT_I4);
    EXPECT_EQ(target.received[0].lVal, 2);
    EXPECT_EQ(target.received[1].vt, VT_BSTR);
    EXPECT_STREQ(target.received[1].bstrVal, L"headless");
    EXPECT_EQ(target.received[2].vt, VT_DISPATCH);
    EXPECT_EQ(target.received[2].pdispVal, static_cast<IDispatch*>(&session));
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 42);
}

TEST(LateBound, AttributesAreReadAsPropertyGet)
{
    Recorder target;
    target.value = CComVariant(L"18");
    LONG state = 0;
    EXPECT_EQ(GetNumberProperty(&target, L"state", state), S_OK);
    EXPECT_EQ(target.flags, DISPATCH_PROPERTYGET);
    EXPECT_TRUE(target.received.empty());
    EXPECT_EQ(state, 18);
}

TEST(LateBound, FailedAndRefusedCalls)
{
    // Any failing HRESULT fails the call, DISP_E_EXCEPTION included.
    Recorder target;
    target.answer = DISP_E_EXCEPTION;
    CComVariant result;
    EXPECT_EQ(CallMethod(&target, L"PowerDown", {}, &result), DISP_E_EXCEPTION);
    EXPECT_EQ(result.vt, VT_EMPTY);

    // A missing object is not called.
    EXPECT_EQ(CallMethod(nullptr, L"PowerDown"), E_POINTER);
    CComPtr<IDispatch> object;
    EXPECT_EQ(GetObjectProperty(nullptr, L"console", object), E_POINTER);

    // An error object left by an earlier call is not taken for this call's.
    CComPtr<ICreateErrorInfo> create;
    ASSERT_EQ(::CreateErrorInfo(&create), S_OK);
    CComQIPtr<IErrorInfo> stale(create);
    ::SetErrorInfo(0, stale);
    Recorder ok;
    EXPECT_EQ(CallMethod(&ok, L"SaveSettings"), S_OK);
    CComPtr<IErrorInfo> after;
    EXPECT_EQ(::GetErrorInfo(0, &after), S_FALSE);
}

TEST(LateBound, Readers)
{
    const struct
    {
        CComVariant value;
        HRESULT hr;
        LONG number;
    } numbers[] = {
        {CComVariant(5L), S_OK, 5},
        {CComVariant(short(18)), S_OK, 18},
        {CComVariant(L"19"), S_OK, 19},
        {CComVariant(true), S_OK, -1},
        {CComVariant(L"x"), DISP_E_TYPEMISMATCH, 0},
    };
    for (const auto& row : numbers)
    {
        LONG n = 0;
        EXPECT_EQ(ReadNumber(row.value, n), row.hr);
        if (SUCCEEDED(row.hr))
        {
            EXPECT_EQ(n, row.number);
        }
    }

    // An empty value is an empty text; an object is no text.
    const struct
    {
        CComVariant value;
        HRESULT hr;
        const wchar_t* text;
    } texts[] = {
        {CComVariant(L"C:\\P\\AndroidImg\\v1.vbox"), S_OK, L"C:\\P\\AndroidImg\\v1.vbox"},
        {CComVariant(), S_OK, L""},
        {CComVariant(7L), S_OK, L"7"},
    };
    for (const auto& row : texts)
    {
        ATL::CStringW text = L"stale";
        EXPECT_EQ(ReadText(row.value, text), row.hr);
        EXPECT_STREQ(text.GetString(), row.text);
    }
    ATL::CStringW text;
    EXPECT_TRUE(FAILED(ReadText(CComVariant(static_cast<IDispatch*>(nullptr)), text)));

    Recorder stub;
    CComVariant unknown;
    unknown.vt = VT_UNKNOWN;
    unknown.punkVal = &stub;
    stub.AddRef();
    CComPtr<IDispatch> object;
    EXPECT_EQ(ReadObject(unknown, object), S_OK);
    EXPECT_EQ(object, static_cast<IDispatch*>(&stub));
    EXPECT_EQ(ReadObject(CComVariant(), object), S_OK);
    EXPECT_FALSE(object);
    CComVariant nullObject(static_cast<IDispatch*>(nullptr));
    EXPECT_EQ(ReadObject(nullObject, object), S_OK);
    EXPECT_FALSE(object);
    EXPECT_EQ(ReadObject(CComVariant(3L), object), DISP_E_TYPEMISMATCH);
}

TEST(LateBound, ListShapes)
{
    Recorder a, b;
    IUnknown* both[] = {&a, &b};
    CComVariant nullValue;
    nullValue.vt = VT_NULL;
    const struct
    {
        const char* what;
        CComVariant value;
        HRESULT hr;
        std::vector<IDispatch*> items;
    } rows[] = {
        {"dispatch elements", ArrayOf(VT_DISPATCH, {both[0], both[1]}), S_OK, {&a, &b}},
        {"unknown elements", ArrayOf(VT_UNKNOWN, {both[0], both[1]}), S_OK, {&a, &b}},
        {"lower bound 1", ArrayOf(VT_DISPATCH, {both[0], both[1]}, 1), S_OK, {&a, &b}},
        {"zero-length array", ArrayOf(VT_DISPATCH, {}), S_OK, {}},
        {"VT_EMPTY", CComVariant(), S_OK, {}},
        {"VT_NULL", nullValue, S_OK, {}},
        {"a number", CComVariant(2L), DISP_E_TYPEMISMATCH, {}},
        {"strings", CComVariant(L"x"), DISP_E_TYPEMISMATCH, {}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        std::vector<CComPtr<IDispatch>> items(3);
        EXPECT_EQ(ReadList(row.value, items), row.hr);
        ASSERT_EQ(items.size(), row.items.size());
        for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i], row.items[i]);
    }
}

// The lists as VirtualBox (the stand-in) hands them out, in both element types
// and both empty forms.
TEST(LateBound, StandinLists)
{
    using namespace vboxcom;
    struct ComApartment
    {
        ComApartment() { ::CoInitialize(nullptr); }
        ~ComApartment() { ::CoUninitialize(); }
    } apartment;

    for (bool asUnknown : {false, true})
    {
        for (bool emptyAsEmpty : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "unknown " << asUnknown << ", empty " << emptyAsEmpty);
            testkit::ProductTree tree;
            testkit::Standin standin(tree);
            standin.State().options.listsAsUnknown = asUnknown;
            standin.State().options.emptyListAsEmpty = emptyAsEmpty;
            standin.Write();

            auto readDisks = [&](std::vector<std::wstring>& locations) {
                CComPtr<IDispatch> client, vbox;
                ASSERT_EQ(::CoCreateInstance(kClientClassId, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                             reinterpret_cast<void**>(&client)),
                          S_OK);
                ASSERT_EQ(GetObjectProperty(client, L"VirtualBox", vbox), S_OK);
                CComVariant list;
                ASSERT_EQ(GetProperty(vbox, L"hardDisks", &list), S_OK);
                std::vector<CComPtr<IDispatch>> disks;
                ASSERT_EQ(ReadList(list, disks), S_OK);
                locations.clear();
                for (const auto& disk : disks)
                {
                    CComVariant location;
                    ASSERT_EQ(GetProperty(disk, L"location", &location), S_OK);
                    locations.push_back(location.bstrVal);
                }
            };

            std::vector<std::wstring> locations;
            readDisks(locations);
            EXPECT_TRUE(locations.empty());

            const std::wstring d1 = tree.AddDisk(L"a.vdi"), d2 = tree.AddDisk(L"b.vdi");
            standin.OpenMedium(d1);
            standin.OpenMedium(d2);
            standin.Write();
            readDisks(locations);
            EXPECT_EQ(locations, (std::vector<std::wstring>{d1, d2}));
        }
    }
}
