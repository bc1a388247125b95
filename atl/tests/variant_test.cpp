#include <atlbase.h>

#include <gtest/gtest.h>

#include <utility>

TEST(CComBSTR, OwnsCopiesAndMovesItsString)
{
    CComBSTR a(L"text");
    CComBSTR b(a);
    EXPECT_NE(a.m_str, b.m_str);
    EXPECT_TRUE(b == L"text");
    CComBSTR c(std::move(b));
    EXPECT_EQ(b.m_str, nullptr);
    EXPECT_TRUE(c == L"text");

    // Embedded zeros survive a copy.
    CComBSTR z(3, L"a\0b");
    CComBSTR zc(z);
    EXPECT_EQ(zc.Length(), 3u);
    EXPECT_EQ(zc.m_str[2], L'b');

    BSTR raw = c.Detach();
    EXPECT_EQ(c.m_str, nullptr);
    c.Attach(raw);
    EXPECT_TRUE(c == L"text");

    EXPECT_EQ(c.Append(L" more"), S_OK);
    EXPECT_TRUE(c == L"text more");
    c.ToUpper();
    EXPECT_TRUE(c == L"TEXT MORE");

    CComBSTR empty;
    EXPECT_TRUE(!empty);
    EXPECT_EQ(empty.Length(), 0u);
    EXPECT_TRUE(empty == L"");
    BSTR out = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(empty.CopyTo(&out), S_OK);
    EXPECT_EQ(out, nullptr);
    CComBSTR narrow("ansi");
    EXPECT_TRUE(narrow == L"ansi");
}

TEST(CComVariant, CopiesDeeplyAndClearsOnDestruction)
{
    CComVariant s(L"owned");
    CComVariant copy(s);
    ASSERT_EQ(copy.vt, VT_BSTR);
    EXPECT_NE(copy.bstrVal, s.bstrVal);
    EXPECT_TRUE(copy == s);

    CComVariant moved(std::move(copy));
    EXPECT_EQ(copy.vt, VT_EMPTY);
    EXPECT_EQ(moved.vt, VT_BSTR);

    CComVariant i(5);
    EXPECT_EQ(i.vt, VT_I4);
    EXPECT_EQ(i.ChangeType(VT_BSTR), S_OK);
    EXPECT_STREQ(i.bstrVal, L"5");
    EXPECT_FALSE(i == s);

    VARIANT out;
    ::VariantInit(&out);
    EXPECT_EQ(s.Detach(&out), S_OK);
    EXPECT_EQ(s.vt, VT_EMPTY);
    EXPECT_EQ(out.vt, VT_BSTR);
    CComVariant again;
    EXPECT_EQ(again.Attach(&out), S_OK);
    EXPECT_EQ(out.vt, VT_EMPTY);
    EXPECT_STREQ(again.bstrVal, L"owned");
    EXPECT_EQ(CComVariant(true).boolVal, VARIANT_TRUE);
}

namespace
{
// Counts references so the test can see that smart pointers balance them.
class Counted final : public IUnknown
{
public:
    LONG refs = 1;
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        if (InlineIsEqualGUID(riid, IID_IUnknown))
        {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(++refs); }
    STDMETHOD_(ULONG, Release)() override { return static_cast<ULONG>(--refs); }
};
} // namespace

TEST(CComPtr, BalancesReferences)
{
    Counted obj;
    {
        CComPtr<IUnknown> a(&obj);
        EXPECT_EQ(obj.refs, 2);
        CComPtr<IUnknown> b = a;
        EXPECT_EQ(obj.refs, 3);
        CComPtr<IUnknown> c(std::move(b));
        EXPECT_EQ(obj.refs, 3);
        CComVariant v(static_cast<IUnknown*>(a));
        EXPECT_EQ(obj.refs, 4);
        v.Clear();
        EXPECT_EQ(obj.refs, 3);
        CComQIPtr<IDispatch> none(a.p);
        EXPECT_FALSE(none);
        a = nullptr;
        EXPECT_EQ(obj.refs, 2);
    }
    EXPECT_EQ(obj.refs, 1);
}
