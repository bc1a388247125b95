// Typed data as script values, members of scriptable objects, and where the
// Scriptbag library is found, with the real typecrate.dll and scriptbag.dll in
// the test's own process. The loaders are process-wide: each case runs alone.
#include "maindesk/shared/script_value_builder.h"
#include "maindesk/shared/scriptbag_loader.h"

#include "atl/testing/dispatch_stub.h"
#include "common/tests/test_util.h"
#include "common/typecrate_loader.h"
#include "maindesk/tests/maindesk_test_util.h"

#include <atlconv.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "scriptbag.h"

using tesk::sim_class::typecrate;

namespace
{

struct ComApartment
{
    ComApartment() { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~ComApartment() { ::CoUninitialize(); }
};

// Typecrate from the test program's folder for one test.
class TypecrateUse
{
public:
    TypecrateUse() { loaded = LoadTypecrateDll((testutil::ProgramFolder() + L"typecrate.dll").c_str()); }
    ~TypecrateUse()
    {
        if (loaded) UnloadTypecrateDll();
    }
    bool loaded = false;
};

// Every message box the loader would show.
class ErrorBoxes
{
public:
    ErrorBoxes()
    {
        maindesk::SetErrorBoxForTest([this](const wchar_t* text, const wchar_t* caption) {
            shown.push_back(std::wstring(caption) + L"|" + text);
        });
    }
    ~ErrorBoxes() { maindesk::SetErrorBoxForTest(nullptr); }
    std::vector<std::wstring> shown;
};

// The member called `name` of a script object.
CComVariant Member(IDispatch* object, const wchar_t* name)
{
    CComVariant value;
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPPARAMS none = {};
    if (SUCCEEDED(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id)))
        object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
    return value;
}

// A scriptable object that is no Scriptbag: named members, and the way each
// put reached it.
class NamedObject final : public atl_testing::DispatchStub
{
public:
    std::map<std::wstring, DISPID> ids{{L"2", 20}, {L"score", 30}, {L"picture", 40}};
    std::map<DISPID, CComVariant> values;
    std::vector<std::wstring> puts; // "<id>:PUT" or "<id>:PUTREF"
    bool refuseRef = false;

    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* out) override
    {
        if (count != 1) return E_INVALIDARG;
        auto it = ids.find(names[0]);
        if (it == ids.end()) return DISP_E_UNKNOWNNAME;
        *out = it->second;
        return S_OK;
    }
    STDMETHOD(Invoke)(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                      UINT*) override
    {
        if (flags & DISPATCH_PROPERTYGET)
        {
            auto it = values.find(id);
            if (it == values.end()) return DISP_E_MEMBERNOTFOUND;
            return result ? ::VariantCopy(result, &it->second) : S_OK;
        }
        const bool byRef = (flags & DISPATCH_PROPERTYPUTREF) != 0;
        puts.push_back(std::to_wstring(id) + (byRef ? L":PUTREF" : L":PUT"));
        if (byRef && refuseRef) return DISP_E_MEMBERNOTFOUND;
        if (params->cArgs != 1 || params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
            return DISP_E_BADPARAMCOUNT;
        values[id] = params->rgvarg[0];
        return S_OK;
    }
};

} // namespace

TEST(ScriptValueBuilder, TypedValuesBecomeScriptValues)
{
    ComApartment apartment;
    TypecrateUse typecrateUse;
    ASSERT_TRUE(typecrateUse.loaded);

    typecrate text;
    text.SetText(L"na\u00EFve text");
    typecrate number;
    number.PutValue(CComVariant(42));
    typecrate list;
    list.GetListItem(0).SetText(L"first");
    list.GetListItem(1); // stays empty: takes no place
    list.GetListItem(2).PutValue(CComVariant(7));
    typecrate map;
    map.GetMapItem("name").SetText(L"box");
    map.GetMapItem("size").PutValue(CComVariant(4));
    map.GetMapItem("none");
    typecrate nested;
    typecrate level = typecrate(static_cast<IDispatch*>(nested.GetInterface()));
    for (int depth = 0; depth < 6; ++depth) level = level.GetMapItem("in");
    level.SetText(L"deep");

    const struct
    {
        const char* name;
        const typecrate& value;
        std::wstring expected;
    } cases[] = {
        {"text", text, L"\"na\u00EFve text\""},
        {"integer", number, L"i4:42"},
        {"list with an empty item", list, L"{0:\"first\",1:i4:7}"},
        {"map", map, L"{name:\"box\",size:i4:4}"},
        {"six levels", nested, L"{in:{in:{in:{in:{in:<typecrate>}}}}}"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        maindesk::CScriptValueBuilder builder;
        const CComVariant value = builder.ToScriptValue(c.value);
        EXPECT_EQ(maindesk_test::DescribeScriptValue(value), c.expected);
        EXPECT_EQ(builder.Result(), value.vt == VT_DISPATCH ? value.pdispVal : nullptr);
    }

    // The innermost level is the Typecrate object itself, and it works.
    maindesk::CScriptValueBuilder builder;
    CComVariant value = builder.ToScriptValue(nested);
    for (int depth = 0; depth < 5 && value.vt == VT_DISPATCH; ++depth) value = Member(value.pdispVal, L"in");
    ASSERT_EQ(value.vt, VT_DISPATCH);
    typecrate inner(value.pdispVal);
    ASSERT_FALSE(inner.IsEmpty());
    std::wstring deep;
    inner.GetMapItem("in").GetText(deep);
    EXPECT_EQ(deep, L"deep");

    maindesk::CScriptValueBuilder none;
    EXPECT_EQ(none.ToScriptValue(typecrate(static_cast<IDispatch*>(nullptr))).vt, VT_EMPTY);
    EXPECT_EQ(none.Result(), nullptr);
}

TEST(ScriptMembers, ByIndexByDataCenterNameAndDeletedWithEmpty)
{
    ComApartment apartment;
    ErrorBoxes boxes;
    CComPtr<IDispatchEx> bag;
    ASSERT_EQ(maindesk::CreateScriptbagObject(&bag), S_OK);
    ASSERT_TRUE(bag);

    // A Scriptbag object takes the id itself.
    const CComVariant text(L"three");
    EXPECT_EQ(maindesk::SetMemberAt(bag, 3, &text), S_OK);
    maindesk::CDispMember member = maindesk::GetMemberAt(bag, 3);
    EXPECT_EQ(member.value, text);
    EXPECT_EQ(member.id, 3);
    EXPECT_FALSE(member.name);
    EXPECT_EQ(member.owner, static_cast<IDispatch*>(bag));
    const CComVariant empty;
    EXPECT_EQ(maindesk::SetMemberAt(bag, 3, &empty), S_OK);
    EXPECT_EQ(maindesk::GetMemberAt(bag, 3).value.vt, VT_EMPTY);
    EXPECT_EQ(maindesk::SetMemberAt(bag, 3, &empty), DISP_E_MEMBERNOTFOUND);

    // Another object is reached by name: an index by its decimal text, a
    // negative id by the name DataCenter gives it.
    CComPtr<IDispatchEx> center = maindesk::GetDataCenter();
    ASSERT_TRUE(center);
    EXPECT_EQ(maindesk::GetDataCenter(), center); // one for the process
    DISPID scoreId = 0;
    ASSERT_EQ(center->GetDispID(CComBSTR(L"score"), fdexNameEnsure, &scoreId), S_OK);
    ASSERT_LT(scoreId, 0);

    NamedObject object;
    const CComVariant five(5);
    EXPECT_EQ(maindesk::SetMemberAt(&object, 2, &five), S_OK);
    EXPECT_EQ(maindesk::SetMemberAt(&object, scoreId, &five), S_OK);
    member = maindesk::GetMemberAt(&object, scoreId);
    EXPECT_EQ(member.value, five);
    EXPECT_EQ(member.id, 30);
    EXPECT_EQ(std::wstring(member.name), L"score");
    EXPECT_EQ(maindesk::GetMemberAt(&object, 2).value, five);
    EXPECT_EQ(maindesk::GetMemberAt(&object, 9).value.vt, VT_EMPTY); // no member "9"
    EXPECT_EQ(maindesk::GetMemberAt(nullptr, 2).value.vt, VT_EMPTY);

    // An object goes by reference first; by value when that is refused.
    object.puts.clear();
    const CComVariant picture(static_cast<IDispatch*>(bag));
    EXPECT_EQ(maindesk::SetMemberAt(&object, 2, &five), S_OK);
    EXPECT_EQ(maindesk::SetMemberAt(&object, 2, &picture), S_OK);
    object.refuseRef = true;
    EXPECT_EQ(maindesk::SetMemberAt(&object, 2, &picture), S_OK);
    EXPECT_EQ(object.puts, (std::vector<std::wstring>{L"20:PUT", L"20:PUTREF", L"20:PUTREF", L"20:PUT"}));

    EXPECT_EQ(maindesk::SetMemberAt(nullptr, 2, &five), E_INVALIDARG);
    EXPECT_EQ(maindesk::SetMemberAt(&object, 2, nullptr), E_POINTER);
    EXPECT_TRUE(boxes.shown.empty());
}

TEST(ScriptbagLoader, TakesTheLibraryBesideTheModuleNotFromTheCurrentFolder)
{
    ComApartment apartment;
    ErrorBoxes boxes;
    // A file of that name in the current folder, as a download could leave it.
    testutil::TempFolder current;
    testutil::WriteFile(current / L"scriptbag.dll", "MZ planted");
    wchar_t saved[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, saved);
    ASSERT_TRUE(::SetCurrentDirectoryW(current.path().c_str()));

    maindesk::CScriptbagLoader& loader = maindesk::CScriptbagLoader::Instance();
    loader.AddHub();
    CComPtr<IDispatchEx> bag;
    EXPECT_EQ(maindesk::CreateScriptbagObject(&bag), S_OK);
    ::SetCurrentDirectoryW(saved);
    ASSERT_TRUE(bag);
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(loader.Module(), path, MAX_PATH);
    EXPECT_EQ(_wcsicmp(path, (testutil::ProgramFolder() + L"scriptbag.dll").c_str()), 0) << path;
    EXPECT_TRUE(boxes.shown.empty());

    // The last hub leaves while a script still holds an object: the library
    // stays, and serves the next hub.
    loader.ReleaseHub();
    EXPECT_NE(loader.Module(), nullptr);
    loader.AddHub();
    CComPtr<IDispatchEx> second;
    EXPECT_EQ(maindesk::CreateScriptbagObject(&second), S_OK);
    second.Release();
    bag.Release();
    // Once nothing lives, the last hub's leaving frees it.
    loader.ReleaseHub();
    EXPECT_EQ(loader.Module(), nullptr);
    EXPECT_EQ(::GetModuleHandleW((testutil::ProgramFolder() + L"scriptbag.dll").c_str()), nullptr);
    EXPECT_EQ(maindesk::CreateScriptbagObject(&bag), S_OK); // loaded anew
}
