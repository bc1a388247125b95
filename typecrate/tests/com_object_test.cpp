// The Typecrate object early-bound, as hubs call it: the value conversions,
// map and list access, children sharing their parent's tree, and errors with
// their last-error codes.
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

constexpr DWORD kInvalid = 20100001;
constexpr DWORD kBufferSmall = 20100006;
constexpr DWORD kNotImplemented = 20100013;

class TypecrateObject : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_server = new TypecrateServer(Built(L"typecrate.dll")); }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override { ASSERT_NE(s_server->module(), nullptr); }

    CComPtr<ITypecrate3> New() const { return s_server->Create(); }

    // The object in o's Value, as a Typecrate.
    static CComPtr<ITypecrate3> Child(const VARIANT& v)
    {
        CComPtr<ITypecrate3> child;
        if (v.vt == VT_DISPATCH && v.pdispVal)
            v.pdispVal->QueryInterface(IID_ITypecrate3, reinterpret_cast<void**>(&child));
        return child;
    }
    static CComPtr<ITypecrate3> MapChild(ITypecrate* o, const wchar_t* key)
    {
        CComVariant v;
        EXPECT_EQ(o->get_Map(CComBSTR(key), &v), S_OK);
        return Child(v);
    }
    static CComPtr<ITypecrate3> ListChild(ITypecrate* o, ULONG index)
    {
        CComVariant v;
        EXPECT_EQ(o->get_List(index, &v), S_OK);
        return Child(v);
    }
    static ULONG SubType(ITypecrate3* o)
    {
        ULONG sub = 99;
        o->CppGetSubType(&sub);
        return sub;
    }
    static std::string Encoded(ITypecrate* o, ULONG format)
    {
        o->put_Format(format);
        ULONG size = 0;
        o->CppEncode(nullptr, &size);
        std::string out(size, '\0');
        if (o->CppEncode(reinterpret_cast<BYTE*>(&out[0]), &size) != S_OK) return "!";
        out.resize(size);
        return out;
    }

    Apartment m_apartment;
    static TypecrateServer* s_server;
};
TypecrateServer* TypecrateObject::s_server = nullptr;

// ---------------------------------------------------------------- VARIANT into a node

TEST_F(TypecrateObject, VariantIntoNodeTable)
{
    struct Case
    {
        const char* what;
        CComVariant value;
        ULONG type;
        ULONG subType;
        std::string dump;
    };
    const std::vector<Case> cases = {
        {"VT_I1 -2", Typed(VT_I1, -2), TYPECRATE_INT, TYPECRATE_SI8, "-2"},
        {"VT_UI1 200", Typed(VT_UI1, 200), TYPECRATE_INT, TYPECRATE_UI8, "200"},
        {"VT_I2 -300", Typed(VT_I2, -300), TYPECRATE_INT, TYPECRATE_SI16, "-300"},
        {"VT_UI2 60000", Typed(VT_UI2, 60000), TYPECRATE_INT, TYPECRATE_UI16, "60000"},
        {"VT_I4 -5", Typed(VT_I4, -5), TYPECRATE_INT, TYPECRATE_SI32, "-5"},
        {"VT_INT -6", Typed(VT_INT, -6), TYPECRATE_INT, TYPECRATE_SI32, "-6"},
        {"VT_UI4 4000000000", Typed(VT_UI4, 4000000000u), TYPECRATE_INT, TYPECRATE_UI32, "4000000000"},
        {"VT_UINT 7", Typed(VT_UINT, 7u), TYPECRATE_INT, TYPECRATE_UI32, "7"},
        {"VT_I8 -2^40", Typed(VT_I8, -(1LL << 40)), TYPECRATE_INT, TYPECRATE_SI64, "-1099511627776"},
        {"VT_UI8 2^63", Typed(VT_UI8, 1ULL << 63), TYPECRATE_INT, TYPECRATE_UI64, "-9223372036854775808"},
        {"BSTR abc", BstrOf(L"abc"), TYPECRATE_STR, TYPECRATE_TEXT, "'abc'"},
        {"BSTR stops at NUL", BstrOf(std::wstring(L"ab\0cd", 5)), TYPECRATE_STR, TYPECRATE_TEXT, "'ab'"},
        {"BSTR as UTF-8", BstrOf(L"\u00e9"), TYPECRATE_STR, TYPECRATE_TEXT, "'\xc3\xa9'"},
        {"byte array on NONE", BytesOf(std::string("x\0y", 3)), TYPECRATE_STR, TYPECRATE_SUB_NONE,
         std::string("'x\0y'", 5)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CComPtr<ITypecrate3> o = New();
        EXPECT_EQ(o->put_Value(c.value), S_OK);
        ULONG type = 99;
        o->get_Type(&type);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(SubType(o), c.subType);
        EXPECT_EQ(Dump(o), c.dump);
    }
}

TEST_F(TypecrateObject, ByteArrayKeepsTextSubTypeAndEmptyKeepsType)
{
    CComPtr<ITypecrate3> o = New();
    o->CppSetText(L"old");
    EXPECT_EQ(o->put_Value(BytesOf("new")), S_OK);
    EXPECT_EQ(SubType(o), static_cast<ULONG>(TYPECRATE_TEXT));
    EXPECT_EQ(Dump(o), "'new'");

    EXPECT_EQ(o->put_Value(CComVariant()), S_OK); // VT_EMPTY empties and keeps STR
    EXPECT_EQ(Dump(o), "''");
    o->put_Value(Typed(VT_I4, 9));
    o->put_Value(CComVariant());
    EXPECT_EQ(Dump(o), "0");
    CComPtr<ITypecrate3> none = New();
    EXPECT_EQ(none->put_Value(CComVariant()), S_OK);
    EXPECT_EQ(Dump(none), "~");
}

TEST_F(TypecrateObject, RejectedValuesLeaveTheNode)
{
    CComPtr<ITypecrate3> o = New();
    o->put_Value(Typed(VT_I4, 7));
    CComVariant byRef;
    CComVariant inner(5);
    byRef.vt = VT_VARIANT | VT_BYREF;
    byRef.pvarVal = &inner;
    CComVariant nullObject(static_cast<IDispatch*>(nullptr));
    CComVariant ints;
    ints.vt = VT_ARRAY | VT_I4;
    ints.parray = ::SafeArrayCreateVector(VT_I4, 0, 2);
    CComVariant null;
    null.vt = VT_NULL;
    const CComVariant cases[] = {Typed(VT_R8, 1.5), Typed(VT_BOOL, true), Typed(VT_R4, 2), null, byRef,
                                 nullObject, ints};
    for (const CComVariant& value : cases)
    {
        SCOPED_TRACE(value.vt);
        EXPECT_EQ(o->put_Value(value), E_INVALIDARG);
        EXPECT_EQ(Dump(o), "7");
        EXPECT_EQ(SubType(o), static_cast<ULONG>(TYPECRATE_SI32));
    }
}

TEST_F(TypecrateObject, ObjectValueIsAnIndependentDeepCopy)
{
    CComPtr<ITypecrate3> source = New();
    source->CppSetMapItem("a", Typed(VT_I4, 1));
    MapChild(source, L"l")->put_List(1, BstrOf(L"x"));
    source->put_Format(3);
    source->put_Flag(TYPECRATE_XML_TRIM, VARIANT_TRUE);

    CComPtr<ITypecrate3> copy = New();
    EXPECT_EQ(copy->put_Value(ObjectOf(source)), S_OK);
    EXPECT_EQ(Dump(copy), "{a:1,l:[~,'x']}");
    ULONG format = 0;
    copy->get_Format(&format);
    EXPECT_EQ(format, 3u);

    // By reference too; afterwards the two trees are apart.
    CComPtr<ITypecrate3> byRef = New();
    IDispatch* pointer = source;
    CComVariant ref;
    ref.vt = VT_DISPATCH | VT_BYREF;
    ref.ppdispVal = &pointer;
    EXPECT_EQ(byRef->put_Value(ref), S_OK);
    ref.vt = VT_EMPTY; // not owned
    MapChild(copy, L"a")->put_Value(Typed(VT_I4, 2));
    EXPECT_EQ(Dump(source), "{a:1,l:[~,'x']}");
    EXPECT_EQ(Dump(byRef), "{a:1,l:[~,'x']}");
}

// ---------------------------------------------------------------- node into a VARIANT

TEST_F(TypecrateObject, NodeIntoVariantTable)
{
    struct Case
    {
        ULONG subType;
        VARTYPE vt;
        LONGLONG value; // read back from the VARIANT's own field
    };
    // 0x1FF / -2 in every width: only the low bits of the width come back.
    const Case cases[] = {
        {TYPECRATE_SI8, VT_I1, -1},        {TYPECRATE_UI8, VT_UI1, 0xFF},      {TYPECRATE_SI16, VT_I2, 0x1FF},
        {TYPECRATE_UI16, VT_UI2, 0x1FF},   {TYPECRATE_SI32, VT_I4, 0x1FF},     {TYPECRATE_UI32, VT_UI4, 0x1FF},
        {TYPECRATE_UINT, VT_UINT, 0x1FF},  {TYPECRATE_SINT, VT_INT, 0x1FF},    {TYPECRATE_SI64, VT_I8, 0x1FF},
        {TYPECRATE_UI64, VT_UI8, 0x1FF},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.subType);
        CComPtr<ITypecrate3> o = New();
        o->put_Value(Typed(VT_I4, 0x1FF));
        ASSERT_EQ(o->CppSetSubType(c.subType), S_OK);
        CComVariant v;
        ASSERT_EQ(o->get_Value(&v), S_OK);
        EXPECT_EQ(v.vt, c.vt);
        LONGLONG read = 0;
        switch (v.vt)
        {
        case VT_I1: read = v.cVal; break;
        case VT_UI1: read = v.bVal; break;
        case VT_I2: read = v.iVal; break;
        case VT_UI2: read = v.uiVal; break;
        case VT_I4: read = v.lVal; break;
        case VT_UI4: read = v.ulVal; break;
        case VT_UINT: read = v.uintVal; break;
        case VT_INT: read = v.intVal; break;
        case VT_I8: read = v.llVal; break;
        case VT_UI8: read = static_cast<LONGLONG>(v.ullVal); break;
        default: break;
        }
        EXPECT_EQ(read, c.value);
    }

    // INT without a sub-type: VT_INT.
    CComPtr<ITypecrate3> plain = New();
    plain->put_Type(TYPECRATE_INT);
    CComVariant v;
    plain->get_Value(&v);
    EXPECT_EQ(v.vt, VT_INT);
    // CppSetInt stores UI64.
    plain->CppSetInt(5);
    v.Clear();
    plain->get_Value(&v);
    EXPECT_EQ(v.vt, VT_UI8);
    EXPECT_EQ(v.ullVal, 5u);
}

TEST_F(TypecrateObject, StringsAndContainersIntoVariant)
{
    CComPtr<ITypecrate3> o = New();
    o->put_Value(BstrOf(L"abc"));
    ULONG size = 0;
    o->get_Size(&size);
    EXPECT_EQ(size, 3u);
    CComVariant v;
    o->get_Value(&v);
    ASSERT_EQ(v.vt, VT_BSTR);
    EXPECT_STREQ(v.bstrVal, L"abc");

    // TEXT stops at a NUL; DATA comes back as the whole byte array.
    const BYTE bytes[] = {'a', 'b', 0, 'c'};
    o->CppSetBuffer(bytes, 4);
    v.Clear();
    o->get_Value(&v);
    ASSERT_EQ(v.vt, VT_ARRAY | VT_UI1);
    EXPECT_EQ(v.parray->rgsabound[0].cElements, 4u);
    EXPECT_EQ(v.parray->rgsabound[0].lLbound, 0);
    EXPECT_EQ(memcmp(v.parray->pvData, bytes, 4), 0);
    o->CppSetSubType(TYPECRATE_TEXT);
    v.Clear();
    o->get_Value(&v);
    ASSERT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(::SysStringLen(v.bstrVal), 2u);

    // NONE, LIST and MAP answer the object itself.
    for (ULONG type : {ULONG(TYPECRATE_LIST), ULONG(TYPECRATE_MAP)})
    {
        CComPtr<ITypecrate3> container = New();
        if (type != TYPECRATE_NONE) container->put_Type(type);
        CComVariant self;
        ASSERT_EQ(container->get_Value(&self), S_OK);
        ASSERT_EQ(self.vt, VT_DISPATCH);
        EXPECT_TRUE(CComPtr<IUnknown>(container).IsEqualObject(self.pdispVal));
    }
    CComPtr<ITypecrate3> none = New();
    CComVariant self;
    none->get_Value(&self);
    EXPECT_TRUE(CComPtr<IUnknown>(none).IsEqualObject(self.pdispVal));
}

// ---------------------------------------------------------------- IsEqual

TEST_F(TypecrateObject, IsEqualTable)
{
    CComPtr<ITypecrate3> number = New();
    number->put_Value(Typed(VT_I4, 257));
    CComPtr<ITypecrate3> wide = New();
    wide->put_Value(Typed(VT_I8, (1LL << 32) + 257));
    CComPtr<ITypecrate3> text = New();
    text->put_Value(BytesOf(std::string("ab\0c", 4)));
    CComPtr<ITypecrate3> map = New();
    map->CppSetMapItem("k", Typed(VT_I4, 1));
    CComPtr<ITypecrate3> sameMap = New();
    sameMap->CppSetMapItem("k", Typed(VT_UI8, 1));
    CComPtr<ITypecrate3> none = New();
    CComPtr<ITypecrate3> otherNone = New();

    struct Case
    {
        const char* what;
        ITypecrate3* node;
        CComVariant value;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"257 ~ VT_UI1 1 (low 8 bits)", number, Typed(VT_UI1, 1), true},
        {"257 ~ VT_I1 1", number, Typed(VT_I1, 1), true},
        {"257 ~ VT_UI2 257", number, Typed(VT_UI2, 257), true},
        {"257 ~ VT_I2 2", number, Typed(VT_I2, 2), false},
        {"257 ~ VT_UI4 257", number, Typed(VT_UI4, 257u), true},
        {"257 ~ VT_INT 257", number, Typed(VT_INT, 257), true},
        {"2^32+257 ~ VT_UI4 257 (low 32 bits)", wide, Typed(VT_UI4, 257u), true},
        {"2^32+257 ~ VT_I8 257 (all 64 bits)", wide, Typed(VT_I8, 257), false},
        {"257 ~ VT_UI8 257", number, Typed(VT_UI8, 257), true},
        {"257 ~ BSTR 257", number, BstrOf(L"257"), false},
        {"257 ~ VT_R8 257", number, Typed(VT_R8, 257.0), false},
        {"text ~ whole BSTR with NUL", text, BstrOf(std::wstring(L"ab\0c", 4)), true},
        {"text ~ BSTR cut at NUL", text, BstrOf(L"ab"), false},
        {"text ~ same bytes", text, BytesOf(std::string("ab\0c", 4)), true},
        {"text ~ longer bytes", text, BytesOf(std::string("ab\0cd", 5)), false},
        {"text ~ VT_BOOL", text, Typed(VT_BOOL, true), false},
        {"map ~ equal map, other sub-type", map, ObjectOf(sameMap), true},
        {"map ~ number", map, ObjectOf(number), false},
        {"NONE ~ other NONE", none, ObjectOf(otherNone), false},
        {"NONE ~ itself", none, ObjectOf(none), true},
        {"map ~ null object", map, CComVariant(static_cast<IDispatch*>(nullptr)), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        VARIANT_BOOL equal = 42;
        EXPECT_EQ(c.node->IsEqual(c.value, &equal), S_OK);
        EXPECT_EQ(equal, c.equal ? VARIANT_TRUE : VARIANT_FALSE);
    }
}

// ---------------------------------------------------------------- maps

TEST_F(TypecrateObject, MapAccess)
{
    CComPtr<ITypecrate3> o = New();
    o->CppSetText(L"was text");
    CComVariant nothing;
    EXPECT_EQ(o->get_Map(CComBSTR(L""), &nothing), E_INVALIDARG);
    EXPECT_EQ(Dump(o), "'was text'"); // an empty key changes nothing

    EXPECT_NE(MapChild(o, L"a"), nullptr);
    EXPECT_EQ(Dump(o), "{a:~}");
    EXPECT_EQ(o->put_Map(CComBSTR(L"b"), BstrOf(L"x")), S_OK);
    EXPECT_EQ(o->MapInsert(0, CComBSTR(L"first"), Typed(VT_I4, 1)), S_OK);
    EXPECT_EQ(o->MapInsert(3, CComBSTR(L"last"), Typed(VT_I4, 2)), S_OK);
    EXPECT_EQ(Dump(o), "{first:1,a:~,b:'x',last:2}");
    EXPECT_EQ(o->MapInsert(0, CComBSTR(L"a"), Typed(VT_I4, 3)), E_INVALIDARG); // exists
    EXPECT_EQ(o->MapInsert(9, CComBSTR(L"z"), Typed(VT_I4, 3)), E_INVALIDARG); // past the count
    EXPECT_EQ(o->MapInsert(0, CComBSTR(L"r"), Typed(VT_R8, 1.0)), E_INVALIDARG); // the key stays, NONE
    EXPECT_EQ(Dump(o), "{r:~,first:1,a:~,b:'x',last:2}");

    CComBSTR key;
    EXPECT_EQ(o->MapGetKey(1, &key), S_OK);
    EXPECT_STREQ(key, L"first");
    key.Empty();
    EXPECT_EQ(o->MapGetKey(5, &key), E_INVALIDARG);
    CComVariant item;
    EXPECT_EQ(o->MapGetItem(3, &key, &item), S_OK);
    EXPECT_STREQ(key, L"b");
    EXPECT_EQ(Dump(Child(item)), "'x'");
    key.Empty();
    item.Clear();
    EXPECT_EQ(o->MapGetItem(5, &key, &item), E_INVALIDARG);
    EXPECT_EQ(key.m_str, nullptr);
    EXPECT_EQ(item.vt, VT_EMPTY);

    EXPECT_EQ(o->MapErase(CComBSTR(L"a")), S_OK);
    EXPECT_EQ(o->MapErase(CComBSTR(L"a")), E_INVALIDARG);
    VARIANT_BOOL exists = 0;
    EXPECT_EQ(o->MapIsKeyExist(CComBSTR(L"b"), &exists), S_OK);
    EXPECT_EQ(exists, VARIANT_TRUE);
    EXPECT_EQ(o->MapIsKeyExist(CComBSTR(L"a"), &exists), S_OK);
    EXPECT_EQ(exists, VARIANT_FALSE);
    EXPECT_EQ(o->MapIsKeyExist(CComBSTR(L""), &exists), E_INVALIDARG);

    // An empty value under an existing text key empties the text; keys stay.
    EXPECT_EQ(o->put_Map(CComBSTR(L"b"), CComVariant()), S_OK);
    EXPECT_EQ(Dump(o), "{r:~,first:1,b:'',last:2}");

    // Asking never turns a node into a map.
    CComPtr<ITypecrate3> number = New();
    number->put_Value(Typed(VT_I4, 4));
    EXPECT_EQ(number->MapIsKeyExist(CComBSTR(L"a"), &exists), S_OK);
    EXPECT_EQ(exists, VARIANT_FALSE);
    EXPECT_EQ(number->CppIsMapKeyExist("a"), S_FALSE);
    EXPECT_EQ(Dump(number), "4");
}

TEST_F(TypecrateObject, NarrowKeysAreBytesAndWideKeysCodePage936)
{
    CComPtr<ITypecrate3> o = New();
    // The empty key is allowed narrow, but converts to no text when read back wide.
    EXPECT_EQ(o->CppSetMapItem("", Typed(VT_I4, 1)), S_OK);
    CComVariant item;
    EXPECT_EQ(o->CppGetMapItem("n", &item), S_OK);
    ULONG size = 0;
    o->get_Size(&size);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(o->CppIsMapKeyExist(""), S_OK);
    CComBSTR key;
    EXPECT_EQ(o->MapGetKey(0, &key), E_FAIL);
    EXPECT_EQ(o->MapGetItem(0, &key, &item), E_FAIL);

    // A wide key is stored as code page 936 and read back as it was.
    const wchar_t chinese[] = L"\u4e2d\u6587";
    EXPECT_EQ(o->put_Map(CComBSTR(chinese), Typed(VT_I4, 2)), S_OK);
    EXPECT_EQ(o->CppIsMapKeyExist("\xd6\xd0\xce\xc4"), S_OK);
    key.Empty();
    EXPECT_EQ(o->MapGetKey(2, &key), S_OK);
    EXPECT_STREQ(key, chinese);

    // Characters code page 936 lacks become '?', so such keys alias.
    CComPtr<ITypecrate3> alias = New();
    alias->put_Map(CComBSTR(L"\u0e01"), Typed(VT_I4, 1));
    alias->put_Map(CComBSTR(L"\u0e02"), Typed(VT_I4, 2));
    EXPECT_EQ(Dump(alias), "{?:2}");
}

// ---------------------------------------------------------------- lists

TEST_F(TypecrateObject, ListAccess)
{
    CComPtr<ITypecrate3> o = New();
    EXPECT_NE(ListChild(o, 3), nullptr);
    EXPECT_EQ(Dump(o), "[~,~,~,~]");

    CComPtr<ITypecrate3> two = New();
    two->put_List(1, Typed(VT_I4, 2));
    EXPECT_EQ(two->ListInsert(5, Typed(VT_I4, 5)), E_INVALIDARG);
    EXPECT_EQ(two->ListInsert(2, Typed(VT_I4, 3)), S_OK);
    EXPECT_EQ(two->ListInsert(0, Typed(VT_I4, 0)), S_OK);
    EXPECT_EQ(Dump(two), "[0,~,2,3]");
    EXPECT_EQ(two->ListInsert(1, Typed(VT_R8, 1.5)), E_INVALIDARG); // a NONE item stays
    EXPECT_EQ(Dump(two), "[0,~,~,2,3]");
    EXPECT_EQ(two->ListErase(5), E_INVALIDARG);
    EXPECT_EQ(two->ListErase(1), S_OK);
    EXPECT_EQ(Dump(two), "[0,~,2,3]");

    // The item template, and a list made from another type.
    CComVariant model;
    EXPECT_EQ(two->get_ListItemType(&model), S_OK);
    EXPECT_EQ(Dump(Child(model)), "~");
    EXPECT_EQ(two->put_ListItemType(Typed(VT_I2, 7)), S_OK);
    EXPECT_EQ(Dump(Child(model)), "7"); // the object read before sees the change
    CComPtr<ITypecrate3> text = New();
    text->CppSetText(L"t");
    EXPECT_EQ(text->ListErase(0), E_INVALIDARG);
    EXPECT_EQ(Dump(text), "[]");
}

TEST_F(TypecrateObject, IndexesFromTheLimitReachAFreshNodeEachTime)
{
    CComPtr<ITypecrate3> a = New();
    CComPtr<ITypecrate3> b = New();
    EXPECT_EQ(a->put_List(0x1FFFFFFF, Typed(VT_I4, 9)), S_OK);
    EXPECT_EQ(a->put_List(0x1FFFFFFF, Typed(VT_R8, 9.0)), E_INVALIDARG); // the conversion's answer
    EXPECT_EQ(Dump(a), "[]"); // a list now, and it did not grow
    CComPtr<ITypecrate3> distant = ListChild(b, 0x20000000);
    EXPECT_EQ(Dump(distant), "~");
    EXPECT_EQ(Dump(ListChild(a, 0xFFFFFFFF)), "~");
    distant->put_Value(Typed(VT_I4, 1));
    EXPECT_EQ(Dump(b), "[]");
    EXPECT_EQ(Dump(ListChild(b, 0x20000000)), "~");
}

// ---------------------------------------------------------------- children

TEST_F(TypecrateObject, ChildrenShareTheParentsTreeAndOutliveIt)
{
    CComPtr<ITypecrate3> parent = New();
    CComPtr<ITypecrate3> name = MapChild(parent, L"name");
    CComPtr<ITypecrate3> items = MapChild(parent, L"items");
    CComPtr<ITypecrate3> first = ListChild(items, 0);
    name->CppSetText(L"box");
    first->put_Value(Typed(VT_I4, 1));
    EXPECT_EQ(Encoded(parent, 3), "{\"name\":\"box\",\"items\":[1]}");

    // Cleared, erased or released: the children keep their nodes and work on.
    items->ListErase(0);
    first->put_Value(Typed(VT_I4, 2));
    EXPECT_EQ(Dump(first), "2");
    parent->Clear();
    EXPECT_EQ(Dump(parent), "{}");
    name->put_Value(BstrOf(L"kept"));
    EXPECT_EQ(Dump(name), "'kept'");
    parent.Release();
    items->put_List(0, BstrOf(L"x"));
    EXPECT_EQ(Dump(items), "['x']");
}

TEST_F(TypecrateObject, DecodedChildrenOutliveTheirDocument)
{
    CComPtr<ITypecrate3> parent = New();
    parent->put_Format(3);
    const char json[] = "{\"a\":{\"b\":[1,\"two\"]},\"d\":\"x\"}";
    ULONG size = sizeof(json) - 1;
    ASSERT_EQ(parent->CppDecode(reinterpret_cast<const BYTE*>(json), &size), S_OK);
    CComPtr<ITypecrate3> b = MapChild(MapChild(parent, L"a"), L"b");
    CComPtr<ITypecrate3> two = ListChild(b, 1);

    // Decoded over and released: the children keep the first decode's nodes.
    const char other[] = "[3]";
    size = sizeof(other) - 1;
    ASSERT_EQ(parent->CppDecode(reinterpret_cast<const BYTE*>(other), &size), S_OK);
    EXPECT_EQ(Dump(parent), "[3]");
    parent.Release();
    EXPECT_EQ(Dump(b), "[1,'two']");
    b->put_List(2, BstrOf(L"more"));
    two->put_Value(Typed(VT_I4, 2));
    EXPECT_EQ(Dump(b), "[1,2,'more']");
    b.Release();
    EXPECT_EQ(Dump(two), "2");
}

TEST_F(TypecrateObject, SelfAndAncestorValuesAreCopiedWhole)
{
    CComPtr<ITypecrate3> root = New();
    root->CppSetMapItem("n", Typed(VT_I4, 1));
    CComPtr<ITypecrate3> child = MapChild(root, L"c");
    CComPtr<ITypecrate3> grandchild = MapChild(child, L"g");
    grandchild->put_Value(BstrOf(L"leaf"));

    EXPECT_EQ(root->put_Value(ObjectOf(root)), S_OK); // itself: unchanged
    EXPECT_EQ(Dump(root), "{n:1,c:{g:'leaf'}}");

    EXPECT_EQ(child->put_Value(ObjectOf(root)), S_OK); // an ancestor
    EXPECT_EQ(Dump(root), "{n:1,c:{n:1,c:{g:'leaf'}}}");

    EXPECT_EQ(root->put_Value(ObjectOf(grandchild)), S_OK); // a descendant
    EXPECT_EQ(Dump(root), "'leaf'");
    EXPECT_EQ(Dump(grandchild), "'leaf'");

    // The same through a map put and the list template.
    CComPtr<ITypecrate3> list = New();
    list->put_List(0, Typed(VT_I4, 5));
    EXPECT_EQ(list->put_List(1, ObjectOf(list)), S_OK);
    EXPECT_EQ(Dump(list), "[5,[5,~]]");
    EXPECT_EQ(list->put_ListItemType(ObjectOf(list)), S_OK);
    EXPECT_EQ(list->put_Map(CComBSTR(L"m"), ObjectOf(list)), S_OK);
    EXPECT_EQ(Dump(list), "{m:{m:~}}"); // the list became a map before the copy
}

// ---------------------------------------------------------------- type, format, flags, early-bound members

TEST_F(TypecrateObject, TypeFormatAndFlags)
{
    CComPtr<ITypecrate3> o = New();
    o->put_Value(Typed(VT_I4, 7));
    EXPECT_EQ(o->put_Type(0), E_INVALIDARG);
    EXPECT_EQ(o->put_Type(5), E_INVALIDARG);
    EXPECT_EQ(o->put_Type(TYPECRATE_INT), S_OK);
    EXPECT_EQ(Dump(o), "7");
    EXPECT_EQ(o->put_Type(TYPECRATE_STR), S_OK);
    EXPECT_EQ(Dump(o), "''");
    EXPECT_EQ(SubType(o), static_cast<ULONG>(TYPECRATE_SUB_NONE));

    ULONG format = 0;
    o->get_Format(&format);
    EXPECT_EQ(format, 1u); // XML by default
    EXPECT_EQ(o->put_Format(256), S_OK);
    o->get_Format(&format);
    EXPECT_EQ(format, 0u);
    for (ULONG bad : {6u, 254u})
        EXPECT_EQ(o->put_Format(bad), E_INVALIDARG);
    for (ULONG good : {1u, 2u, 3u, 4u, 5u, 255u})
        EXPECT_EQ(o->put_Format(good), S_OK);

    VARIANT_BOOL set = 0;
    EXPECT_EQ(o->put_Flag(0x1000 | 0x2, VARIANT_TRUE), S_OK);
    o->get_Flag(0x1000, &set);
    EXPECT_EQ(set, VARIANT_TRUE);
    o->get_Flag(0x4 | 0x2, &set); // any of the bits
    EXPECT_EQ(set, VARIANT_TRUE);
    EXPECT_EQ(o->put_Flag(0x1000, 1), S_OK); // anything but VARIANT_TRUE clears
    o->get_Flag(0x1000, &set);
    EXPECT_EQ(set, VARIANT_FALSE);
}

TEST_F(TypecrateObject, EarlyBoundScalars)
{
    CComPtr<ITypecrate3> o = New();
    ULONGLONG number = 1;
    o->put_Type(TYPECRATE_LIST);
    EXPECT_EQ(o->CppGetInt(&number), E_UNEXPECTED);
    EXPECT_EQ(number, 0u);
    o->CppSetTextA("  -12abc");
    EXPECT_EQ(o->CppGetInt(&number), S_OK);
    EXPECT_EQ(static_cast<LONGLONG>(number), -12);
    EXPECT_EQ(SubType(o), static_cast<ULONG>(TYPECRATE_TEXT));

    // Buffers: the node's own bytes, compared over their whole length.
    const BYTE data[] = {'a', 0, 'b'};
    EXPECT_EQ(o->CppSetBuffer(data, 3), S_OK);
    EXPECT_EQ(SubType(o), static_cast<ULONG>(TYPECRATE_DATA));
    BYTE* own = nullptr;
    ULONG size = 0;
    EXPECT_EQ(o->CppGetBuffer(&own, &size), S_OK);
    ASSERT_EQ(size, 3u);
    EXPECT_EQ(memcmp(own, data, 3), 0);
    const BYTE differsAfterNul[] = {'a', 0, 'c'};
    EXPECT_EQ(o->CppIsEqualBuffer(data, 3), S_OK);
    EXPECT_EQ(o->CppIsEqualBuffer(differsAfterNul, 3), S_FALSE);
    EXPECT_EQ(o->CppIsEqualBuffer(data, 2), S_FALSE);

    // Text: the whole string comes back, embedded NULs included.
    CComBSTR text;
    EXPECT_EQ(o->CppGetText(&text), S_OK);
    EXPECT_EQ(text.Length(), 3u);
    o->CppSetText(L"\u00e9t\u00e9");
    EXPECT_EQ(Dump(o), "'\xc3\xa9t\xc3\xa9'");
    EXPECT_EQ(o->CppIsEqualText(L"\u00e9t\u00e9"), S_OK);
    EXPECT_EQ(o->CppIsEqualText(L"et"), S_FALSE);
    o->CppSetInt(3);
    text.Empty();
    EXPECT_EQ(o->CppGetText(&text), E_UNEXPECTED);
    EXPECT_EQ(text.m_str, nullptr);
    EXPECT_EQ(o->CppGetBuffer(&own, &size), E_UNEXPECTED);
    EXPECT_EQ(own, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(o->CppIsEqualText(L"3"), S_FALSE);
}

TEST_F(TypecrateObject, SubTypesByNodeType)
{
    struct Case
    {
        ULONG type;
        ULONG subType;
        HRESULT hr;
    };
    const Case cases[] = {
        {TYPECRATE_INT, 1, S_OK},           {TYPECRATE_INT, 10, S_OK},          {TYPECRATE_INT, 11, E_INVALIDARG},
        {TYPECRATE_INT, 0, E_INVALIDARG},   {TYPECRATE_STR, 11, S_OK},          {TYPECRATE_STR, 12, S_OK},
        {TYPECRATE_STR, 1, E_INVALIDARG},   {TYPECRATE_LIST, 1, E_INVALIDARG},  {TYPECRATE_MAP, 12, E_INVALIDARG},
        {TYPECRATE_NONE, 1, E_INVALIDARG},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.type << "/" << c.subType);
        CComPtr<ITypecrate3> o = New();
        if (c.type != TYPECRATE_NONE) o->put_Type(c.type);
        if (c.type == TYPECRATE_INT) o->put_Value(Typed(VT_I4, 300));
        EXPECT_EQ(o->CppSetSubType(c.subType), c.hr);
        if (c.hr == S_OK)
        {
            EXPECT_EQ(SubType(o), c.subType);
        }
        if (c.type == TYPECRATE_INT)
        {
            EXPECT_EQ(Dump(o), "300");
        }
    }
}

// ---------------------------------------------------------------- codecs and errors

TEST_F(TypecrateObject, EncodeAndDecodeWithTheirCodes)
{
    CComPtr<ITypecrate3> o = New();
    o->CppSetMapItem("a", Typed(VT_I4, 1));
    o->put_Format(3);

    // Measuring call, then the real one; success sets the last error to 0.
    ULONG size = 0;
    EXPECT_EQ(o->CppEncode(nullptr, &size), E_FAIL);
    EXPECT_EQ(::GetLastError(), kBufferSmall);
    EXPECT_EQ(size, 7u);
    std::string json(size, '\0');
    ::SetLastError(123);
    EXPECT_EQ(o->CppEncode(reinterpret_cast<BYTE*>(&json[0]), &size), S_OK);
    EXPECT_EQ(::GetLastError(), 0u);
    EXPECT_EQ(json, "{\"a\":1}");

    // ITeskSelfCoding: the same bytes as an array; success leaves the last error.
    CComQIPtr<ITeskSelfCoding> coding(o);
    ASSERT_TRUE(coding);
    SAFEARRAY* encoded = nullptr;
    ::SetLastError(777);
    ASSERT_EQ(coding->Encode(&encoded), S_OK);
    EXPECT_EQ(::GetLastError(), 777u);
    CComSafeArray<BYTE> array;
    ASSERT_EQ(array.Attach(encoded), S_OK);
    EXPECT_EQ(array.GetLowerBound(), 0);
    EXPECT_EQ(std::string(static_cast<const char*>(array.m_psa->pvData), array.GetCount()), json);

    // Decoding reports the bytes used; trailing bytes stay the caller's.
    CComPtr<ITypecrate3> back = New();
    back->put_Format(3);
    const std::string withTail = json + "tail";
    ULONG used = 0;
    ::SetLastError(777);
    CComQIPtr<ITeskSelfCoding> backCoding(back);
    EXPECT_EQ(backCoding->Decode(reinterpret_cast<const BYTE*>(withTail.data()),
                                 static_cast<ULONG>(withTail.size()), &used),
              S_OK);
    EXPECT_EQ(used, json.size());
    EXPECT_EQ(::GetLastError(), 777u);
    EXPECT_EQ(Dump(back), "{a:1}");
    used = 0;
    EXPECT_EQ(backCoding->Decode2(array.m_psa, &used), S_OK);
    EXPECT_EQ(used, json.size());

    // A decode that meets the end of its data reports 0xFFFFFFFF (INI always does).
    CComPtr<ITypecrate3> ini = New();
    ini->put_Format(5);
    const char text[] = "[s]\r\nk=v\r\n";
    size = sizeof(text) - 1;
    EXPECT_EQ(ini->CppDecode(reinterpret_cast<const BYTE*>(text), &size), S_OK);
    EXPECT_EQ(size, 0xFFFFFFFFu);
}

TEST_F(TypecrateObject, CodecErrorsReachTheLastError)
{
    CComPtr<ITypecrate3> o = New();
    o->put_Format(3);
    const std::string bad = "{\"a\":x}";
    ULONG size = static_cast<ULONG>(bad.size());
    EXPECT_EQ(o->CppDecode(reinterpret_cast<const BYTE*>(bad.data()), &size), E_FAIL);
    EXPECT_EQ(::GetLastError(), 25000021u);
    EXPECT_EQ(size, 0u);

    CComQIPtr<ITeskSelfCoding> coding(o);
    ULONG used = 5;
    EXPECT_EQ(coding->Decode(reinterpret_cast<const BYTE*>(bad.data()), static_cast<ULONG>(bad.size()), &used),
              E_FAIL);
    EXPECT_EQ(::GetLastError(), 25000021u);

    // A node the format cannot write: the codec's code with E_FAIL.
    CComPtr<ITypecrate3> none = New();
    none->put_Format(3);
    CComQIPtr<ITeskSelfCoding> noneCoding(none);
    SAFEARRAY* encoded = reinterpret_cast<SAFEARRAY*>(1);
    EXPECT_EQ(noneCoding->Encode(&encoded), E_FAIL);
    EXPECT_EQ(::GetLastError(), 25000001u);
    EXPECT_EQ(encoded, nullptr);
    size = 0;
    EXPECT_EQ(none->CppEncode(nullptr, &size), E_FAIL);
    EXPECT_EQ(::GetLastError(), 25000001u);

    // LOG has no reader.
    o->put_Format(255);
    size = static_cast<ULONG>(bad.size());
    EXPECT_EQ(o->CppDecode(reinterpret_cast<const BYTE*>(bad.data()), &size), E_FAIL);
    EXPECT_EQ(::GetLastError(), kInvalid);
}

TEST_F(TypecrateObject, ArgumentErrorsSetTheirLastError)
{
    CComPtr<ITypecrate3> o = New();
    o->CppSetMapItem("k", Typed(VT_I4, 1));
    CComQIPtr<ITeskSelfCoding> coding(o);
    const BYTE byte = '1';
    ULONG size = 1;
    ULONG used = 0;
    BYTE* buffer = nullptr;
    CComVariant item;
    struct Case
    {
        const char* what;
        std::function<HRESULT()> call;
        HRESULT hr;
        DWORD lastError;
    };
    const std::vector<Case> cases = {
        {"CppGetInt(null)", [&] { return o->CppGetInt(nullptr); }, E_POINTER, kInvalid},
        {"CppGetBuffer(null, size)", [&] { return o->CppGetBuffer(nullptr, &size); }, E_POINTER, kInvalid},
        {"CppGetBuffer(buf, null)", [&] { return o->CppGetBuffer(&buffer, nullptr); }, E_POINTER, kInvalid},
        {"CppGetText(null)", [&] { return o->CppGetText(nullptr); }, E_POINTER, kInvalid},
        {"CppGetMapItem(key, null)", [&] { return o->CppGetMapItem("k", nullptr); }, E_POINTER, kInvalid},
        {"CppGetSubType(null)", [&] { return o->CppGetSubType(nullptr); }, E_POINTER, kInvalid},
        {"CppEncode(buf, null)", [&] { return o->CppEncode(buffer, nullptr); }, E_POINTER, kInvalid},
        {"CppDecode(buf, null)", [&] { return o->CppDecode(&byte, nullptr); }, E_POINTER, kInvalid},
        {"CppSetBuffer(null, 1)", [&] { return o->CppSetBuffer(nullptr, 1); }, E_INVALIDARG, kInvalid},
        {"CppIsEqualBuffer(null, 1)", [&] { return o->CppIsEqualBuffer(nullptr, 1); }, E_INVALIDARG, kInvalid},
        {"CppGetMapItem(null key)", [&] { return o->CppGetMapItem(nullptr, &item); }, E_INVALIDARG, kInvalid},
        {"CppSetMapItem(null key)", [&] { return o->CppSetMapItem(nullptr, CComVariant(1)); }, E_INVALIDARG,
         kInvalid},
        {"CppIsMapKeyExist(null key)", [&] { return o->CppIsMapKeyExist(nullptr); }, E_INVALIDARG, kInvalid},
        {"CppEncode(null, 1)", [&] { size = 1; return o->CppEncode(nullptr, &size); }, E_INVALIDARG, kInvalid},
        {"CppDecode(null, 1)", [&] { size = 1; return o->CppDecode(nullptr, &size); }, E_INVALIDARG, kInvalid},
        {"Encode(null)", [&] { return coding->Encode(nullptr); }, E_INVALIDARG, kInvalid},
        {"Decode(null, 1)", [&] { return coding->Decode(nullptr, 1, &used); }, E_INVALIDARG, kInvalid},
        {"Decode(buf, 0)", [&] { return coding->Decode(&byte, 0, &used); }, E_INVALIDARG, kInvalid},
        {"Decode(buf, 1, null)", [&] { return coding->Decode(&byte, 1, nullptr); }, E_INVALIDARG, kInvalid},
        {"Decode2(null)", [&] { return coding->Decode2(nullptr, &used); }, E_INVALIDARG, kInvalid},
        {"CppReservedA", [&] { return o->CppReservedA(1); }, E_FAIL, kNotImplemented},
        {"CppReservedB", [&] { return o->CppReservedB(1, 2); }, E_FAIL, kNotImplemented},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ::SetLastError(0);
        EXPECT_EQ(c.call(), c.hr);
        EXPECT_EQ(::GetLastError(), c.lastError);
        EXPECT_EQ(Dump(o), "{k:1}");
    }

    // What keeps working with null: measuring, an empty buffer, an empty text.
    o->put_Format(3);
    size = 0;
    EXPECT_EQ(o->CppEncode(nullptr, &size), E_FAIL);
    EXPECT_EQ(::GetLastError(), kBufferSmall);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(o->CppIsEqualBuffer(nullptr, 0), S_FALSE);
    EXPECT_EQ(o->CppSetBuffer(nullptr, 0), S_OK);
    EXPECT_EQ(Dump(o), "''");
    EXPECT_EQ(SubType(o), static_cast<ULONG>(TYPECRATE_DATA));
    EXPECT_EQ(o->CppIsEqualBuffer(nullptr, 0), S_OK);
    EXPECT_EQ(o->CppSetText(nullptr), S_OK);
    EXPECT_EQ(SubType(o), static_cast<ULONG>(TYPECRATE_TEXT));
    EXPECT_EQ(o->CppIsEqualText(nullptr), S_OK);
}

// A tree as deep as a script builds with n = n.Map("a"), on a thread with a
// 1 MB stack: copied, compared, encoded (each writer answers its depth error),
// copied into its own bottom and dropped, with no crash.
TEST_F(TypecrateObject, DeepTreesOnAOneMegabyteStack)
{
    constexpr int kLevels = 100000;
    const std::function<DWORD()> run = [] {
        Apartment apartment;
        CComPtr<ITypecrate3> root = s_server->Create();
        CComPtr<ITypecrate3> node = root;
        for (int level = 1; level < kLevels && node; ++level) node = MapChild(node, L"a");
        if (!node) return 1;
        EXPECT_EQ(node->put_Value(CComVariant(1)), S_OK);

        CComPtr<ITypecrate3> copy = s_server->Create();
        EXPECT_EQ(copy->put_Value(CComVariant(static_cast<IDispatch*>(root))), S_OK);
        VARIANT_BOOL equal = VARIANT_FALSE;
        EXPECT_EQ(root->IsEqual(CComVariant(static_cast<IDispatch*>(copy)), &equal), S_OK);
        EXPECT_EQ(equal, VARIANT_TRUE);

        CComQIPtr<ITeskSelfCoding> coding(root);
        for (ULONG format : {0u, 1u, 2u, 3u, 255u})
        {
            EXPECT_EQ(root->put_Format(format), S_OK);
            SAFEARRAY* data = nullptr;
            ::SetLastError(0);
            EXPECT_EQ(coding->Encode(&data), E_FAIL) << "format " << format;
            EXPECT_EQ(::GetLastError(), 25000001u) << "format " << format;
            EXPECT_EQ(data, nullptr);
        }

        // Map("b") = root at the bottom doubles the depth; then the root goes.
        EXPECT_EQ(node->put_Map(CComBSTR(L"b"), CComVariant(static_cast<IDispatch*>(root))), S_OK);
        node.Release();
        coding.Release();
        copy.Release();
        root.Release();
        return 0;
    };
    const auto start = [](LPVOID body) WINAPI -> DWORD { return (*static_cast<const std::function<DWORD()>*>(body))(); };
    HANDLE thread = ::CreateThread(nullptr, 1024 * 1024, start, const_cast<std::function<DWORD()>*>(&run),
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(::WaitForSingleObject(thread, 120000), WAIT_OBJECT_0);
    DWORD code = 99;
    ::GetExitCodeThread(thread, &code);
    ::CloseHandle(thread);
    EXPECT_EQ(code, 0u) << "the worker did not finish (a crash ends the whole test program)";
}

} // namespace
