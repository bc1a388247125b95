// Bags of a library whose folder holds no DataID.dat. The table is read once
// per process: this program holds only this case.
#include <gtest/gtest.h>

#include "scriptbag/tests/bag_support.h"
#include "scriptbag/tests/private_copy.h"

using namespace bagtest;

TEST(NoNameFile, OnlyTypeLibraryOwnAndIndexNamesResolve)
{
    ComApartment apartment;
    const std::wstring path = PrivateCopy(L"scriptbag_without_names", nullptr);
    ASSERT_FALSE(path.empty());
    ScriptbagLibrary library(path);
    ASSERT_NE(library.get(), nullptr);
    CComPtr<IDispatchEx> bag = library.NewBag();

    LPOLESTR names[] = {const_cast<LPOLESTR>(L"alpha"), const_cast<LPOLESTR>(L"length"),
                        const_cast<LPOLESTR>(L"3")};
    DISPID ids[3] = {};
    EXPECT_EQ(bag->GetIDsOfNames(IID_NULL, names, 3, LOCALE_USER_DEFAULT, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], DISPID_UNKNOWN);
    EXPECT_EQ(ids[1], -998);
    EXPECT_EQ(ids[2], 3);
    CComBSTR name;
    EXPECT_EQ(bag->GetMemberName(-1000, &name), DISP_E_UNKNOWNNAME);
    // The bag works without it: the name becomes one of its own.
    EXPECT_EQ(Ensure(bag, L"alpha"), -10000);
}
