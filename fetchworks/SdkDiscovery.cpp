#include "fetchworks/SdkDiscovery.h"

#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cwchar>

#include "common/handles.h"

namespace fetchworks
{
namespace
{
// Every path read must fit in 259 characters with its terminator.
const DWORD kPathChars = 259;

const wchar_t kDsKey[] = L"Software\\Thunder Network\\DS\\Ver1";
const wchar_t kDsValue[] = L"file_path";
const wchar_t kOemKey[] = L"SOFTWARE\\Thunder Network\\ThunderOem\\thunder_backwnd";
const wchar_t kOemValue[] = L"Path";
const wchar_t kXmpKey[] = L"SOFTWARE\\Thunder Network\\Xmp";
const wchar_t kXmpValue[] = L"Path";

// Reads a string value (REG_SZ, or REG_EXPAND_SZ left unexpanded) that fits
// the buffer; the buffer changes only on success, and always ends in a zero.
bool ReadPath(HKEY key, const wchar_t* value, wchar_t (&buffer)[kPathChars])
{
    wchar_t temp[kPathChars] = {};
    DWORD bytes = sizeof(temp);
    if (::RegGetValueW(key, nullptr, value, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, temp,
                       &bytes) != ERROR_SUCCESS)
        return false;
    temp[kPathChars - 1] = L'\0';
    std::wmemcpy(buffer, temp, kPathChars);
    return true;
}

bool ReadPath(HKEY root, const wchar_t* subKey, const wchar_t* value, wchar_t (&buffer)[kPathChars], bool* opened)
{
    common::unique_hkey key;
    const bool open = ::RegOpenKeyExW(root, subKey, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
    if (opened) *opened = open;
    return open && ReadPath(key.get(), value, buffer);
}

std::wstring FolderOf(wchar_t (&buffer)[kPathChars])
{
    ::PathRemoveFileSpecW(buffer);
    ::PathRemoveBackslashW(buffer);
    return buffer;
}

std::wstring LocalAppData()
{
    wchar_t folder[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder)))
        return std::wstring();
    return folder;
}
} // namespace

std::wstring ReadThunderDsFolder()
{
    struct Place
    {
        HKEY root;
        const wchar_t* key;
        const wchar_t* value;
    };
    const Place places[] = {
        {HKEY_LOCAL_MACHINE, kDsKey, kDsValue},
        {HKEY_CURRENT_USER, kDsKey, kDsValue},
        {HKEY_LOCAL_MACHINE, kOemKey, kOemValue},
        {HKEY_CURRENT_USER, kOemKey, kOemValue},
    };
    wchar_t buffer[kPathChars] = {};
    for (const Place& place : places)
    {
        if (buffer[0] && ::PathFileExistsW(buffer)) break;
        ReadPath(place.root, place.key, place.value, buffer, nullptr);
    }
    return FolderOf(buffer);
}

std::wstring ReadThunderXmpFolder()
{
    wchar_t buffer[kPathChars] = {};
    bool opened = false;
    ReadPath(HKEY_LOCAL_MACHINE, kXmpKey, kXmpValue, buffer, &opened);
    if (!opened) return std::wstring();
    return FolderOf(buffer);
}

std::vector<std::wstring> SdkCandidateFolders()
{
    std::vector<std::wstring> candidates;
    for (std::wstring folder : {ReadThunderDsFolder(), ReadThunderXmpFolder()})
        if (!folder.empty()) candidates.push_back(folder);
    const std::wstring local = LocalAppData();
    wchar_t combined[MAX_PATH] = {};
    if (!local.empty() && ::PathCombineW(combined, local.c_str(), L".\\Thunder Network\\tp") && combined[0])
        candidates.push_back(combined);
    return candidates;
}

std::wstring SdkUnpackFolder()
{
    const std::wstring local = LocalAppData();
    wchar_t combined[MAX_PATH] = {};
    if (local.empty() || !::PathCombineW(combined, local.c_str(), L".\\Thunder Network\\tp\\")) return std::wstring();
    std::wstring folder = combined;
    if (folder.empty() || folder.back() != L'\\') folder += L'\\';
    return folder;
}

} // namespace fetchworks
