// The Typecrate object late-bound, as scripts reach it: names and ids from the
// type library, get/put/putref through Invoke on both faces, and every member a
// script may call giving what the early-bound call gives.
#include <gtest/gtest.h>

#include <atlbase.h>

#include <functional>
#include <string>
#include <vector>

#include "typecrate/tests/typecrate_server.h"
#include "typecrate/tests/typecrate_test_util.h"

using namespace typecrate_testing;

namespace
{

class TypecrateDispatch : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_server = new TypecrateServer(Built(L"typecrate.dll")); }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }

    CComPtr<ITypecrate3> New() const { return s_server->Create(); }

    Apartment m_apartment;
    static TypecrateServer* s_server;
};
TypecrateServer* TypecrateDispatch::s_server = nullptr;

HRESULT IdOf(IDispatch* object, const wchar_t* name, DISPID* id)
{
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    return object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, id);
}

// Invoke by name with the arguments in call order. A failure the type library
// reported as an exception is answered as the member's own HRESULT.
HRESULT Call(IDispatch* object, const wchar_t* name, WORD flags, std::vector<CComVariant> args,
             VARIANT* result = nullptr)
{
    DISPID id = 0;
    HRESULT hr = IdOf(object, name, &id);
    if (FAILED(hr)) return hr;
    std::vector<VARIANTARG> reversed(args.rbegin(), args.rend());
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params = {reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF))
    {
        params.rgdispidNamedArgs = &put;
        params.cNamedArgs = 1;
    }
    EXCEPINFO info = {};
    UINT argError = 0;
    hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &info, &argError);
    if (hr == DISP_E_EXCEPTION)
    {
        hr = info.scode;
        ::SysFreeString(info.bstrSource);
        ::SysFreeString(info.bstrDescription);
        ::SysFreeString(info.bstrHelpFile);
    }
    return hr;
}

CComPtr<ITypecrate> AsTypecrate(const VARIANT& v)
{
    CComPtr<ITypecrate> object;
    if (v.vt == VT_DISPATCH && v.pdispVal)
        v.pdispVal->QueryInterface(IID_ITypecrate, reinterpret_cast<void**>(&object));
    return object;
}

// A result for comparing: an object by its tree, anything else as it is.
std::string Shown(const VARIANT& v)
{
    if (v.vt == VT_DISPATCH) return "object " + Dump(AsTypecrate(v));
    CComVariant text;
    if (v.vt == (VT_ARRAY | VT_UI1))
        return "bytes " + std::to_string(v.parray->rgsabound[0].cElements);
    if (FAILED(text.ChangeType(VT_BSTR, &v))) return "vt " + std::to_string(v.vt);
    return "vt " + std::to_string(v.vt) + " " + std::string(CW2A(text.bstrVal, CP_UTF8));
}

TEST_F(TypecrateDispatch, NamesGiveTheTablesIds)
{
    CComPtr<ITypecrate3> object = New();
    const std::pair<const wchar_t*, DISPID> members[] = {
        {L"Value", 1},          {L"Type", 2},           {L"Size", 4},           {L"IsEqual", 5},
        {L"Clear", 6},          {L"Map", 10},           {L"MapInsert", 11},     {L"MapErase", 12},
        {L"MapGetKey", 13},     {L"MapGetItem", 14},    {L"MapIsKeyExist", 15}, {L"List", 20},
        {L"ListItemType", 21},  {L"ListInsert", 22},    {L"ListErase", 23},     {L"Format", 30},
        {L"Flag", 31},          {L"CppGetInt", 100},    {L"CppSetInt", 101},    {L"CppGetBuffer", 110},
        {L"CppSetBuffer", 111}, {L"CppGetText", 112},   {L"CppSetText", 113},   {L"CppIsEqualBuffer", 114},
        {L"CppIsEqualText", 115}, {L"CppGetMapItem", 120}, {L"CppSetMapItem", 121}, {L"CppIsMapKeyExist", 130},
        {L"CppEncode", 140},    {L"CppDecode", 141},
    };
    for (const auto& [name, expected] : members)
    {
        DISPID id = -1;
        EXPECT_EQ(IdOf(object, name, &id), S_OK) << CW2A(name).c_str();
        EXPECT_EQ(id, expected) << CW2A(name).c_str();
    }
    CComQIPtr<ITeskSelfCoding> coding(object);
    const std::pair<const wchar_t*, DISPID> codingMembers[] = {{L"Encode", 1}, {L"Decode", 2}, {L"Decode2", 3}};
    for (const auto& [name, expected] : codingMembers)
    {
        DISPID id = -1;
        EXPECT_EQ(IdOf(coding, name, &id), S_OK) << CW2A(name).c_str();
        EXPECT_EQ(id, expected) << CW2A(name).c_str();
    }
    DISPID id = 0;
    EXPECT_EQ(IdOf(object, L"CppSetTextA", &id), DISP_E_UNKNOWNNAME); // early-bound only
    EXPECT_EQ(IdOf(object, L"Encode", &id), DISP_E_UNKNOWNNAME);      // the other face's
}

TEST_F(TypecrateDispatch, GetPutAndPutrefThroughInvoke)
{
    CComPtr<ITypecrate3> object = New();
    CComPtr<ITypecrate3> other = New();
    other->put_Value(BstrOf(L"copied"));

    EXPECT_EQ(Call(object, L"Value", DISPATCH_PROPERTYPUT, {CComVariant(5)}), S_OK);
    CComVariant value;
    EXPECT_EQ(Call(object, L"Value", DISPATCH_PROPERTYGET, {}, &value), S_OK);
    EXPECT_EQ(Shown(value), "vt 3 5");
    EXPECT_EQ(Call(object, L"Value", DISPATCH_PROPERTYPUTREF, {ObjectOf(other)}), S_OK);
    EXPECT_EQ(Dump(object), "'copied'");
    EXPECT_EQ(Call(object, L"Value", DISPATCH_PROPERTYPUT, {Typed(VT_R8, 1.5)}), E_INVALIDARG);
    // Members with raw pointers are not for scripts.
    EXPECT_EQ(Call(object, L"CppSetText", DISPATCH_METHOD, {CComVariant(L"x")}), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(Dump(object), "'copied'");

    // Parameterized properties: Map, List and Flag.
    EXPECT_EQ(Call(object, L"Map", DISPATCH_PROPERTYPUT, {CComVariant(L"k"), CComVariant(7)}), S_OK);
    EXPECT_EQ(Call(object, L"Map", DISPATCH_PROPERTYPUTREF, {CComVariant(L"o"), ObjectOf(other)}), S_OK);
    value.Clear();
    EXPECT_EQ(Call(object, L"Map", DISPATCH_PROPERTYGET | DISPATCH_METHOD, {CComVariant(L"k")}, &value), S_OK);
    EXPECT_EQ(Shown(value), "object 7");
    EXPECT_EQ(Dump(object), "{k:7,o:'copied'}");

    CComPtr<ITypecrate3> list = New();
    EXPECT_EQ(Call(list, L"List", DISPATCH_PROPERTYPUT, {CComVariant(2), CComVariant(L"x")}), S_OK);
    EXPECT_EQ(Call(list, L"List", DISPATCH_PROPERTYPUTREF, {CComVariant(0), ObjectOf(other)}), S_OK);
    value.Clear();
    EXPECT_EQ(Call(list, L"List", DISPATCH_PROPERTYGET, {CComVariant(2)}, &value), S_OK);
    EXPECT_EQ(Shown(value), "object 'x'");
    EXPECT_EQ(Dump(list), "['copied',~,'x']");

    EXPECT_EQ(Call(list, L"Flag", DISPATCH_PROPERTYPUT, {CComVariant(4096), CComVariant(true)}), S_OK);
    value.Clear();
    EXPECT_EQ(Call(list, L"Flag", DISPATCH_PROPERTYGET | DISPATCH_METHOD, {CComVariant(4096)}, &value), S_OK);
    EXPECT_EQ(value.vt, VT_BOOL);
    EXPECT_EQ(value.boolVal, VARIANT_TRUE);

    // The second face: Encode and Decode2 through its own type information.
    CComQIPtr<ITeskSelfCoding> coding(object);
    object->put_Format(3);
    CComVariant bytes;
    EXPECT_EQ(Call(coding, L"Encode", DISPATCH_METHOD, {}, &bytes), S_OK);
    ASSERT_EQ(bytes.vt, VT_ARRAY | VT_UI1);
    CComPtr<ITypecrate3> back = New();
    back->put_Format(3);
    CComQIPtr<ITeskSelfCoding> backCoding(back);
    CComVariant used;
    EXPECT_EQ(Call(backCoding, L"Decode2", DISPATCH_METHOD, {bytes}, &used), S_OK);
    EXPECT_EQ(Shown(used), "vt 19 20");
    EXPECT_EQ(Dump(back), "{k:7,o:'copied'}");
}

// Each member a script can reach, late-bound on one of two equal objects and
// early-bound on the other: the same answer and the same tree afterwards.
// Script engines differ in the flags of a bare statement call (`t.Map("k");`):
// DISPATCH_METHOD alone reaches a get-only member as its get; never a put.
TEST_F(TypecrateDispatch, MethodFlagsAloneReachAPropertyGetButNeverAPut)
{
    CComPtr<ITypecrate3> object = New();
    EXPECT_EQ(Call(object, L"Map", DISPATCH_METHOD, {CComVariant(L"bare")}), S_OK);
    CComVariant value;
    EXPECT_EQ(Call(object, L"Map", DISPATCH_METHOD, {CComVariant(L"kept")}, &value), S_OK);
    EXPECT_EQ(value.vt, VT_DISPATCH);
    EXPECT_EQ(Dump(object), "{bare:~,kept:~}");
    value.Clear();
    EXPECT_EQ(Call(object, L"Size", DISPATCH_METHOD, {}, &value), S_OK);
    EXPECT_EQ(Shown(value), "vt 19 2");

    // `t.Value(5);` is not taken for a put: it fails and changes nothing.
    EXPECT_TRUE(FAILED(Call(object, L"Value", DISPATCH_METHOD, {CComVariant(5)})));
    EXPECT_EQ(Dump(object), "{bare:~,kept:~}");
}

TEST_F(TypecrateDispatch, EveryScriptMemberMatchesTheEarlyBoundCall)
{
    using Early = std::function<HRESULT(ITypecrate3*, VARIANT*)>;
    struct Case
    {
        const wchar_t* name;
        WORD flags;
        std::vector<CComVariant> args;
        Early early;
    };
    const std::vector<Case> cases = {
        {L"Value", DISPATCH_PROPERTYGET, {}, [](ITypecrate3* o, VARIANT* r) { return o->get_Value(r); }},
        {L"Value", DISPATCH_PROPERTYPUT, {CComVariant(3)},
         [](ITypecrate3* o, VARIANT*) { return o->put_Value(CComVariant(3)); }},
        {L"Value", DISPATCH_PROPERTYPUTREF, {CComVariant(L"t")},
         [](ITypecrate3* o, VARIANT*) { return o->putref_Value(CComVariant(L"t")); }},
        {L"Type", DISPATCH_PROPERTYGET, {},
         [](ITypecrate3* o, VARIANT* r) { r->vt = VT_UI4; return o->get_Type(&r->ulVal); }},
        {L"Type", DISPATCH_PROPERTYPUT, {CComVariant(1)},
         [](ITypecrate3* o, VARIANT*) { return o->put_Type(1); }},
        {L"Size", DISPATCH_PROPERTYGET, {},
         [](ITypecrate3* o, VARIANT* r) { r->vt = VT_UI4; return o->get_Size(&r->ulVal); }},
        {L"IsEqual", DISPATCH_METHOD, {CComVariant(1)},
         [](ITypecrate3* o, VARIANT* r) { r->vt = VT_BOOL; return o->IsEqual(CComVariant(1), &r->boolVal); }},
        {L"Clear", DISPATCH_METHOD, {}, [](ITypecrate3* o, VARIANT*) { return o->Clear(); }},
        {L"Map", DISPATCH_PROPERTYGET, {CComVariant(L"l")},
         [](ITypecrate3* o, VARIANT* r) { return o->get_Map(CComBSTR(L"l"), r); }},
        {L"Map", DISPATCH_PROPERTYPUT, {CComVariant(L"n"), CComVariant(4)},
         [](ITypecrate3* o, VARIANT*) { return o->put_Map(CComBSTR(L"n"), CComVariant(4)); }},
        {L"Map", DISPATCH_PROPERTYPUTREF, {CComVariant(L""), CComVariant(4)},
         [](ITypecrate3* o, VARIANT*) { return o->putref_Map(CComBSTR(L""), CComVariant(4)); }},
        {L"MapInsert", DISPATCH_METHOD, {CComVariant(0), CComVariant(L"z"), CComVariant(L"v")},
         [](ITypecrate3* o, VARIANT*) { return o->MapInsert(0, CComBSTR(L"z"), CComVariant(L"v")); }},
        {L"MapInsert", DISPATCH_METHOD, {CComVariant(9), CComVariant(L"z"), CComVariant(L"v")},
         [](ITypecrate3* o, VARIANT*) { return o->MapInsert(9, CComBSTR(L"z"), CComVariant(L"v")); }},
        {L"MapErase", DISPATCH_METHOD, {CComVariant(L"s")},
         [](ITypecrate3* o, VARIANT*) { return o->MapErase(CComBSTR(L"s")); }},
        {L"MapGetKey", DISPATCH_METHOD, {CComVariant(1)},
         [](ITypecrate3* o, VARIANT* r) { r->vt = VT_BSTR; return o->MapGetKey(1, &r->bstrVal); }},
        {L"MapIsKeyExist", DISPATCH_METHOD, {CComVariant(L"l")},
         [](ITypecrate3* o, VARIANT* r) { r->vt = VT_BOOL; return o->MapIsKeyExist(CComBSTR(L"l"), &r->boolVal); }},
        {L"List", DISPATCH_PROPERTYGET, {CComVariant(3)},
         [](ITypecrate3* o, VARIANT* r) { return o->get_List(3, r); }},
        {L"List", DISPATCH_PROPERTYPUT, {CComVariant(1), CComVariant(L"w")},
         [](ITypecrate3* o, VARIANT*) { return o->put_List(1, CComVariant(L"w")); }},
        {L"List", DISPATCH_PROPERTYPUTREF, {CComVariant(0), CComVariant(2)},
         [](ITypecrate3* o, VARIANT*) { return o->putref_List(0, CComVariant(2)); }},
        {L"ListItemType", DISPATCH_PROPERTYGET, {},
         [](ITypecrate3* o, VARIANT* r) { return o->get_ListItemType(r); }},
        {L"ListItemType", DISPATCH_PROPERTYPUT, {CComVariant(1)},
         [](ITypecrate3* o, VARIANT*) { return o->put_ListItemType(CComVariant(1)); }},
        {L"ListItemType", DISPATCH_PROPERTYPUTREF, {CComVariant(L"m")},
         [](ITypecrate3* o, VARIANT*) { return o->putref_ListItemType(CComVariant(L"m")); }},
        {L"ListInsert", DISPATCH_METHOD, {CComVariant(0), CComVariant(8)},
         [](ITypecrate3* o, VARIANT*) { return o->ListInsert(0, CComVariant(8)); }},
        {L"ListErase", DISPATCH_METHOD, {CComVariant(0)}, [](ITypecrate3* o, VARIANT*) { return o->ListErase(0); }},
        {L"Format", DISPATCH_PROPERTYGET, {},
         [](ITypecrate3* o, VARIANT* r) { r->vt = VT_UI4; return o->get_Format(&r->ulVal); }},
        {L"Format", DISPATCH_PROPERTYPUT, {CComVariant(6)}, [](ITypecrate3* o, VARIANT*) { return o->put_Format(6); }},
        {L"Flag", DISPATCH_PROPERTYGET, {CComVariant(2)},
         [](ITypecrate3* o, VARIANT* r) { r->vt = VT_BOOL; return o->get_Flag(2, &r->boolVal); }},
        {L"Flag", DISPATCH_PROPERTYPUT, {CComVariant(2), CComVariant(true)},
         [](ITypecrate3* o, VARIANT*) { return o->put_Flag(2, VARIANT_TRUE); }},
        {L"CppGetInt", DISPATCH_METHOD, {},
         [](ITypecrate3* o, VARIANT* r) { r->vt = VT_UI8; return o->CppGetInt(&r->ullVal); }},
        {L"CppSetInt", DISPATCH_METHOD, {Typed(VT_UI8, 12)}, [](ITypecrate3* o, VARIANT*) { return o->CppSetInt(12); }},
        {L"CppGetText", DISPATCH_METHOD, {},
         [](ITypecrate3* o, VARIANT* r) { r->vt = VT_BSTR; return o->CppGetText(&r->bstrVal); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << CW2A(c.name).c_str() << " flags " << c.flags);
        CComPtr<ITypecrate3> late = New();
        CComPtr<ITypecrate3> early = New();
        for (ITypecrate3* o : {late.p, early.p})
        {
            o->CppSetMapItem("a", CComVariant(1));
            o->CppSetMapItem("s", CComVariant(L"text"));
            o->CppSetMapItem("l", CComVariant(5));
        }
        CComVariant lateResult;
        CComVariant earlyResult;
        const HRESULT lateHr = Call(late, c.name, c.flags, c.args, &lateResult);
        const HRESULT earlyHr = c.early(early, &earlyResult);
        if (FAILED(earlyHr))
        {
            EXPECT_EQ(lateHr, earlyHr);
        }
        else
        {
            EXPECT_EQ(lateHr, S_OK); // S_FALSE comes back through Invoke as success
            if (earlyResult.vt != VT_EMPTY)
            {
                EXPECT_EQ(Shown(lateResult), Shown(earlyResult));
            }
        }
        EXPECT_EQ(Dump(late), Dump(early));
    }

    // MapGetItem's key comes back through a by-reference argument.
    CComPtr<ITypecrate3> map = New();
    map->CppSetMapItem("a", CComVariant(1));
    map->CppSetMapItem("b", CComVariant(L"two"));
    CComBSTR key;
    CComVariant keyRef;
    keyRef.vt = VT_BSTR | VT_BYREF;
    keyRef.pbstrVal = &key;
    CComVariant item;
    EXPECT_EQ(Call(map, L"MapGetItem", DISPATCH_METHOD, {CComVariant(1), keyRef}, &item), S_OK);
    keyRef.vt = VT_EMPTY; // the BSTR belongs to `key`
    EXPECT_STREQ(key, L"b");
    EXPECT_EQ(Shown(item), "object 'two'");

    // CppGetText on text, where it answers.
    CComPtr<ITypecrate3> text = New();
    text->CppSetText(L"t\u00e9");
    CComVariant value;
    EXPECT_EQ(Call(text, L"CppGetText", DISPATCH_METHOD, {}, &value), S_OK);
    ASSERT_EQ(value.vt, VT_BSTR);
    EXPECT_STREQ(value.bstrVal, L"t\u00e9");
}

} // namespace
