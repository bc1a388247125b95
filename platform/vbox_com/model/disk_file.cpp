#include "platform/vbox_com/model/disk_file.h"

#include "platform/vbox_com/model/text.h"

#include <windows.h>

#include <cstdint>

namespace vboxcom
{

namespace
{

const char kMagic[] = "VBOXCOM-DISK ";
constexpr size_t kMagicLength = sizeof(kMagic) - 1;
constexpr size_t kIdLength = 38;                          // {8-4-4-4-12}
constexpr size_t kHeaderLength = kMagicLength + kIdLength + 1; // and "\n"

bool HasHeader(const std::string& bytes)
{
    return bytes.size() >= kHeaderLength && bytes.compare(0, kMagicLength, kMagic) == 0 &&
           bytes[kHeaderLength - 1] == '\n' &&
           !NormalizeId(FromUtf8(bytes.substr(kMagicLength, kIdLength))).empty();
}

std::string Header(const std::wstring& id)
{
    return kMagic + ToUtf8(L"{" + NormalizeId(id) + L"}") + "\n";
}

uint64_t Fnv1a(const std::wstring& text, uint64_t seed)
{
    uint64_t hash = seed;
    for (wchar_t c : text)
    {
        hash ^= static_cast<uint16_t>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

} // namespace

std::wstring DerivedDiskId(const std::wstring& fullPath)
{
    std::wstring upper = fullPath;
    if (!upper.empty())
        ::CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    uint64_t a = Fnv1a(upper, 0xcbf29ce484222325ull);
    uint64_t b = Fnv1a(upper, 0x84222325cbf29ce4ull);
    GUID guid;
    guid.Data1 = static_cast<unsigned long>(a >> 32);
    guid.Data2 = static_cast<unsigned short>(a >> 16);
    guid.Data3 = static_cast<unsigned short>((a & 0x0FFF) | 0x5000); // name-based
    for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<unsigned char>(b >> (8 * (7 - i)));
    guid.Data4[0] = static_cast<unsigned char>((guid.Data4[0] & 0x3F) | 0x80);
    return GuidText(guid);
}

std::wstring ReadDiskId(const std::wstring& path)
{
    std::string bytes;
    if (!ReadFileBytes(path, bytes)) return {};
    if (HasHeader(bytes)) return L"{" + NormalizeId(FromUtf8(bytes.substr(kMagicLength, kIdLength))) + L"}";
    return DerivedDiskId(FullPath(path));
}

bool WriteDiskId(const std::wstring& path, const std::wstring& id)
{
    if (NormalizeId(id).empty()) return false;
    std::string bytes;
    if (!ReadFileBytes(path, bytes)) return false;
    std::string content = HasHeader(bytes) ? bytes.substr(kHeaderLength) : bytes;
    return WriteFileReplacing(path, Header(id) + content);
}

bool CreateDiskFile(const std::wstring& path, const std::wstring& id, const std::string& content)
{
    if (NormalizeId(id).empty()) return false;
    return WriteFileReplacing(path, Header(id) + content);
}

} // namespace vboxcom
