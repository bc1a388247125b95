// Argument helpers, the command table and the hand-back queue, without a hub.
#include "common/hub/hub.h"
#include "platform/hubprobe/hubhost.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{

using hubhost::Missing;

} // namespace

TEST(HubArgs, NormalizeTurnsMissingIntoEmptyAndUnwrapsOneByrefLevel)
{
    VARIANT missing = Missing();
    EXPECT_EQ(hub::NormalizeArg(missing).vt, VT_EMPTY);

    CComVariant inner(42);
    VARIANT byref;
    byref.vt = VT_BYREF | VT_VARIANT;
    byref.pvarVal = &inner;
    const VARIANT& unwrapped = hub::NormalizeArg(byref);
    EXPECT_EQ(&unwrapped, static_cast<VARIANT*>(&inner)); // shallow: the caller's own value

    VARIANT missingInside = Missing();
    byref.pvarVal = &missingInside;
    EXPECT_EQ(hub::NormalizeArg(byref).vt, VT_EMPTY);

    // Only one level: a reference to a reference stays as it is.
    VARIANT twice;
    twice.vt = VT_BYREF | VT_VARIANT;
    twice.pvarVal = &byref;
    EXPECT_EQ(hub::NormalizeArg(twice).vt, VT_BYREF | VT_VARIANT);

    // Other types, and other errors, pass unchanged.
    VARIANT error;
    error.vt = VT_ERROR;
    error.scode = E_FAIL;
    EXPECT_EQ(&hub::NormalizeArg(error), &error);
}

TEST(HubArgs, ArgTextAndArgInt32CoerceWithoutFailing)
{
    CComBSTR withNul(5, L"ab\0cd");
    CComVariant nulText;
    nulText.vt = VT_BSTR;
    nulText.bstrVal = withNul.Copy();
    VARIANT nullBstr;
    nullBstr.vt = VT_BSTR;
    nullBstr.bstrVal = nullptr;
    VARIANT null;
    null.vt = VT_NULL;
    CComVariant dispatch(static_cast<IDispatch*>(nullptr));

    struct Case
    {
        const char* what;
        CComVariant v;
        std::wstring text;
        int32_t number;
    };
    const Case cases[] = {
        {"text", CComVariant(L"12"), L"12", 12},
        {"text not a number", CComVariant(L"x1"), L"x1", 0},
        {"embedded zero kept", nulText, std::wstring(L"ab\0cd", 5), 0},
        {"null BSTR", nullBstr, L"", 0},
        {"VT_I4", CComVariant(-7), L"-7", -7},
        {"VT_I4 extreme", CComVariant(static_cast<long>(INT32_MIN)), std::to_wstring(INT32_MIN), INT32_MIN},
        {"VT_UI4", CComVariant(7ul), L"7", 7},
        {"VT_R8 over range", CComVariant(1e12), L"1000000000000", 0},
        {"VT_R8", CComVariant(2.75), L"2.75", 3},
        {"VT_BOOL", CComVariant(true), L"-1", -1},
        {"VT_EMPTY", CComVariant(), L"", 0},
        {"VT_NULL", null, L"", 0},
        {"missing", Missing(), L"", 0},
        {"null dispatch", dispatch, L"", 0},
    };
    for (const Case& c : cases)
    {
        CStringW text = hub::ArgText(c.v);
        EXPECT_EQ(std::wstring(text.GetString(), text.GetLength()), c.text) << c.what;
        EXPECT_EQ(hub::ArgInt32(c.v), c.number) << c.what;
    }
    EXPECT_TRUE(hub::ArgIsText(CComVariant(L"")));
    EXPECT_FALSE(hub::ArgIsText(CComVariant(1)));
}

// Every type a script can send, against the checking readers ("BSTR" rows) and
// the converting ones ("any" rows). kRefused: E_INVALIDARG, out untouched.
TEST(HubArgs, CheckingReadersRefuseOtherTypesConvertingReadersTakeAll)
{
    constexpr HRESULT kRefused = E_INVALIDARG;
    CComVariant text(L"42");
    VARIANT nullBstr;
    nullBstr.vt = VT_BSTR;
    nullBstr.bstrVal = nullptr;
    VARIANT null;
    null.vt = VT_NULL;
    CComVariant dispatch(static_cast<IDispatch*>(nullptr));
    VARIANT byrefText;
    byrefText.vt = VT_BYREF | VT_VARIANT;
    byrefText.pvarVal = &text;
    CComVariant number(7);
    VARIANT byrefNumber;
    byrefNumber.vt = VT_BYREF | VT_VARIANT;
    byrefNumber.pvarVal = &number;

    struct Case
    {
        const char* what;
        VARIANT v;
        HRESULT requireText;  // RequireText; text "42" or "" when accepted
        HRESULT optionalText; // OptionalText
        HRESULT requireInt;   // RequireInt32; the number when accepted
        int32_t number;
        const wchar_t* converted; // ArgText
        int32_t convertedNumber;  // ArgInt32
    };
    const Case cases[] = {
        {"VT_BSTR", text, S_OK, S_OK, kRefused, 0, L"42", 42},
        {"null BSTR", nullBstr, S_OK, S_OK, kRefused, 0, L"", 0},
        {"VT_EMPTY", CComVariant(), kRefused, S_OK, kRefused, 0, L"", 0},
        {"missing optional", Missing(), kRefused, S_OK, kRefused, 0, L"", 0},
        {"VT_NULL", null, kRefused, kRefused, kRefused, 0, L"", 0},
        {"VT_I4", number, kRefused, kRefused, S_OK, 7, L"7", 7},
        {"VT_I2", CComVariant(static_cast<short>(-3)), kRefused, kRefused, S_OK, -3, L"-3", -3},
        {"VT_R8", CComVariant(2.5), kRefused, kRefused, kRefused, 0, L"2.5", 2},
        {"VT_BOOL", CComVariant(true), kRefused, kRefused, kRefused, 0, L"-1", -1},
        {"VT_DISPATCH", dispatch, kRefused, kRefused, kRefused, 0, L"", 0},
        {"VT_BYREF|VT_VARIANT text", byrefText, S_OK, S_OK, kRefused, 0, L"42", 42},
        {"VT_BYREF|VT_VARIANT number", byrefNumber, kRefused, kRefused, S_OK, 7, L"7", 7},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CStringW out = L"untouched";
        EXPECT_EQ(hub::RequireText(c.v, &out), c.requireText);
        if (c.requireText == S_OK)
            EXPECT_EQ(out, CStringW(c.converted));
        else
            EXPECT_EQ(out, L"untouched");
        out = L"untouched";
        EXPECT_EQ(hub::OptionalText(c.v, &out), c.optionalText);
        if (c.optionalText == kRefused) EXPECT_EQ(out, L"untouched");
        if (c.optionalText == S_OK && c.requireText != S_OK) EXPECT_TRUE(out.IsEmpty());

        int32_t n = -99;
        EXPECT_EQ(hub::RequireInt32(c.v, &n), c.requireInt);
        EXPECT_EQ(n, c.requireInt == S_OK ? c.number : -99);

        EXPECT_EQ(hub::ArgText(c.v), CStringW(c.converted));
        EXPECT_EQ(hub::ArgInt32(c.v), c.convertedNumber);
    }
    // A BSTR keeps its whole length.
    CComBSTR withNul(3, L"a\0b");
    CComVariant nulText;
    nulText.vt = VT_BSTR;
    nulText.bstrVal = withNul.Copy();
    CStringW out;
    ASSERT_EQ(hub::RequireText(nulText, &out), S_OK);
    EXPECT_EQ(out.GetLength(), 3);
    // No out pointer.
    EXPECT_EQ(hub::RequireText(text, nullptr), E_POINTER);
    EXPECT_EQ(hub::OptionalText(text, nullptr), E_POINTER);
    EXPECT_EQ(hub::RequireInt32(number, nullptr), E_POINTER);
}

TEST(HubArgs, SetResultClearsTheOldValueAndWritesOnlyWhenAsked)
{
    EXPECT_EQ(hub::SetResult(nullptr, CComVariant(L"dropped")), S_OK);

    VARIANT result;
    result.vt = VT_BSTR;
    result.bstrVal = ::SysAllocString(L"old");
    ASSERT_EQ(hub::SetResult(&result, CComVariant(5)), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 5);
}

TEST(HubQueue, KeepsOrderAndDrainsEmpty)
{
    hub::HubQueue<int> queue;
    EXPECT_EQ(queue.Pop(), nullptr);
    for (int i = 0; i < 3; ++i) queue.Push(std::make_unique<int>(i));
    for (int i = 0; i < 2; ++i)
    {
        auto item = queue.Pop();
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(*item, i);
    }
    queue.Clear();
    EXPECT_EQ(queue.Pop(), nullptr);
}

TEST(HubEvent, CopyIsDeepAndKeepsTheWholeName)
{
    CComBSTR name(4, L"a\0bc");
    CComVariant inner(L"by reference");
    VARIANT byref;
    byref.vt = VT_BYREF | VT_VARIANT;
    byref.pvarVal = &inner;
    std::unique_ptr<hub::HubEvent> e;
    ASSERT_EQ(hub::HubEvent::Copy(name, byref, CComVariant(3), e), S_OK);
    EXPECT_EQ(e->name.Length(), 4u);
    EXPECT_EQ(std::wstring(e->name, 4), std::wstring(L"a\0bc", 4));
    EXPECT_NE(e->name.m_str, name.m_str);
    ASSERT_EQ(e->param1.vt, VT_BSTR);
    EXPECT_NE(e->param1.bstrVal, inner.bstrVal);
    EXPECT_STREQ(e->param1.bstrVal, L"by reference");
    EXPECT_EQ(e->param2.lVal, 3);

    ASSERT_EQ(hub::HubEvent::Copy(nullptr, hub::EmptyArg(), hub::EmptyArg(), e), S_OK);
    EXPECT_EQ(e->name.m_str, nullptr);
}
