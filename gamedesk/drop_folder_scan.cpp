// The drop folder: other programs (web pages through the plug-in above all)
// leave game markers, APK files and shortcut icons in it while the product may
// not run; the hub empties it at INIT and whenever its window is asked to.
#include "gamedesk/app_mgr.h"

#include "common/drop_folder.h"
#include "common/file_io.h"
#include "common/file_mgr.h"
#include "common/ini.h"
#include "common/special_folders.h"
#include "gamedesk/library_state.h"
#include "gamedesk/log_prefix.h"

#include <shlobj.h>
#include <shlwapi.h>

namespace gamedesk
{
namespace
{

// The longest PreAddJson value read.
constexpr DWORD kPreAddJsonChars = 260;

bool HasExtension(const CStringW& path, const wchar_t* extension)
{
    return CStringW(::PathFindExtensionW(path)).CompareNoCase(extension) == 0;
}

std::wstring Text(const CStringW& text)
{
    return std::wstring(text.GetString(), static_cast<size_t>(text.GetLength()));
}

} // namespace

// The walk does not follow links, so a junction loop in this user-writable
// folder cannot hold INIT up. A failing special-folder lookup skips the whole
// scan, PreAddJson included.
void CAppMgr::ScanDropFolder()
{
    const CStringW dropFolder = common::DropFolderPath();
    if (dropFolder.IsEmpty())
    {
        GAMEDESK_LOG(WARN, L"the application-data folder is unknown: no drop folder");
        return;
    }
    CFileMgr::EnumFiles(dropFolder, [this](const CStringW& path, int kind) {
        if (kind == CFileMgr::kEnumFile) OnDropFile(path);
    });

    // Consumed once; a missing file is not made for the empty key.
    if (m_strConfigPath.IsEmpty() || !IsFileExist(m_strConfigPath)) return;
    const CStringW script = common::ReadIniString(m_strConfigPath, names::kSectionSetting, names::kKeyPreAddJson, L"",
                                                  kPreAddJsonChars);
    if (!script.IsEmpty())
        RunCommand(L"CREATEITEMFROMJSON", CComVariant(script), CComVariant(0));
    ::WritePrivateProfileStringW(names::kSectionSetting, names::kKeyPreAddJson, L"", m_strConfigPath);
}

// Each consumed file is deleted whatever its command answered, so a failing
// import does not come back at every start. Other files stay.
void CAppMgr::OnDropFile(const CStringW& path)
{
    if (HasExtension(path, L".apk"))
    {
        RunCommand(L"CREATEITEMFROMAPK", CComVariant(path), CComVariant(0));
        ::DeleteFileW(path);
        return;
    }
    if (HasExtension(path, L".preid"))
    {
        CStringW id(::PathFindFileNameW(path));
        id.Truncate(id.GetLength() - static_cast<int>(::wcslen(L".preid")));
        RunCommand(L"CREATEITEMFROMID", CComVariant(id), CComVariant(0));
        ::DeleteFileW(path);
        return;
    }
    if (!HasExtension(path, L".ico")) return;

    common::DropIconPlaces places;
    places.desktop = GetSpecialFolder(CSIDL_DESKTOPDIRECTORY);
    places.iconFolder = g_strAppDataRoot.IsEmpty() ? CStringW() : g_strAppDataRoot + L"\\" + names::kAppDataLinkFolder;
    places.program = g_strProDir + names::kMainShellExe;
    if (places.desktop.IsEmpty() || places.iconFolder.IsEmpty() || g_strProDir.IsEmpty())
    {
        GAMEDESK_LOG(WARN, L"no desktop or product folder: " << common::LogSafe(Text(path)) << L" stays");
        return;
    }
    switch (common::MakeDropIconShortcut(path, places))
    {
    case common::DropIconResult::Refused:
        GAMEDESK_LOG(WARN, L"left in the drop folder (no game and name, or refused ones): "
                               << common::LogSafe(Text(path)));
        break;
    case common::DropIconResult::NotMade:
        GAMEDESK_LOG(WARN, L"could not save the shortcut of " << common::LogSafe(Text(path)));
        break;
    default:
        break;
    }
}

LRESULT CAppMgr::OnRescanDropFolder(UINT, WPARAM, LPARAM, BOOL&)
{
    ScanDropFolder();
    return 0;
}

HRESULT CAppMgr::RunCommand(const wchar_t* word, const VARIANT& param1, const VARIANT& param2)
{
    CComVariant result;
    const HRESULT hr = call(CComBSTR(word), param1, param2, &result);
    GAMEDESK_LOG(DEBUG, word << L"(" << common::LogSafe(Text(hub::ArgText(param1))) << L", "
                             << common::LogSafe(Text(hub::ArgText(param2))) << L") -> 0x" << std::hex
                             << static_cast<unsigned long>(hr) << std::dec);
    return hr;
}

} // namespace gamedesk
