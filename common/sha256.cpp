#include "common/sha256.h"

#include <mbedtls/sha256.h>

#include <cctype>

namespace common
{
namespace
{
// Owns an mbedtls context for one digest.
class CSha256
{
public:
    CSha256()
    {
        mbedtls_sha256_init(&m_ctx);
        m_ok = mbedtls_sha256_starts_ret(&m_ctx, 0) == 0;
    }
    ~CSha256() { mbedtls_sha256_free(&m_ctx); }
    CSha256(const CSha256&) = delete;
    CSha256& operator=(const CSha256&) = delete;

    void Update(const void* data, size_t size)
    {
        if (m_ok && size) m_ok = mbedtls_sha256_update_ret(&m_ctx, static_cast<const unsigned char*>(data), size) == 0;
    }
    // Empty when any step failed.
    std::string FinishHex()
    {
        unsigned char digest[32] = {};
        if (!m_ok || mbedtls_sha256_finish_ret(&m_ctx, digest) != 0) return std::string();
        static const char kDigits[] = "0123456789abcdef";
        std::string hex;
        hex.reserve(64);
        for (unsigned char b : digest)
        {
            hex += kDigits[b >> 4];
            hex += kDigits[b & 15];
        }
        return hex;
    }

private:
    mbedtls_sha256_context m_ctx;
    bool m_ok = false;
};

std::string Lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}
} // namespace

std::string Sha256Hex(const void* data, size_t size)
{
    CSha256 sha;
    sha.Update(data, size);
    return sha.FinishHex();
}

unique_hfile OpenForVerification(const wchar_t* path)
{
    return unique_hfile(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

bool Sha256OfFile(HANDLE file, std::string& hex)
{
    hex.clear();
    LARGE_INTEGER start = {};
    if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return false;
    CSha256 sha;
    std::vector<unsigned char> buffer(64 * 1024);
    for (;;)
    {
        DWORD got = 0;
        if (!::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return false;
        if (got == 0) break;
        sha.Update(buffer.data(), got);
    }
    hex = sha.FinishHex();
    return !hex.empty();
}

bool IsSha256Hex(const std::string& candidate)
{
    if (candidate.size() != 64) return false;
    for (char c : candidate)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool Sha256Accepted(const std::string& hex, const std::vector<std::string>& accepted)
{
    if (!IsSha256Hex(hex)) return false;
    const std::string mine = Lower(hex);
    for (const std::string& entry : accepted)
        if (IsSha256Hex(entry) && Lower(entry) == mine) return true;
    return false;
}

std::vector<std::string> ParseSha256List(const std::string& text)
{
    std::vector<std::string> out;
    std::string current;
    for (char c : text)
    {
        if (c == ';' || c == ',' || std::isspace(static_cast<unsigned char>(c)))
        {
            if (!current.empty()) out.push_back(current);
            current.clear();
        }
        else
            current += c;
    }
    if (!current.empty()) out.push_back(current);
    return out;
}

} // namespace common
