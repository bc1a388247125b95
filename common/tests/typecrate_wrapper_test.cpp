// The hubs' typed-data wrapper and the Typecrate loader, against the built
// typecrate.dll.
#include <gtest/gtest.h>

#include <atlbase.h>
#include <atlstr.h>

#include <functional>
#include <string>
#include <vector>

#include "common/class_loader.h"
#include "common/typecrate_loader.h"
#include "common/typecrate_wrapper.h"
#include "atl/testing/dispatch_stub.h"
#include "atl/testing/script_host.h"
#include "typecrate/tests/delegating_typecrate.h"

using tesk::sim_class::typecrate;

namespace
{

constexpr uint32_t kInvalid = 20100001;

std::wstring TypecratePath()
{
    return atl_testing::ProgramFolder() + L"typecrate.dll";
}

class ComApartment
{
public:
    ComApartment() { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~ComApartment() { ::CoUninitialize(); }
};

// The library loaded for the test and given back at its end (after every
// wrapper of the test is gone).
class TypecrateWrapper : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(LoadTypecrateDll(TypecratePath().c_str())); }
    void TearDown() override { EXPECT_NE(UnloadTypecrateDll(), 0); }

    static std::string Json(const typecrate& value)
    {
        std::string text;
        uint32_t error = 1;
        CComPtr<ITypecrate> object = value.GetInterface();
        if (object) object->put_Format(3);
        return value.EncodeToString(text, &error) ? text : "error " + std::to_string(error);
    }
    static ULONG SubType(const typecrate& value)
    {
        CComQIPtr<ITypecrate3> object(value.GetInterface());
        ULONG sub = 99;
        if (object) object->CppGetSubType(&sub);
        return sub;
    }

    ComApartment m_apartment;
};

TEST(TypecrateLoader, CountsUsesAndCreatesOnlyWhileLoaded)
{
    ComApartment apartment;
    CComPtr<ITypecrate> object;
    EXPECT_FALSE(CreateTypecrateInstance(CLSID_Typecrate, IID_ITypecrate, reinterpret_cast<void**>(&object)));
    EXPECT_EQ(UnloadTypecrateDll(), 0);
    EXPECT_FALSE(LoadTypecrateDll((atl_testing::ProgramFolder() + L"missing\\typecrate.dll").c_str()));
    EXPECT_EQ(UnloadTypecrateDll(), 0);

    ASSERT_TRUE(LoadTypecrateDll(TypecratePath().c_str()));
    EXPECT_TRUE(LoadTypecrateDll(nullptr)); // loaded already: one more use
    EXPECT_TRUE(CreateTypecrateInstance(CLSID_Typecrate, IID_ITypecrate, reinterpret_cast<void**>(&object)));
    EXPECT_TRUE(object);
    object.Release();
    EXPECT_FALSE(CreateTypecrateInstance(CLSID_Typecrate, IID_ITypecrate, nullptr));
    void* other = reinterpret_cast<void*>(1);
    EXPECT_FALSE(CreateTypecrateInstance(IID_ITypecrate, IID_ITypecrate, &other)); // no such class
    EXPECT_EQ(other, nullptr);

    EXPECT_EQ(UnloadTypecrateDll(), 1);
    EXPECT_NE(::GetModuleHandleW(L"typecrate.dll"), nullptr);
    EXPECT_NE(UnloadTypecrateDll(), 0); // FreeLibrary's answer
    EXPECT_EQ(::GetModuleHandleW(L"typecrate.dll"), nullptr);
    EXPECT_EQ(UnloadTypecrateDll(), 0); // once more than the loads
    EXPECT_FALSE(CreateTypecrateInstance(CLSID_Typecrate, IID_ITypecrate, reinterpret_cast<void**>(&object)));
    EXPECT_TRUE(typecrate().IsEmpty());
}

// A script may hold a Typecrate object after the hub gave its last use back:
// the library stays under it and the next load takes the same library.
TEST(TypecrateLoader, TheLastUseKeepsTheLibraryWhileAnObjectLives)
{
    ComApartment apartment;
    ASSERT_TRUE(LoadTypecrateDll(TypecratePath().c_str()));
    const HMODULE module = ::GetModuleHandleW(L"typecrate.dll");
    ASSERT_NE(module, nullptr);
    typecrate held;
    held.SetText(L"still here");
    EXPECT_EQ(UnloadTypecrateDll(), 0);
    EXPECT_EQ(UnloadTypecrateDll(), 0); // more than the loads: nothing
    EXPECT_EQ(::GetModuleHandleW(L"typecrate.dll"), module);
    std::wstring text;
    held.GetText(text);
    EXPECT_EQ(text, L"still here");
    held.SetText(L"changed");
    held.GetText(text);
    EXPECT_EQ(text, L"changed");

    ASSERT_TRUE(LoadTypecrateDll(nullptr)); // the kept library: one use again
    held = typecrate(static_cast<IDispatch*>(nullptr));
    EXPECT_NE(UnloadTypecrateDll(), 0); // nothing lives now: freed
    EXPECT_EQ(::GetModuleHandleW(L"typecrate.dll"), nullptr);
}

TEST_F(TypecrateWrapper, DecodedJsonIsReadThroughChildren)
{
    typecrate config;
    ASSERT_FALSE(config.IsEmpty());
    EXPECT_TRUE(config.SetFormat(3));
    EXPECT_FALSE(config.SetFormat(6));
    EXPECT_EQ(config.Decode(std::string("{\"name\":\"box\",\"size\":4294967297,\"list\":[1,2]} tail")), 0u);
    EXPECT_EQ(config.GetType(), 4u);
    EXPECT_EQ(config.GetSize(), 3u);

    // A child shares the map item: setting it changes the map.
    typecrate name = config.GetMapItem("name");
    std::string bytes;
    name.GetBuffer(bytes);
    EXPECT_EQ(bytes, "box");
    name.SetText(L"crate");
    EXPECT_EQ(Json(config), "{\"name\":\"crate\",\"size\":4294967297,\"list\":[1,2]}");

    typecrate size = config.GetMapItem(std::string("size"));
    EXPECT_EQ(size.GetInt64(), 4294967297LL);
    EXPECT_EQ(size.GetInt(), 1); // cut to 32 bits
    EXPECT_EQ(config.GetMapItem("list").GetListItem(1).GetInt(), 2);
    EXPECT_EQ(config.GetMapItem("list").ListItemAt(3).GetType(), 0u); // the list grew
    EXPECT_EQ(config.GetMapItem("list").GetSize(), 4u);

    // A missing key is added with a NONE child.
    typecrate missing = config.GetMapItem("missing");
    EXPECT_FALSE(missing.IsEmpty());
    EXPECT_EQ(missing.GetType(), 0u);
    EXPECT_EQ(config.GetSize(), 4u);

    std::string key;
    typecrate item(static_cast<IDispatch*>(nullptr));
    EXPECT_TRUE(config.GetMapItemAt(1, key, item));
    EXPECT_EQ(key, "size");
    EXPECT_EQ(item.GetInt64(), 4294967297LL);
}

TEST_F(TypecrateWrapper, DecodeAnswersTheContainersCode)
{
    typecrate value;
    value.SetFormat(3);
    const std::string text = "{\"a\":1}xyz";
    uint32_t size = static_cast<uint32_t>(text.size());
    EXPECT_EQ(value.Decode(text.data(), size), 0u);
    EXPECT_EQ(size, 7u);
    size = 7;
    EXPECT_EQ(value.Decode("{\"a\":x}", size), 25000021u);
    EXPECT_EQ(size, 0u);
    size = 3;
    EXPECT_EQ(value.Decode(nullptr, size), kInvalid);
    EXPECT_EQ(value.Decode(std::string("[")), 25000005u);

    // "Bytes used" may be 0xFFFFFFFF: the reader met the end of the data.
    value.SetFormat(5);
    const std::string ini = "[s]\r\nk=v\r\n";
    size = static_cast<uint32_t>(ini.size());
    EXPECT_EQ(value.Decode(ini.data(), size), 0u);
    EXPECT_EQ(size, 0xFFFFFFFFu);
}

TEST_F(TypecrateWrapper, TextAndBuffers)
{
    typecrate value;
    value.SetBuffer(std::string("a\0b", 3));
    EXPECT_EQ(SubType(value), 11u);
    EXPECT_FALSE(value.IsEqualBuffer("a")); // C text cannot name the bytes after a NUL
    std::wstring wide;
    value.GetText(wide);
    EXPECT_EQ(wide, std::wstring(L"a\0b", 3)); // the whole text
    CStringW cut;
    value.GetText(cut);
    EXPECT_EQ(cut, L"a"); // up to the NUL
    std::string bytes;
    value.GetBuffer(bytes);
    EXPECT_EQ(bytes, std::string("a\0b", 3));
    EXPECT_FALSE(value.IsEqualBuffer("a"));
    EXPECT_FALSE(value.IsEqualBuffer(nullptr));

    value.SetText(std::wstring(L"\u00e9\0x", 3));
    value.GetBuffer(bytes);
    EXPECT_EQ(bytes, "\xc3\xa9");
    value.SetTextA("narrow");
    EXPECT_EQ(SubType(value), 12u);
    EXPECT_TRUE(value.IsEqualBuffer("narrow"));

    // Text of an integer: nothing comes back.
    value.PutValue(CComVariant(7));
    value.GetText(wide);
    EXPECT_TRUE(wide.empty());
    value.GetBuffer(bytes);
    EXPECT_TRUE(bytes.empty());
}

TEST_F(TypecrateWrapper, ConstructionAttachAndAssignment)
{
    typecrate number(CComVariant(5));
    EXPECT_EQ(number.GetType(), 2u);
    EXPECT_EQ(number.GetInt(), 5);

    struct PlainDispatch : atl_testing::DispatchStub
    {
        STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
        {
            return E_NOTIMPL;
        }
    } notTypecrate;
    EXPECT_TRUE(typecrate(&notTypecrate).IsEmpty());
    EXPECT_TRUE(typecrate(static_cast<IDispatch*>(nullptr)).IsEmpty());

    typecrate copy;
    copy.SetValue(number);
    number.PutValue(CComVariant(6));
    EXPECT_EQ(copy.GetInt(), 5); // copied, not shared

    typecrate same(static_cast<IDispatch*>(nullptr));
    same.Attach(number.GetInterface());
    same.PutValue(CComVariant(8));
    EXPECT_EQ(number.GetInt(), 8); // attached: the same object

    // Assign stores a value, and empties the wrapper for nothing or a null object.
    same.Assign(CComVariant(9));
    EXPECT_EQ(number.GetInt(), 9);
    same.Assign(CComVariant(static_cast<IDispatch*>(nullptr)));
    EXPECT_TRUE(same.IsEmpty());
    number.Assign(CComVariant());
    EXPECT_TRUE(number.IsEmpty());
    copy.Assign(CComVariant(static_cast<IUnknown*>(nullptr)));
    EXPECT_TRUE(copy.IsEmpty());

    typecrate moved(std::move(same));
    EXPECT_TRUE(moved.IsEmpty());
}

TEST_F(TypecrateWrapper, CreateNewReplacesTheHeldObjectWithAnEmptyContainer)
{
    typecrate value(static_cast<IDispatch*>(nullptr));
    ASSERT_TRUE(value.CreateNew());
    value.GetMapItem("a").SetText(L"x");
    typecrate first(static_cast<IDispatch*>(nullptr));
    first.Attach(value.GetInterface());

    ASSERT_TRUE(value.CreateNew());
    EXPECT_NE(value.GetInterface(), first.GetInterface());
    EXPECT_EQ(value.GetType(), 0u); // NONE until it is used
    EXPECT_EQ(value.GetSize(), 0u);
    value.GetMapItem("b").PutValue(CComVariant(1));
    EXPECT_EQ(value.GetType(), 4u);
    EXPECT_EQ(value.GetSize(), 1u);
    // The first container lives on, unchanged, with whoever shares it.
    EXPECT_EQ(first.GetSize(), 1u);
    std::wstring text;
    first.GetMapItem("a").GetText(text);
    EXPECT_EQ(text, L"x");
}

TEST_F(TypecrateWrapper, IsEqualComparesWithAnInteger)
{
    struct Case
    {
        const char* name;
        CComVariant stored;
        int compared;
        bool equal;
    };
    const Case cases[] = {
        {"the same integer", CComVariant(100), 100, true},
        {"another integer", CComVariant(99), 100, false},
        {"the number as text", CComVariant(L"100"), 100, false},
        {"a negative integer", CComVariant(-1), -1, true},
        {"zero against an empty container", CComVariant(), 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        typecrate value(c.stored);
        ASSERT_FALSE(value.IsEmpty());
        EXPECT_EQ(value.IsEqual(c.compared), c.equal);
    }
    // Map items, as the library hub reads game_pro and game_state.
    typecrate map;
    map.GetMapItem("game_pro").PutValue(CComVariant(100));
    EXPECT_TRUE(map.GetMapItem("game_pro").IsEqual(100));
    EXPECT_FALSE(map.GetMapItem("game_state").IsEqual(3)); // created empty by the lookup
}

TEST(TypecrateWrapperUnloaded, CreateNewLeavesTheWrapperEmptyWithoutTheLibrary)
{
    ComApartment apartment;
    // An object of a library the test loaded itself: the host's loader holds
    // none, so no new container can be made.
    HMODULE own = ::LoadLibraryW(TypecratePath().c_str());
    ASSERT_NE(own, nullptr);
    {
        CComPtr<ITypecrate> object;
        ASSERT_EQ(common::CreateInstanceFromModule(own, CLSID_Typecrate, IID_ITypecrate,
                                                   reinterpret_cast<void**>(&object)),
                  S_OK);
        typecrate value(static_cast<IDispatch*>(object.p));
        ASSERT_FALSE(value.IsEmpty());
        EXPECT_FALSE(value.CreateNew());
        EXPECT_TRUE(value.IsEmpty()); // the old object is let go as well
        EXPECT_FALSE(value.IsEqual(0));
    }
    ::FreeLibrary(own);
}

TEST_F(TypecrateWrapper, ForeignObjectsFallBackOrAreRefused)
{
    typecrate real;
    real.PutValue(CComVariant(1));
    CComPtr<ITypecrate> foreign = typecrate_testing::DelegatingTypecrate::Over(real.GetInterface());
    typecrate delegating(static_cast<IDispatch*>(foreign.p));
    ASSERT_FALSE(delegating.IsEmpty());

    // Without ITypecrate2 the narrow text goes in as data.
    delegating.SetTextA("abc");
    EXPECT_EQ(SubType(real), 11u);
    EXPECT_TRUE(real.IsEqualBuffer("abc"));
    real.SetTextA("abc");
    EXPECT_EQ(SubType(real), 12u);

    // Without ITeskSelfCoding nothing is encoded.
    std::string text = "left";
    uint32_t error = 0;
    EXPECT_FALSE(delegating.EncodeToString(text, &error));
    EXPECT_EQ(error, kInvalid);
    EXPECT_TRUE(text.empty());

    // Another implementation's object is no value for a Typecrate.
    typecrate target(CComVariant(2));
    target.SetValue(delegating);
    EXPECT_EQ(target.GetInt(), 2);
}

TEST_F(TypecrateWrapper, MapItemAtFailureClearsTheItem)
{
    typecrate map;
    map.GetMapItem("k").PutValue(CComVariant(1));
    typecrate item(CComVariant(L"kept?"));
    std::string key = "old";
    EXPECT_FALSE(map.GetMapItemAt(5, key, item));
    EXPECT_TRUE(key.empty());
    EXPECT_FALSE(item.IsEmpty());
    EXPECT_EQ(item.GetSize(), 0u); // the item's object was cleared
    EXPECT_EQ(item.GetType(), 1u);
}

TEST_F(TypecrateWrapper, EmptyWrapperAnswersNothingForEveryMember)
{
    typecrate empty(static_cast<IDispatch*>(nullptr));
    typecrate other;
    std::string bytes = "x";
    std::wstring wide = L"x";
    CStringW cut = L"x";
    std::string key = "x";
    typecrate item(CComVariant(L"text"));
    uint32_t size = 4;
    uint32_t error = 0;
    const std::vector<std::pair<const char*, std::function<bool()>>> members = {
        {"GetType", [&] { return empty.GetType() == 0; }},
        {"GetSize", [&] { return empty.GetSize() == 0; }},
        {"SetFormat", [&] { return !empty.SetFormat(3); }},
        {"GetInt64", [&] { return empty.GetInt64() == 0; }},
        {"GetInt", [&] { return empty.GetInt() == 0; }},
        {"SetText", [&] { return &empty.SetText(L"t") == &empty; }},
        {"SetText(wstring)", [&] { return &empty.SetText(std::wstring(L"t")) == &empty; }},
        {"SetTextA", [&] { return &empty.SetTextA("t") == &empty; }},
        {"SetBuffer", [&] { return &empty.SetBuffer("t") == &empty; }},
        {"GetBuffer", [&] { empty.GetBuffer(bytes); return bytes.empty(); }},
        {"GetText(wstring)", [&] { empty.GetText(wide); return wide.empty(); }},
        {"GetText(CStringW)", [&] { empty.GetText(cut); return cut.IsEmpty(); }},
        {"IsEqualBuffer", [&] { return !empty.IsEqualBuffer(""); }},
        {"IsEqual(int)", [&] { return !empty.IsEqual(0); }},
        {"GetMapItem", [&] { return empty.GetMapItem("k").IsEmpty(); }},
        {"GetMapItem(string)", [&] { return empty.GetMapItem(std::string("k")).IsEmpty(); }},
        {"GetMapItemAt",
         [&] { return !empty.GetMapItemAt(0, key, item) && key.empty() && item.GetSize() == 0; }},
        {"GetListItem", [&] { return empty.GetListItem(0).IsEmpty(); }},
        {"ListItemAt", [&] { return empty.ListItemAt(0).IsEmpty(); }},
        {"Decode", [&] { return empty.Decode("[1]", size) == kInvalid; }},
        {"Decode(string)", [&] { return empty.Decode(std::string("[1]")) == kInvalid; }},
        {"EncodeToString", [&] { return !empty.EncodeToString(bytes, &error) && error == kInvalid && bytes.empty(); }},
        {"Assign", [&] { return &empty.Assign(CComVariant(1)) == &empty; }},
        {"PutValue", [&] { return &empty.PutValue(CComVariant(1)) == &empty; }},
        {"SetValue", [&] { return &empty.SetValue(other) == &empty; }},
        {"Attach(null)", [&] { empty.Attach(nullptr); return true; }},
    };
    for (const auto& [name, call] : members)
    {
        SCOPED_TRACE(name);
        EXPECT_TRUE(call());
        EXPECT_TRUE(empty.IsEmpty());
    }
    // Decode leaves the size alone; another wrapper given an empty one stays.
    EXPECT_EQ(size, 4u);
    other.PutValue(CComVariant(3));
    other.SetValue(empty);
    EXPECT_EQ(other.GetInt(), 3);
}

// Keys read with GetMapItemAt come back in the thread's ANSI code page, while
// GetMapItem takes key bytes as they are: only under code page 936 do the two
// meet for a non-ASCII key. A second run of this test has LC_ALL=zh_CN.UTF-8,
// from which Wine takes code page 936.
TEST_F(TypecrateWrapper, NonAsciiKeysRoundTripOnlyUnderCodePage936)
{
    const std::string gbkKey = "\xd6\xd0"; // U+4E2D in code page 936
    typecrate map;
    map.SetFormat(3);
    ASSERT_EQ(map.Decode("{\"" + gbkKey + "\":1}"), 0u);
    std::string key;
    typecrate item(static_cast<IDispatch*>(nullptr));
    ASSERT_TRUE(map.GetMapItemAt(0, key, item));
    if (::GetACP() == 936)
    {
        EXPECT_EQ(key, gbkKey);
        EXPECT_EQ(map.GetMapItem(key).GetInt(), 1);
        EXPECT_EQ(map.GetSize(), 1u);
        return;
    }
    wchar_t expect[8] = {};
    if (::GetEnvironmentVariableW(L"DESKSHELL_EXPECT_CP936", expect, 8) != 0)
        GTEST_SKIP() << "the ANSI code page is " << ::GetACP() << ", not 936, even under LC_ALL=zh_CN.UTF-8";
    EXPECT_NE(key, gbkKey); // the ANSI form of the key is another byte string
    map.GetMapItem(key);
    EXPECT_EQ(map.GetSize(), 2u); // so GetMapItem made a second key
}

} // namespace
