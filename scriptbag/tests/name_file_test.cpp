// Bags of a library whose folder holds a DataID.dat (the test fixture). The
// table is read once per process: this program holds only this case.
#include <gtest/gtest.h>

#include "scriptbag/tests/bag_support.h"
#include "scriptbag/tests/private_copy.h"

using namespace bagtest;

TEST(NameFile, TableNamesResolveToTheirIdsInEveryBag)
{
    ComApartment apartment;
    const std::wstring path = PrivateCopy(L"scriptbag_with_names", L"scriptbag_fixture_names.dat");
    ASSERT_FALSE(path.empty());
    ScriptbagLibrary library(path);
    ASSERT_NE(library.get(), nullptr);
    CComPtr<IDispatchEx> bag = library.NewBag(), other = library.NewBag();

    struct
    {
        const wchar_t* name;
        DISPID id;
    } names[] = {{L"alpha", -1000}, {L"omega", -9999}, {L"gamma", -5536}};
    for (const auto& n : names)
    {
        LPOLESTR name = const_cast<LPOLESTR>(n.name);
        DISPID id = 0;
        EXPECT_EQ(bag->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK) << n.name;
        EXPECT_EQ(id, n.id);
        EXPECT_EQ(Ensure(other, n.name), n.id) << n.name;
        CComBSTR back;
        EXPECT_EQ(bag->GetMemberName(n.id, &back), S_OK);
        EXPECT_STREQ(back, n.name);
    }
    // The later duplicate of "gamma" and the empty string name nothing.
    CComBSTR none;
    EXPECT_EQ(bag->GetMemberName(-1536, &none), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(bag->GetMemberName(-2536, &none), DISP_E_UNKNOWNNAME);

    // Table members are ordinary members, enumerated by id, deletable by name.
    ASSERT_EQ(Put(bag, L"alpha", CComVariant(1)), S_OK);
    ASSERT_EQ(Put(bag, L"omega", CComVariant(2)), S_OK);
    ASSERT_EQ(Put(bag, L"mine", CComVariant(3)), S_OK);
    EXPECT_EQ(MemberIds(bag), (std::vector<DISPID>{-10000, -9999, -1000}));
    EXPECT_EQ(bag->DeleteMemberByName(CComBSTR(L"omega"), 0), S_OK);
    EXPECT_EQ(Count(bag), 2);
    // Copies keep table ids: the name resolves to the same id in the copy.
    CComVariant copy;
    ASSERT_EQ(Call(bag, -993, DISPATCH_METHOD, {}, &copy), S_OK);
    CComQIPtr<IDispatchEx> copied(copy.pdispVal);
    EXPECT_EQ(MemberIds(copied), (std::vector<DISPID>{-10000, -1000}));
}
