// Scriptbag objects driven through IDispatch and IDispatchEx, as script
// engines and hubs drive them.
#include <gtest/gtest.h>

#include <atlctl.h>

#include <climits>

#include "scriptbag/tests/bag_support.h"

using namespace bagtest;

namespace
{

class BagTest : public ::testing::Test
{
protected:
    ComApartment apartment;
    ScriptbagLibrary library;
    CComPtr<IDispatchEx> bag;

    void SetUp() override
    {
        ASSERT_NE(library.get(), nullptr);
        bag = library.NewBag();
        ASSERT_TRUE(bag);
    }
};

constexpr DISPID kIsScriptbag = -999, kLength = -998, kCount = -997, kNewEnum = -4, kAdd = -996, kRemove = -995,
                 kNew = -6, kClone = -994, kCopy = -993, kDataCenter = -992;

} // namespace

TEST_F(BagTest, TypeLibraryLaysIScriptbagAfterTheIDispatchExSlots)
{
    wchar_t path[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameW(library.get(), path, MAX_PATH), 0u);
    CComPtr<ITypeLib> typeLib;
    ASSERT_EQ(::LoadTypeLibEx(path, REGKIND_NONE, &typeLib), S_OK);
    CComPtr<ITypeInfo> dispatchEx;
    EXPECT_EQ(typeLib->GetTypeInfoOfGuid(__uuidof(IDispatchEx), &dispatchEx), S_OK);

    CComPtr<ITypeInfo> dispatchInfo, info;
    ASSERT_EQ(typeLib->GetTypeInfoOfGuid(IID_IScriptbag, &dispatchInfo), S_OK);
    HREFTYPE ref = 0;
    ASSERT_EQ(dispatchInfo->GetRefTypeOfImplType(-1, &ref), S_OK);
    ASSERT_EQ(dispatchInfo->GetRefTypeInfo(ref, &info), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    const WORD functions = attr->cFuncs;
    info->ReleaseTypeAttr(attr);

    // IUnknown (3) and IDispatch (4) and IDispatchEx (8) slots come first.
    const short firstSlot = static_cast<short>(15 * sizeof(void*));
    std::vector<DISPID> scriptable;
    for (WORD i = 0; i < functions; ++i)
    {
        FUNCDESC* desc = nullptr;
        ASSERT_EQ(info->GetFuncDesc(i, &desc), S_OK);
        EXPECT_EQ(desc->oVft, firstSlot + static_cast<short>(i * sizeof(void*)));
        if (!(desc->wFuncFlags & FUNCFLAG_FRESTRICTED)) scriptable.push_back(desc->memid);
        info->ReleaseFuncDesc(desc);
    }
    // The members the bag serves through the type library are exactly these.
    EXPECT_EQ(scriptable, (std::vector<DISPID>{kIsScriptbag, kLength, kCount, 0, kNewEnum, kAdd, kRemove, kNew, kClone,
                                               kCopy, kDataCenter}));
}

TEST_F(BagTest, TypeLibraryMembersAnswerThroughInvoke)
{
    CComVariant value;
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    ASSERT_EQ(bag->Invoke(kIsScriptbag, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &value, nullptr,
                          nullptr),
              S_OK);
    EXPECT_EQ(value.vt, VT_BOOL);
    EXPECT_EQ(value.boolVal, VARIANT_TRUE);

    // Names of declared members resolve without case.
    struct
    {
        const wchar_t* name;
        DISPID id;
    } names[] = {{L"length", kLength}, {L"LENGTH", kLength}, {L"count", kCount}, {L"Item", 0},
                 {L"isscriptbag", kIsScriptbag}, {L"DataCenter", kDataCenter}, {L"_NewEnum", kNewEnum}};
    for (const auto& n : names)
    {
        LPOLESTR name = const_cast<LPOLESTR>(n.name);
        DISPID id = 1;
        EXPECT_EQ(bag->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK) << n.name;
        EXPECT_EQ(id, n.id) << n.name;
    }

    // Add and Item through the type library's Invoke.
    CComVariant added;
    ASSERT_EQ(Call(bag, kAdd, DISPATCH_METHOD, {CComVariant(3), CComVariant(L"three")}, &added), S_OK);
    EXPECT_EQ(added.boolVal, VARIANT_TRUE);
    CComVariant item;
    ASSERT_EQ(Call(bag, 0, DISPATCH_METHOD, {CComVariant(3)}, &item), S_OK);
    ASSERT_EQ(item.vt, VT_BSTR);
    EXPECT_STREQ(item.bstrVal, L"three");
    ASSERT_EQ(Call(bag, kRemove, DISPATCH_METHOD, {CComVariant(3)}, nullptr), S_OK);
    EXPECT_EQ(Count(bag), 0);

    UINT count = 0;
    EXPECT_EQ(bag->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
}

TEST_F(BagTest, CreatedNamesTakeIdsCountingDownFromMinus10000)
{
    EXPECT_EQ(Ensure(bag, L"alpha"), -10000);
    EXPECT_EQ(Ensure(bag, L"beta"), -10001);
    EXPECT_EQ(Ensure(bag, L"alpha"), -10000);
    // Names compare by code unit: case and ignorable characters matter.
    EXPECT_EQ(Ensure(bag, L"Alpha"), -10002);
    EXPECT_EQ(Ensure(bag, L"al\u00ADpha"), -10003);

    struct
    {
        const wchar_t* name;
        HRESULT hr;
        DISPID id;
    } lookups[] = {
        {L"alpha", S_OK, -10000},  {L"5", S_OK, 5},   {L"-3", S_OK, -3},    {L"0", S_OK, 0},
        {L"gamma", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN}, {L"007", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
        {L"+1", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},     {L" 5", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
    };
    for (const auto& l : lookups)
    {
        DISPID id = 1;
        EXPECT_EQ(Find(bag, l.name, &id), l.hr) << l.name;
        EXPECT_EQ(id, l.id) << l.name;
    }
    // Index names never take a created id.
    EXPECT_EQ(Ensure(bag, L"12"), 12);
    EXPECT_EQ(Ensure(bag, L"gamma"), -10004);

    // GetIDsOfNames resolves the same names but never creates one.
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"beta"), const_cast<LPOLESTR>(L"delta"),
                        const_cast<LPOLESTR>(L"7")};
    DISPID ids[3] = {};
    EXPECT_EQ(bag->GetIDsOfNames(IID_NULL, names, 3, LOCALE_USER_DEFAULT, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], -10001);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
    EXPECT_EQ(ids[2], 7);
    DISPID id = 0;
    EXPECT_EQ(Find(bag, L"delta", &id), DISP_E_UNKNOWNNAME);
}

TEST_F(BagTest, LengthAndCountFollowPutsAddsAndDeletes)
{
    struct Step
    {
        enum Kind { PutName, PutIndex, AddIndex, DeleteId, RemoveIndex } kind;
        const wchar_t* name;
        DISPID id;
        LONG length, count;
    };
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"two named puts leave the mark at 0",
         {{Step::PutName, L"a", 0, 1, 1}, {Step::PutName, L"b", 0, 2, 2}}},
        {"an index put raises the mark", {{Step::PutIndex, nullptr, 5, 6, 1}}},
        {"Add leaves the mark alone", {{Step::AddIndex, nullptr, 5, 1, 1}}},
        {"deleting the top index lowers the mark",
         {{Step::PutIndex, nullptr, 2, 3, 1}, {Step::PutIndex, nullptr, 5, 6, 2}, {Step::DeleteId, nullptr, 5, 3, 1}}},
        {"deleting below the top keeps the mark",
         {{Step::PutIndex, nullptr, 2, 3, 1}, {Step::PutIndex, nullptr, 5, 6, 2}, {Step::DeleteId, nullptr, 2, 6, 1}}},
        {"deleting the last index resets the mark",
         {{Step::PutName, L"a", 0, 1, 1}, {Step::PutIndex, nullptr, 9, 10, 2}, {Step::DeleteId, nullptr, 9, 1, 1}}},
        {"Remove keeps the mark", {{Step::PutIndex, nullptr, 4, 5, 1}, {Step::RemoveIndex, nullptr, 4, 5, 0}}},
        {"a recomputed mark counts members that Add made",
         {{Step::AddIndex, nullptr, 8, 1, 1}, {Step::PutIndex, nullptr, 2, 3, 2}, {Step::DeleteId, nullptr, 2, 9, 1}}},
        {"the mark never passes 2147483647",
         {{Step::PutIndex, nullptr, INT_MAX, INT_MAX, 1}, {Step::PutIndex, nullptr, INT_MAX, INT_MAX, 1},
          {Step::DeleteId, nullptr, INT_MAX, 0, 0}}},
        {"negative index names never move the mark", {{Step::PutIndex, nullptr, -3, 1, 1}}},
    };
    for (const Case& c : cases)
    {
        CComPtr<IDispatchEx> b = library.NewBag();
        for (const Step& s : c.steps)
        {
            switch (s.kind)
            {
            case Step::PutName: ASSERT_EQ(Put(b, s.name, CComVariant(1)), S_OK) << c.what; break;
            case Step::PutIndex: ASSERT_EQ(Put(b, s.id, CComVariant(1)), S_OK) << c.what; break;
            case Step::AddIndex:
                ASSERT_EQ(Call(b, kAdd, DISPATCH_METHOD, {CComVariant(s.id), CComVariant(1)}, nullptr), S_OK)
                    << c.what;
                break;
            case Step::DeleteId: ASSERT_EQ(b->DeleteMemberByDispID(s.id), S_OK) << c.what; break;
            case Step::RemoveIndex:
                ASSERT_EQ(Call(b, kRemove, DISPATCH_METHOD, {CComVariant(s.id)}, nullptr), S_OK) << c.what;
                break;
            }
            EXPECT_EQ(Length(b), s.length) << c.what;
            EXPECT_EQ(Count(b), s.count) << c.what;
        }
    }
}

TEST_F(BagTest, DeleteResolvesNamesButNotTheTypeLibrary)
{
    ASSERT_EQ(Put(bag, L"x", CComVariant(1)), S_OK);
    ASSERT_EQ(Put(bag, 4, CComVariant(2)), S_OK);
    EXPECT_EQ(bag->DeleteMemberByName(CComBSTR(L"x"), 0), S_OK);
    EXPECT_EQ(bag->DeleteMemberByName(CComBSTR(L"4"), 0), S_OK);
    EXPECT_EQ(Count(bag), 0);
    EXPECT_EQ(bag->DeleteMemberByName(CComBSTR(L"x"), 0), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(bag->DeleteMemberByName(CComBSTR(L"never"), 0), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(bag->DeleteMemberByName(CComBSTR(L"length"), 0), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(bag->DeleteMemberByDispID(77), DISP_E_MEMBERNOTFOUND);
    // The name stays bound to its id.
    DISPID id = 0;
    EXPECT_EQ(Find(bag, L"x", &id), S_OK);
    EXPECT_EQ(id, -10000);
    CComVariant value;
    EXPECT_EQ(Get(bag, id, &value), DISP_E_MEMBERNOTFOUND);
}

TEST_F(BagTest, ItemReadsByNumberOrByName)
{
    ASSERT_EQ(Put(bag, 7, CComVariant(L"seven")), S_OK);
    ASSERT_EQ(Put(bag, L"name", CComVariant(3)), S_OK);
    struct
    {
        CComVariant key;
        VARTYPE vt;
    } cases[] = {
        {CComVariant(7), VT_BSTR},       {CComVariant(L"7"), VT_BSTR},   {CComVariant(L"007"), VT_EMPTY},
        {CComVariant(8), VT_EMPTY},      {CComVariant(L"name"), VT_I4},  {CComVariant(L"nobody"), VT_EMPTY},
        {CComVariant(7.0), VT_EMPTY},    {CComVariant(-10000), VT_I4},
    };
    for (auto& c : cases)
    {
        CComVariant result;
        EXPECT_EQ(Call(bag, 0, DISPATCH_METHOD, {c.key}, &result), S_OK);
        EXPECT_EQ(result.vt, c.vt);
        CComVariant direct;
        CComQIPtr<IScriptbag> early(bag.p);
        EXPECT_EQ(early->Item(c.key, &direct), S_OK);
        EXPECT_EQ(direct.vt, c.vt);
    }
}

TEST_F(BagTest, MemberNamesComeFromTheTablesOrTheIndex)
{
    const DISPID created = Ensure(bag, L"made");
    struct
    {
        DISPID id;
        HRESULT hr;
        const wchar_t* name;
    } cases[] = {
        {12, S_OK, L"12"}, {0, S_OK, L"0"}, {created, S_OK, L"made"}, {-10001, DISP_E_UNKNOWNNAME, nullptr},
        {kLength, DISP_E_UNKNOWNNAME, nullptr}, {-3, DISP_E_UNKNOWNNAME, nullptr},
    };
    for (const auto& c : cases)
    {
        CComBSTR name;
        EXPECT_EQ(bag->GetMemberName(c.id, &name), c.hr) << c.id;
        if (c.name)
        {
            EXPECT_STREQ(name, c.name);
        }
    }
    DWORD properties = 0;
    EXPECT_EQ(bag->GetMemberProperties(12345, grfdexPropAll, &properties), S_OK);
    EXPECT_EQ(properties, 5u);
    CComPtr<IUnknown> parent;
    EXPECT_EQ(bag->GetNameSpaceParent(&parent), E_NOTIMPL);
}

TEST_F(BagTest, EnumerationRunsInIdOrder)
{
    ASSERT_EQ(Put(bag, 3, CComVariant(L"three")), S_OK);
    ASSERT_EQ(Put(bag, L"x", CComVariant(L"x")), S_OK);
    ASSERT_EQ(Put(bag, 1, CComVariant(L"one")), S_OK);
    ASSERT_EQ(Put(bag, L"y", CComVariant(L"y")), S_OK);
    EXPECT_EQ(MemberIds(bag), (std::vector<DISPID>{-10001, -10000, 1, 3}));
    DISPID next = 0;
    EXPECT_EQ(bag->GetNextDispID(fdexEnumAll, 3, &next), S_FALSE);
    EXPECT_EQ(bag->GetNextDispID(fdexEnumAll, 2, &next), S_FALSE);
    CComPtr<IDispatchEx> empty = library.NewBag();
    EXPECT_EQ(empty->GetNextDispID(fdexEnumAll, DISPID_STARTENUM, &next), S_FALSE);

    // _NewEnum: the values in the same order, from a snapshot.
    CComVariant result;
    ASSERT_EQ(Call(bag, kNewEnum, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &result), S_OK);
    ASSERT_EQ(result.vt, VT_UNKNOWN);
    CComQIPtr<IEnumVARIANT> values(result.punkVal);
    ASSERT_TRUE(values);
    ASSERT_EQ(Put(bag, 0, CComVariant(L"late")), S_OK);
    VARIANT got[5];
    ULONG fetched = 0;
    EXPECT_EQ(values->Next(5, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 4u);
    const wchar_t* expected[] = {L"y", L"x", L"one", L"three"};
    for (ULONG i = 0; i < fetched; ++i)
    {
        EXPECT_STREQ(got[i].bstrVal, expected[i]);
        ::VariantClear(&got[i]);
    }
    EXPECT_EQ(values->Reset(), S_OK);
    EXPECT_EQ(values->Skip(3), S_OK);
    CComPtr<IEnumVARIANT> copy;
    ASSERT_EQ(values->Clone(&copy), S_OK);
    EXPECT_EQ(copy->Next(1, got, nullptr), S_OK);
    EXPECT_STREQ(got[0].bstrVal, L"three");
    ::VariantClear(&got[0]);
    EXPECT_EQ(copy->Skip(1), S_FALSE);
    EXPECT_EQ(values->Next(2, got, nullptr), E_INVALIDARG);
}

TEST_F(BagTest, ConstructCopiesInTheGivenMode)
{
    ASSERT_EQ(Put(bag, L"n", CComVariant(5)), S_OK);
    CComPtr<IDispatchEx> inner = library.NewBag();
    ASSERT_EQ(Put(inner, L"v", CComVariant(1)), S_OK);
    ASSERT_EQ(Put(bag, L"inner", CComVariant(static_cast<IDispatch*>(inner))), S_OK);

    enum Expect { Empty, Shares, Copies };
    struct
    {
        const char* what;
        std::vector<CComVariant> args;
        HRESULT hr;
        Expect expect;
    } cases[] = {
        {"no argument: mode 0", {}, S_OK, Empty},
        {"mode 0", {CComVariant(0)}, S_OK, Empty},
        {"mode 1", {CComVariant(1)}, S_OK, Shares},
        {"mode 2", {CComVariant(2)}, S_OK, Copies},
        {"a text argument", {CComVariant(L"2")}, DISP_E_BADVARTYPE, Empty},
        {"a 16-bit argument", {CComVariant(static_cast<short>(2))}, DISP_E_BADVARTYPE, Empty},
        {"two arguments", {CComVariant(1), CComVariant(2)}, DISP_E_BADPARAMCOUNT, Empty},
        {"an unknown mode", {CComVariant(3)}, E_INVALIDARG, Empty},
    };
    for (auto& c : cases)
    {
        std::vector<VARIANTARG> args(c.args.rbegin(), c.args.rend());
        DISPPARAMS dp = {args.empty() ? nullptr : args.data(), nullptr, static_cast<UINT>(args.size()), 0};
        CComVariant result;
        ASSERT_EQ(bag->InvokeEx(DISPID_VALUE, LOCALE_USER_DEFAULT, DISPATCH_CONSTRUCT, &dp, &result, nullptr,
                                nullptr),
                  c.hr)
            << c.what;
        if (FAILED(c.hr)) continue;
        ASSERT_EQ(result.vt, VT_DISPATCH) << c.what;
        CComQIPtr<IDispatchEx> made(result.pdispVal);
        ASSERT_TRUE(made);
        EXPECT_FALSE(SameObject(made, bag)) << c.what;
        if (c.expect == Empty)
        {
            EXPECT_EQ(Count(made), 0) << c.what;
            continue;
        }
        EXPECT_EQ(Get(made, L"n").lVal, 5) << c.what;
        CComPtr<IDispatchEx> madeInner = Inner(made, L"inner");
        ASSERT_TRUE(madeInner);
        EXPECT_EQ(SameObject(madeInner, inner), c.expect == Shares) << c.what;
        EXPECT_EQ(Get(madeInner, L"v").lVal, 1) << c.what;
    }
    // Without a result pointer the call still answers.
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    EXPECT_EQ(bag->InvokeEx(DISPID_VALUE, LOCALE_USER_DEFAULT, DISPATCH_CONSTRUCT, &none, nullptr, nullptr, nullptr),
              S_OK);
}

TEST_F(BagTest, NewCloneAndCopyMatchTheConstructModes)
{
    CComPtr<IDispatchEx> inner = library.NewBag();
    ASSERT_EQ(Put(bag, 3, CComVariant(static_cast<IDispatch*>(inner))), S_OK);
    ASSERT_EQ(Put(bag, L"s", CComVariant(L"text")), S_OK);
    struct
    {
        DISPID method;
        LONG count;
        bool shares;
    } cases[] = {{kNew, 0, false}, {kClone, 2, true}, {kCopy, 2, false}};
    for (const auto& c : cases)
    {
        CComVariant result;
        ASSERT_EQ(Call(bag, c.method, DISPATCH_METHOD, {}, &result), S_OK);
        ASSERT_EQ(result.vt, VT_DISPATCH);
        CComQIPtr<IDispatchEx> made(result.pdispVal);
        EXPECT_EQ(Count(made), c.count);
        if (!c.count) continue;
        // Index members keep their index; names are made anew in the copy.
        EXPECT_EQ(MemberIds(made), (std::vector<DISPID>{-10000, 3}));
        CComVariant nested;
        ASSERT_EQ(Get(made, 3, &nested), S_OK);
        EXPECT_EQ(SameObject(nested.pdispVal, inner), c.shares);
        EXPECT_STREQ(Get(made, L"s").bstrVal, L"text");
    }
}

TEST_F(BagTest, DeepCopyReproducesCyclesAndCopiesSharedObjectsTwice)
{
    // A bag that holds itself.
    ASSERT_EQ(Put(bag, L"me", CComVariant(static_cast<IDispatch*>(bag))), S_OK);
    CComVariant result;
    ASSERT_EQ(Call(bag, kCopy, DISPATCH_METHOD, {}, &result), S_OK);
    CComQIPtr<IDispatchEx> copy(result.pdispVal);
    CComPtr<IDispatchEx> me = Inner(copy, L"me");
    EXPECT_TRUE(SameObject(me, copy));
    EXPECT_FALSE(SameObject(me, bag));
    ASSERT_EQ(bag->DeleteMemberByName(CComBSTR(L"me"), 0), S_OK); // breaks the reference cycle
    ASSERT_EQ(copy->DeleteMemberByName(CComBSTR(L"me"), 0), S_OK);

    // Two bags that hold each other.
    CComPtr<IDispatchEx> a = library.NewBag(), b = library.NewBag();
    ASSERT_EQ(Put(a, L"b", CComVariant(static_cast<IDispatch*>(b))), S_OK);
    ASSERT_EQ(Put(b, L"a", CComVariant(static_cast<IDispatch*>(a))), S_OK);
    result.Clear();
    ASSERT_EQ(Call(a, kCopy, DISPATCH_METHOD, {}, &result), S_OK);
    CComQIPtr<IDispatchEx> copyA(result.pdispVal);
    CComPtr<IDispatchEx> copyB = Inner(copyA, L"b");
    ASSERT_TRUE(copyB);
    EXPECT_FALSE(SameObject(copyB, b));
    EXPECT_TRUE(SameObject(Inner(copyB, L"a"), copyA));
    b->DeleteMemberByName(CComBSTR(L"a"), 0);
    copyB->DeleteMemberByName(CComBSTR(L"a"), 0);

    // An object shared in two places, without a cycle, is copied twice.
    CComPtr<IDispatchEx> shared = library.NewBag(), holder = library.NewBag();
    ASSERT_EQ(Put(holder, L"first", CComVariant(static_cast<IDispatch*>(shared))), S_OK);
    ASSERT_EQ(Put(holder, L"second", CComVariant(static_cast<IDispatch*>(shared))), S_OK);
    result.Clear();
    ASSERT_EQ(Call(holder, kCopy, DISPATCH_METHOD, {}, &result), S_OK);
    CComQIPtr<IDispatchEx> copyHolder(result.pdispVal);
    CComPtr<IDispatchEx> first = Inner(copyHolder, L"first"), second = Inner(copyHolder, L"second");
    EXPECT_FALSE(SameObject(first, second));
    EXPECT_FALSE(SameObject(first, shared));
}

TEST_F(BagTest, DeepCopySharesWhatLiesBeyond256Levels)
{
    // A chain of 300 bags: level 1 is `bag`, each holds the next as "next".
    std::vector<CComPtr<IDispatchEx>> chain{bag};
    for (int level = 2; level <= 300; ++level)
    {
        CComPtr<IDispatchEx> next = library.NewBag();
        ASSERT_EQ(Put(chain.back(), L"next", CComVariant(static_cast<IDispatch*>(next))), S_OK);
        chain.push_back(next);
    }
    CComVariant result;
    ASSERT_EQ(Call(bag, kCopy, DISPATCH_METHOD, {}, &result), S_OK);
    CComQIPtr<IDispatchEx> node(result.pdispVal);
    for (size_t level = 1; level <= 256; ++level)
    {
        ASSERT_TRUE(node);
        ASSERT_FALSE(SameObject(node, chain[level - 1])) << level;
        node = Inner(node, L"next");
    }
    EXPECT_TRUE(SameObject(node, chain[256])); // level 257 is shared
}

TEST_F(BagTest, StoredFunctionIsCalledWithTheBagAsThis)
{
    FakeFunction function;
    ASSERT_EQ(Put(bag, L"f", CComVariant(static_cast<IDispatch*>(&function))), S_OK);
    const DISPID f = Ensure(bag, L"f");

    // One argument, as `b.f(21)` sends it.
    CComVariant result;
    ASSERT_EQ(Call(bag, f, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {CComVariant(21)}, &result), S_OK);
    EXPECT_EQ(result.lVal, 42);
    ASSERT_EQ(function.calls.size(), 1u);
    const FakeFunction::Call& call = function.calls[0];
    EXPECT_EQ(call.id, DISPID_VALUE);
    EXPECT_EQ(call.flags, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
    ASSERT_EQ(call.args.size(), 2u);
    EXPECT_EQ(call.named, std::vector<DISPID>{DISPID_THIS});
    ASSERT_EQ(call.args[0].vt, VT_DISPATCH);
    EXPECT_TRUE(SameObject(call.args[0].pdispVal, bag));
    EXPECT_EQ(call.args[1].lVal, 21);

    // The caller's named arguments follow DISPID_THIS, in their order.
    VARIANTARG args[3];
    args[0] = CComVariant(1); // named 7
    args[1] = CComVariant(2); // named 8
    args[2] = CComVariant(3); // positional
    DISPID named[2] = {7, 8};
    DISPPARAMS dp = {args, named, 3, 2};
    ASSERT_EQ(bag->InvokeEx(f, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &dp, nullptr, nullptr, nullptr), S_OK);
    ASSERT_EQ(function.calls.size(), 2u);
    EXPECT_EQ(function.calls[1].named, (std::vector<DISPID>{DISPID_THIS, 7, 8}));
    ASSERT_EQ(function.calls[1].args.size(), 4u);
    EXPECT_EQ(function.calls[1].args[1].lVal, 1);
    EXPECT_EQ(function.calls[1].args[3].lVal, 3);

    // Only members holding an object can be called.
    ASSERT_EQ(Put(bag, L"plain", CComVariant(5)), S_OK);
    EXPECT_EQ(Call(bag, Ensure(bag, L"plain"), DISPATCH_METHOD, {}, &result), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(Call(bag, Ensure(bag, L"missing"), DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &result),
              DISP_E_MEMBERNOTFOUND);
    function.calls.clear(); // the recorded arguments hold the bag
    bag.Release();
    EXPECT_EQ(function.refs, 1);
}

TEST_F(BagTest, BagCalledWithAKeyReadsThatItem)
{
    ASSERT_EQ(Put(bag, 5, CComVariant(L"five")), S_OK);
    VARIANTARG args[2];
    args[0].vt = VT_DISPATCH; // named DISPID_THIS: the bag itself
    args[0].pdispVal = bag;
    args[1] = CComVariant(5);
    DISPID named = DISPID_THIS;
    DISPPARAMS dp = {args, &named, 2, 1};
    CComVariant result;
    ASSERT_EQ(bag->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &dp, &result, nullptr,
                          nullptr),
              S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_STREQ(result.bstrVal, L"five");
}

TEST_F(BagTest, BadArgumentsAnswerWithoutCrashing)
{
    const DISPID x = Ensure(bag, L"x");
    ASSERT_EQ(Put(bag, x, CComVariant(1)), S_OK);
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    EXPECT_EQ(bag->Invoke(x, IID_NULL, 0, DISPATCH_PROPERTYPUT, &none, nullptr, nullptr, nullptr),
              DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(bag->Invoke(x, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, nullptr, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(bag->InvokeEx(x, 0, DISPATCH_CONSTRUCT, nullptr, nullptr, nullptr, nullptr), E_INVALIDARG);
    // Reads without a result pointer still answer.
    EXPECT_EQ(bag->Invoke(x, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(bag->Invoke(kLength, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(Call(bag, 0, DISPATCH_METHOD, {CComVariant(L"x")}, nullptr), S_OK);
    FakeFunction function;
    ASSERT_EQ(Put(bag, L"f", CComVariant(static_cast<IDispatch*>(&function))), S_OK);
    EXPECT_EQ(Call(bag, Ensure(bag, L"f"), DISPATCH_METHOD, {}, nullptr), S_OK);
    CComQIPtr<IScriptbag> early(bag.p);
    EXPECT_EQ(early->Item(CComVariant(L"x"), nullptr), S_OK);
    EXPECT_EQ(early->Add(1, CComVariant(1), nullptr), S_OK);
    EXPECT_EQ(early->get_length(nullptr), E_POINTER);
    EXPECT_EQ(early->CopyValue(nullptr, nullptr, 2), E_POINTER);
    EXPECT_EQ(bag->GetDispID(CComBSTR(L"x"), 0, nullptr), E_POINTER);
    // A name without text is a name like any other.
    DISPID id = 0;
    EXPECT_EQ(bag->GetDispID(nullptr, fdexNameEnsure, &id), S_OK);
    EXPECT_EQ(id, Ensure(bag, L""));
    bag.Release();
}

TEST_F(BagTest, MemberNamedLikeAMethodIsAPlainMember)
{
    const wchar_t* names[] = {L"Invoke", L"GetDispID", L"QueryInterface", L"CopyValue", L"RemoteInvokeEx"};
    DISPID expected = -10000;
    for (const wchar_t* name : names)
    {
        LPOLESTR n = const_cast<LPOLESTR>(name);
        DISPID id = 0;
        EXPECT_EQ(bag->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME) << name;
        ASSERT_EQ(Ensure(bag, name), expected) << name;
        ASSERT_EQ(Put(bag, name, CComVariant(name)), S_OK);
        EXPECT_STREQ(Get(bag, name).bstrVal, name);
        --expected;
    }
    EXPECT_EQ(Count(bag), 5);
}

TEST_F(BagTest, StoredValuesDoNotPointIntoTheCaller)
{
    // A value passed by reference is stored as the value it refers to.
    CComVariant local(L"before");
    VARIANT byRef;
    byRef.vt = VT_BYREF | VT_VARIANT;
    byRef.pvarVal = &local;
    ASSERT_EQ(Put(bag, L"v", byRef), S_OK);
    local = L"after";
    CComVariant stored = Get(bag, L"v");
    ASSERT_EQ(stored.vt, VT_BSTR);
    EXPECT_STREQ(stored.bstrVal, L"before");
}

TEST_F(BagTest, ObjectSafetyClaimsUntrustedCallersDataAndIDispatchEx)
{
    CComQIPtr<IObjectSafety> safety(bag.p);
    ASSERT_TRUE(safety);
    DWORD supported = 0, enabled = 0;
    ASSERT_EQ(safety->GetInterfaceSafetyOptions(__uuidof(IDispatchEx), &supported, &enabled), S_OK);
    EXPECT_EQ(supported, 7u);
    EXPECT_EQ(enabled, 0u);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 7, 3), S_OK);
    ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    EXPECT_EQ(enabled, 3u);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 8, 8), E_FAIL);
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IClassFactory, &supported, &enabled), E_NOINTERFACE);
}

TEST_F(BagTest, EveryDataCenterReadGivesTheSameObject)
{
    CComPtr<IDispatchEx> first = library.DataCenter(), second = library.DataCenter();
    ASSERT_TRUE(first);
    EXPECT_TRUE(SameObject(first, second));
    CComVariant fromBag, fromItself;
    ASSERT_EQ(Call(bag, kDataCenter, DISPATCH_PROPERTYGET, {}, &fromBag), S_OK);
    ASSERT_EQ(Call(first, kDataCenter, DISPATCH_PROPERTYGET, {}, &fromItself), S_OK);
    EXPECT_TRUE(SameObject(fromBag.pdispVal, first));
    EXPECT_TRUE(SameObject(fromItself.pdispVal, first));
    ASSERT_EQ(Put(first, L"shared", CComVariant(9)), S_OK);
    EXPECT_EQ(Get(second, L"shared").lVal, 9);
    EXPECT_EQ(first->DeleteMemberByName(CComBSTR(L"shared"), 0), S_OK);

    // The factory's own reference does not keep the library loaded.
    EXPECT_EQ(library.CanUnloadNow(), S_FALSE);
    first.Release();
    second.Release();
    fromBag.Clear();
    fromItself.Clear();
    bag.Release();
    EXPECT_EQ(library.CanUnloadNow(), S_OK);
}

TEST(DataCenterLifetime, FreeingTheLibraryReleasesTheSharedMembers)
{
    ComApartment apartment;
    FakeFunction held;
    {
        ScriptbagLibrary library;
        ASSERT_NE(library.get(), nullptr);
        CComPtr<IDispatchEx> center = library.DataCenter();
        ASSERT_EQ(Put(center, L"kept", CComVariant(static_cast<IDispatch*>(&held))), S_OK);
        center.Release();
        EXPECT_EQ(held.refs, 2);
        ASSERT_EQ(library.CanUnloadNow(), S_OK);
    }
    EXPECT_EQ(::GetModuleHandleW(L"scriptbag.dll"), nullptr);
    EXPECT_EQ(held.refs, 1);
}
