#include "SdkFixture.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <sstream>

#include "FetchworksFixture.h"
#include "common/sha256.h"

std::string Sha256OfPath(const std::wstring& path)
{
    common::unique_hfile file = common::OpenForVerification(path.c_str());
    std::string hex;
    if (file) common::Sha256OfFile(file.get(), hex);
    return hex;
}

void MakeFolders(const std::wstring& folder)
{
    ::SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
}

bool CopyInto(const std::wstring& source, const std::wstring& folder)
{
    MakeFolders(folder);
    const std::wstring name = source.substr(source.find_last_of(L'\\') + 1);
    return ::CopyFileW(source.c_str(), (folder + L"\\" + name).c_str(), FALSE) != 0;
}

const wchar_t VendorPlaces::kDsKey[] = L"Software\\Thunder Network\\DS\\Ver1";
const wchar_t VendorPlaces::kOemKey[] = L"SOFTWARE\\Thunder Network\\ThunderOem\\thunder_backwnd";
const wchar_t VendorPlaces::kXmpKey[] = L"SOFTWARE\\Thunder Network\\Xmp";

void VendorPlaces::Clean()
{
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
        ::RegDeleteTreeW(root, L"Software\\Thunder Network");
    DeleteTree(LocalVendorFolder());
    ::DeleteFileW(TempArchive().c_str());
}

bool VendorPlaces::Set(HKEY root, const wchar_t* key, const wchar_t* value, const std::wstring& data, DWORD type)
{
    HKEY handle = nullptr;
    if (::RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr) != ERROR_SUCCESS)
        return false;
    LONG rc = ::RegSetValueExW(handle, value, 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                               static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(handle);
    return rc == ERROR_SUCCESS;
}

std::wstring VendorPlaces::LocalVendorFolder()
{
    wchar_t local[MAX_PATH] = {};
    ::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local);
    return std::wstring(local) + L"\\Thunder Network";
}

std::wstring VendorPlaces::TempArchive()
{
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp) + L"tp.zip";
}
