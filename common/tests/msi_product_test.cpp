// Finding an installed product by display name, over fake uninstall entries
// in both registry views and a fake product enumeration.
#include "common/msi_product.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/handles.h"

namespace
{
constexpr wchar_t kUninstall[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

std::vector<std::wstring> g_products;

UINT WINAPI FakeEnumProducts(DWORD index, LPWSTR productCode)
{
    if (index >= g_products.size()) return ERROR_NO_MORE_ITEMS;
    ::lstrcpynW(productCode, g_products[index].c_str(), 39);
    return ERROR_SUCCESS;
}

class MsiProduct : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_products.clear();
        common::SetMsiEnumProductsForTest(&FakeEnumProducts);
    }
    void TearDown() override
    {
        common::SetMsiEnumProductsForTest(nullptr);
        for (const auto& entry : m_entries)
            ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kUninstall) + entry.first).c_str(), entry.second, 0);
    }

    // A product code unique to this run, enumerated in the order added.
    std::wstring AddProduct()
    {
        wchar_t code[39] = {};
        ::_snwprintf(code, 38, L"{%08lX-0000-4000-8000-%012lX}", ::GetCurrentProcessId(),
                     static_cast<unsigned long>(g_products.size() + 1));
        g_products.push_back(code);
        return code;
    }

    // Writes an uninstall entry in one registry view with "DisplayName" set
    // to the given bytes and type.
    void AddEntry(const std::wstring& code, REGSAM view, DWORD type, const void* data, DWORD bytes)
    {
        common::unique_hkey key;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kUninstall) + code).c_str(), 0, nullptr, 0,
                                    KEY_WRITE | view, nullptr, key.put(), nullptr),
                  ERROR_SUCCESS);
        m_entries.push_back({code, view});
        if (data)
        {
            ASSERT_EQ(::RegSetValueExW(key.get(), L"DisplayName", 0, type, static_cast<const BYTE*>(data), bytes),
                      ERROR_SUCCESS);
        }
    }
    void AddName(const std::wstring& code, REGSAM view, const std::wstring& name)
    {
        AddEntry(code, view, REG_SZ, name.c_str(), static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t)));
    }

    std::vector<std::pair<std::wstring, REGSAM>> m_entries;
};

TEST_F(MsiProduct, FindsProductsInBothViews)
{
    const std::wstring only32 = AddProduct();
    const std::wstring only64 = AddProduct();
    AddName(only32, KEY_WOW64_32KEY, L"Microsoft Visual C++ 2008 Redistributable - x86 9.0.30729");
    AddName(only64, KEY_WOW64_64KEY, L"Deskshell Test Runtime (64-bit)");

    EXPECT_TRUE(IsMsiProductInstalled(L"Microsoft Visual C++ 2008 Redistributable - x86"));
    EXPECT_TRUE(IsMsiProductInstalled(L"Test Runtime (64-bit)"));
    EXPECT_TRUE(IsMsiProductInstalled(L""));
    EXPECT_FALSE(IsMsiProductInstalled(L"Visual C++ 2010"));
    // Case-sensitive, as the names are compared.
    EXPECT_FALSE(IsMsiProductInstalled(L"microsoft visual c++"));
}

TEST_F(MsiProduct, ProductsWithoutEntryOrNameAreSkipped)
{
    // None of the products has an entry: even the empty text finds nothing.
    AddProduct();
    AddProduct();
    EXPECT_FALSE(IsMsiProductInstalled(L""));

    // An entry without a readable name still opens: only the empty text matches it.
    const std::wstring noName = AddProduct();
    AddEntry(noName, KEY_WOW64_32KEY, REG_NONE, nullptr, 0);
    EXPECT_TRUE(IsMsiProductInstalled(L""));
    EXPECT_FALSE(IsMsiProductInstalled(L"A"));

    const std::wstring number = AddProduct();
    const DWORD value = 0x00410041; // "AA" if it were read as text
    AddEntry(number, KEY_WOW64_64KEY, REG_DWORD, &value, sizeof(value));
    EXPECT_FALSE(IsMsiProductInstalled(L"A"));
}

TEST_F(MsiProduct, NamesCountUpTo256Characters)
{
    // 512 bytes with no terminator.
    const std::wstring full = AddProduct();
    AddEntry(full, KEY_WOW64_32KEY, REG_SZ, std::wstring(256, L'A').data(), 512);
    EXPECT_TRUE(IsMsiProductInstalled(std::wstring(256, L'A').c_str()));
    EXPECT_FALSE(IsMsiProductInstalled(std::wstring(257, L'A').c_str()));

    // Longer: its first 256 characters.
    const std::wstring longer = AddProduct();
    AddName(longer, KEY_WOW64_64KEY, std::wstring(256, L'B') + L"CCC");
    EXPECT_TRUE(IsMsiProductInstalled(std::wstring(256, L'B').c_str()));
    EXPECT_FALSE(IsMsiProductInstalled(L"C"));
}

TEST(MsiProductReal, EnumerationOfTheSystemAnswers)
{
    // The prefix has no products; the real enumeration must still end.
    EXPECT_FALSE(IsMsiProductInstalled(L"No product has this name 7f3c"));
}

} // namespace
