// Index names, the name/id table and the string-table reader.
#include <gtest/gtest.h>

#include <climits>

#include "common/handles.h"
#include "scriptbag/index_name.h"
#include "scriptbag/name_id_table.h"
#include "scriptbag/process_names.h"

using scriptbag::CNameIdTable;
using scriptbag::IsIndexName;

TEST(IndexName, OnlyTheExactDecimalTextOfANumberIsAnIndex)
{
    struct
    {
        const wchar_t* name;
        bool index;
        DISPID id;
    } cases[] = {
        {L"0", true, 0},           {L"17", true, 17},           {L"-3", true, -3},
        {L"2147483647", true, INT_MAX}, {L"-2147483648", true, INT_MIN},
        {L"007", false, 0},        {L"+1", false, 0},           {L"1a", false, 0},
        {L" 5", false, 0},         {L"5 ", false, 0},           {L"-0", false, 0},
        {L"", false, 0},           {L"-", false, 0},            {L"2147483648", false, 0},
        {L"-2147483649", false, 0}, {L"99999999999999999999", false, 0}, {L"\uFF11", false, 0},
        {L"length", false, 0},
    };
    for (const auto& c : cases)
    {
        DISPID id = 12345;
        EXPECT_EQ(IsIndexName(c.name, &id), c.index) << "name: \"" << testing::PrintToString(std::wstring(c.name));
        if (c.index)
        {
            EXPECT_EQ(id, c.id);
        }
    }
    DISPID id = 0;
    EXPECT_FALSE(IsIndexName(std::wstring(L"1\0", 2), &id));
}

TEST(NameIdTable, FirstPairForANameOrAnIdStays)
{
    CNameIdTable table;
    EXPECT_TRUE(table.AddPair(L"a", -1000));
    EXPECT_FALSE(table.AddPair(L"a", -1001)); // name taken
    EXPECT_FALSE(table.AddPair(L"b", -1000)); // id taken
    EXPECT_TRUE(table.AddPair(L"A", -1002));  // another name: case counts
    EXPECT_EQ(table.Size(), 2u);
    EXPECT_EQ(table.IdOfName(L"a"), -1000);
    EXPECT_EQ(table.IdOfName(L"b"), 0);
    EXPECT_EQ(table.NameOfId(-1002), L"A");
    EXPECT_EQ(table.NameOfId(-1001), L"");
    EXPECT_TRUE(table.HasName(L"A"));
    EXPECT_FALSE(table.HasId(-1001));
}

namespace
{
common::unique_hmodule LoadAsData(const wchar_t* file)
{
    return common::unique_hmodule(::LoadLibraryExW(file, nullptr, LOAD_LIBRARY_AS_DATAFILE));
}
} // namespace

TEST(NameTableFile, FixtureNamesGiveTheirSignedIds)
{
    common::unique_hmodule module = LoadAsData(L"scriptbag_fixture_names.dat");
    ASSERT_TRUE(module);
    CNameIdTable table;
    scriptbag::ReadNameTable(module.get(), table);
    struct
    {
        const wchar_t* name;
        DISPID id;
    } names[] = {{L"alpha", -1000}, {L"beta", -1001}, {L"omega", -9999}, {L"gamma", -5536}};
    for (const auto& n : names) EXPECT_EQ(table.IdOfName(n.name), n.id) << n.name;
    EXPECT_FALSE(table.HasId(-1536)); // the later "gamma"
    EXPECT_FALSE(table.HasId(-2536)); // the empty string
    EXPECT_FALSE(table.HasName(L""));
    // One id, one name: whichever string the table kept.
    ASSERT_TRUE(table.HasId(-3536));
    EXPECT_NE(table.HasName(L"delta"), table.HasName(L"epsilon"));
    EXPECT_EQ(table.Size(), 5u);
}

TEST(NameTableFile, ShippedTableLoadsAsDataWithIdsInRange)
{
    common::unique_hmodule module = LoadAsData(L"DataID.dat");
    ASSERT_TRUE(module) << ::GetLastError();
    CNameIdTable table;
    scriptbag::ReadNameTable(module.get(), table);
    for (DISPID id = -32768; id < 0; ++id)
    {
        if (table.HasId(id))
        {
            EXPECT_TRUE(id >= -9999 && id <= -1000) << id;
        }
    }
    // No code: nothing to run, and no entry point.
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(reinterpret_cast<ULONG_PTR>(module.get()) & ~ULONG_PTR(3));
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const BYTE*>(dos) + dos->e_lfanew);
    EXPECT_EQ(nt->OptionalHeader.AddressOfEntryPoint, 0u);
    EXPECT_EQ(nt->OptionalHeader.SizeOfCode, 0u);
}
