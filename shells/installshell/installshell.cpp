// Installshell, the installer shell: it refuses to run where the bundling
// edition is already installed, keeps itself to one instance (a second start
// brings the running installer to the front) and runs the installer UI, whose
// package lies in "Setup" beside the program's folder and whose libraries are
// relative to the program's folder.
#include <windows.h>

#include <atlbase.h>
#include <atlstr.h>

#include "common/com_init.h"
#include "common/handles.h"
#include "common/ini.h"
#include "common/module_path.h"
#include "common/shared_names.h"
#include "common/window_find.h"
#include "shells/shell_common/shell_startup.h"
#include "shells/shell_common/shell_test_settings.h"
#include "shells/shell_common/vellum_engine.h"

namespace
{

constexpr int kExitUiEnded = 0;
constexpr int kExitRefused = 1; // a second start, or the bundling edition is installed
constexpr wchar_t kNoCustomize[] = L"null";
constexpr wchar_t kVellumBesideProgram[] = L"..\\Vellum.dll";

// ZynConfig.ini beside the program names the bundling edition, and the product
// is installed (its key opens).
bool BundlingEditionInstalled(const ATL::CStringW& programFolder)
{
    const ATL::CStringW config = programFolder + names::kConfigIniName;
    if (::GetFileAttributesW(config) == INVALID_FILE_ATTRIBUTES) return false;
    if (common::ReadIniString(config, names::kSectionSetting, names::kKeyCustomize, kNoCustomize) !=
        names::kEditionPartnerGame)
        return false;
    common::unique_hkey key;
    return ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, shells::ProductKeyPath(), 0, KEY_READ | names::kProductRegistryView,
                           key.put()) == ERROR_SUCCESS;
}

void Debug(const ATL::CStringW& text)
{
    ::OutputDebugStringW(text + L"\n");
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    shells::HardenDllSearch();
    const ATL::CStringW programFolder = GetModuleDir();
    if (BundlingEditionInstalled(programFolder))
    {
        ::OutputDebugStringW(L"\u5df2\u5b89\u88c5Deskshell!!");
        return kExitRefused;
    }

    const common::ScopedComInit apartment(COINIT_APARTMENTTHREADED);
    // Owned until the process ends.
    static const shells::SingleInstance instance(shells::ShellMutexName(names::kInstallshellMutex));
    if (instance.AnotherRuns())
    {
        if (HWND installer = common::FindWindowByTitle(shells::InstallerHubWindowTitle()))
            ::PostMessageW(installer, WM_ACTIVATE_MAIN_WND, 0, 0);
        return kExitRefused;
    }

    Debug(L"Installshell: UI engine " + common::HostRelativePath(kVellumBesideProgram));
    const ATL::CStringW package = common::CombinePath(programFolder, names::kInstallshellSkin.package);
    Debug(L"Installshell: skin package " + package);
    shells::RunVellumSkin(package, names::kInstallshellSkin.layout, programFolder);
    return kExitUiEnded;
}
