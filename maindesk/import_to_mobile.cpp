#include "maindesk/import_to_mobile.h"

#include <windows.h>

#include <shellapi.h>
#include <strsafe.h>

#include "common/file_io.h"
#include "common/ini.h"
#include "common/module_path.h"
#include "common/product_registry.h"
#include "common/shared_names.h"
#include "maindesk/maindesk_settings.h"

namespace
{
constexpr wchar_t kKeyRun[] = L"run";
} // namespace

BOOL CImportToMobileAction::RunCmd(ATL::CStringW& toolFolder, const wchar_t* section, const wchar_t* fileName)
{
    if (toolFolder.IsEmpty())
    {
        const ATL::CStringW host = maindesk::HostProgramPath();
        const int slash = host.ReverseFind(L'\\');
        if (slash < 0)
        {
            ::OutputDebugStringW(L"CImportToMobileAction::RunCmd()->StringCchPrintf()->GetExePath() Failed!\n");
            return FALSE;
        }
        toolFolder = host.Left(slash + 1);
    }

    wchar_t config[MAX_PATH] = {};
    if (FAILED(::StringCchPrintfW(config, MAX_PATH, L"%ws%ws", toolFolder.GetString(), fileName)))
    {
        ::OutputDebugStringW(L"CImportToMobileAction::RunCmd()->StringCchPrintf()-> Failed!\n");
        return FALSE;
    }
    if (!PreProcessIni(toolFolder, fileName)) return FALSE;

    const ATL::CStringW run = common::ReadIniString(config, section, kKeyRun, L"", MAX_PATH);
    if (run.IsEmpty())
    {
        ::OutputDebugStringW(L"CImportToMobileAction::RunCmd()->ReadConfig() Failed!\n");
        return FALSE;
    }
    // The configured program is the job: it is opened as the file gives it.
    const HINSTANCE opened = ::ShellExecuteW(nullptr, L"open", run, nullptr, nullptr, SW_HIDE);
    if (reinterpret_cast<INT_PTR>(opened) > 32) return TRUE;
    ::OutputDebugStringW(L"CImportToMobileAction::RunCmd()->ShellExecute()-> Failed!\n");
    return FALSE;
}

BOOL CImportToMobileAction::PreProcessIni(const ATL::CStringW& toolFolder, const wchar_t* fileName)
{
    wchar_t path[MAX_PATH] = {};
    if (FAILED(::StringCchCopyW(path, MAX_PATH, toolFolder)))
    {
        ::OutputDebugStringW(L"CImportToMobileAction::RunCmd()->PreProcessIni() StringCchCopy Failed!\n");
        return FALSE;
    }
    if (FAILED(::StringCchCatW(path, MAX_PATH, fileName)))
    {
        ::OutputDebugStringW(L"CImportToMobileAction::RunCmd()->PreProcessIni() StringCchCat StringCchCat!\n");
        return FALSE;
    }
    if (IsFileExist(path)) return TRUE;

    const ATL::CStringW program = GetRegText(names::kProductKey, names::kValueLastProPath);
    if (program.IsEmpty())
    {
        ::OutputDebugStringW(L"CImportToMobileAction::RunCmd()->FileExists() StringCchCat SHRegGetUSValue failed\n");
        return FALSE;
    }
    ATL::CStringW folder = common::CombinePath(program, L"..\\");
    if (!folder.IsEmpty() && folder[folder.GetLength() - 1] != L'\\') folder += L'\\';
    wchar_t source[MAX_PATH] = {};
    if (folder.IsEmpty() || FAILED(::StringCchCopyW(source, MAX_PATH, folder)) ||
        FAILED(::StringCchCatW(source, MAX_PATH, fileName)))
    {
        ::OutputDebugStringW(L"CImportToMobileAction::RunCmd()->FileExists() StringCchCat failed!\n");
        return FALSE;
    }
    return ::CopyFileW(source, path, FALSE);
}
