// One table through CStringW::Format and the library's wide helper: both give
// the Windows meaning of every conversion the code base uses.
#include "common/format.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

template <class... Args>
void ExpectFormat(const wchar_t* expected, const wchar_t* format, Args... args)
{
    ATL::CStringW viaClass;
    viaClass.Format(format, args...);
    EXPECT_EQ(viaClass, expected) << "CStringW::Format of " << format;
    EXPECT_EQ(common::FormatW(format, args...), expected) << "FormatW of " << format;
}

TEST(WideFormat, WindowsMeaningOfEveryConversion)
{
    ExpectFormat(L"[wide]", L"[%s]", L"wide");
    ExpectFormat(L"[narrow]", L"[%S]", "narrow");
    ExpectFormat(L"[wide]", L"[%ls]", L"wide");
    ExpectFormat(L"[narrow]", L"[%hs]", "narrow");
    ExpectFormat(L"x", L"%c", L'x');
    ExpectFormat(L"-42", L"%d", -42);
    ExpectFormat(L"4000000000", L"%u", 4000000000u);
    ExpectFormat(L"0a|ff", L"%02x|%02x", 10, 255);
    ExpectFormat(L"3.14", L"%.2f", 3.14159);
    ExpectFormat(L"-1234567890123", L"%I64d", static_cast<INT64>(-1234567890123LL));
    ExpectFormat(L"18446744073709551615", L"%I64u", static_cast<UINT64>(~0ULL));
    ExpectFormat(L"-7", L"%Id", static_cast<INT_PTR>(-7));
    ExpectFormat(L"7", L"%Iu", static_cast<SIZE_T>(7));
    ExpectFormat(L"100%", L"%d%%", 100);
    ExpectFormat(L"bid=6005&p[p1]=com.x", L"bid=%s%s", L"6005", L"&p[p1]=com.x");

    // %p: the address in upper-case hexadecimal, as wide as a pointer.
    void* address = reinterpret_cast<void*>(static_cast<UINT_PTR>(0x12AB));
    const std::wstring digits = std::wstring(sizeof(void*) * 2 - 4, L'0') + L"12AB";
    ExpectFormat(digits.c_str(), L"%p", address);
}

TEST(WideFormat, NullFormatGivesEmptyText)
{
    EXPECT_TRUE(common::FormatW(nullptr).IsEmpty());
}

} // namespace
