#include "common/imei.h"

#include <windows.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace common
{

int LuhnCheckDigit(std::string_view digits) noexcept
{
    if (digits.empty()) return -1;
    int total = 0;
    for (size_t i = 0; i < digits.size(); ++i)
    {
        const char c = digits[i];
        if (c < '0' || c > '9') return -1;
        int value = c - '0';
        if (i % 2 == 1)
        {
            value *= 2;
            if (value >= 10) value -= 9;
        }
        total += value;
    }
    return (10 - total % 10) % 10;
}

bool IsAcceptableImei(std::wstring_view imei) noexcept
{
    if (imei.empty() || imei.size() > 32) return false;
    for (const wchar_t c : imei)
    {
        const bool alnum = (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
        if (!alnum) return false;
    }
    return true;
}

bool ImeiInServiceReply(std::string_view reply, std::wstring& imei)
{
    static constexpr std::wstring_view kMarker = L"\"imei\":\"";
    imei.clear();
    if (reply.empty() || reply.size() > static_cast<size_t>(INT_MAX)) return false;
    const int length = static_cast<int>(reply.size());
    const int wide = ::MultiByteToWideChar(CP_THREAD_ACP, 0, reply.data(), length, nullptr, 0);
    if (wide <= 0) return false;
    std::wstring text(static_cast<size_t>(wide), L'\0');
    ::MultiByteToWideChar(CP_THREAD_ACP, 0, reply.data(), length, text.data(), wide);
    const size_t marker = text.find(kMarker);
    if (marker == std::wstring::npos) return false;
    const size_t start = marker + kMarker.size();
    const size_t end = text.find(L'"', start);
    if (end == std::wstring::npos) return false;
    imei = text.substr(start, end - start);
    return true;
}

} // namespace common

int MakeImei(char* imei, size_t size)
{
    if (!imei || size == 0) return 0;
    imei[0] = '\0';
    // Not a secret: the guest only needs a well-formed, varying identity.
    std::srand(static_cast<unsigned>(::GetTickCount()));
    const int first = std::rand() % 10;
    const int second = std::rand();
    const int third = std::rand() % 9;
    char body[32] = {};
    const int digits = std::snprintf(body, sizeof(body), "862966%02d%05d%d", first, second, third);
    if (digits < 14 || static_cast<size_t>(digits) + 2 > size) return 0;
    const int check = common::LuhnCheckDigit(std::string_view(body, static_cast<size_t>(digits)));
    if (check < 0) return 0;
    std::memcpy(imei, body, static_cast<size_t>(digits));
    imei[digits] = static_cast<char>('0' + check);
    imei[digits + 1] = '\0';
    return 1;
}
