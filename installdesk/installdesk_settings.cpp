#include "installdesk/installdesk_settings.h"

#include "common/shared_names.h"
#include "installdesk/setup_core.h"

#if defined(DESKSHELL_HUB_TEST_HOOKS)
#include "common/hub/hub_test_settings.h"
#include "common/sys_info.h"

#include <atlconv.h>

#include <mutex>
#endif

namespace installdesk
{

namespace
{
bool SystemDriveRootExists(wchar_t letter)
{
    const wchar_t root[] = {letter, L':', L'\\', L'\0'};
    const DWORD attributes = ::GetFileAttributesW(root);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}
} // namespace

#if defined(DESKSHELL_HUB_TEST_HOOKS)

InstalldeskTestSettings& InstalldeskTest()
{
    using Key = hub::test::TestKey<InstalldeskTestSettings>;
    static InstalldeskTestSettings settings = hub::test::LoadTestSettings<InstalldeskTestSettings>(
        kTestSettingsVariable, maindesk::test::WithCommonKeys<InstalldeskTestSettings>({
                                   Key{L"hubTitle", &InstalldeskTestSettings::hubTitle},
                                   Key{L"mainTitle", &InstalldeskTestSettings::mainTitle},
                                   Key{L"packageWaitMs", &InstalldeskTestSettings::packageWaitMs},
                                   Key{L"driveRoots", &InstalldeskTestSettings::driveRoots},
                                   Key{L"diskFreeMiB", &InstalldeskTestSettings::diskFreeMiB},
                                   Key{L"releaseWakeMs", &InstalldeskTestSettings::releaseWakeMs},
                                   Key{L"msiexecWaitMs", &InstalldeskTestSettings::msiexecWaitMs},
                                   Key{L"signToolWaitMs", &InstalldeskTestSettings::signToolWaitMs},
                                   Key{L"bundleDownloadMs", &InstalldeskTestSettings::bundleDownloadMs},
                                   Key{L"debugLog", &InstalldeskTestSettings::debugLog},
                               }));
    return settings;
}

BOOL WINAPI TestDiskFreeSpace(LPCWSTR root, DWORD* sectorsPerCluster, DWORD* bytesPerSector, DWORD* freeClusters,
                              DWORD* totalClusters)
{
    const DWORD mib = InstalldeskTest().diskFreeMiB;
    if (mib == 0) return ::GetDiskFreeSpaceW(root, sectorsPerCluster, bytesPerSector, freeClusters, totalClusters);
    // One cluster of 1 KiB per KiB: up to 4 TiB, more than any test asks.
    *sectorsPerCluster = 2;
    *bytesPerSector = 512;
    *freeClusters = mib * 1024;
    *totalClusters = mib * 1024;
    return TRUE;
}

namespace
{
ATL::CStringW OrDefault(const std::wstring& value, const wchar_t* product)
{
    return value.empty() ? ATL::CStringW(product) : ATL::CStringW(value.c_str());
}

void AppendToDebugLog(const std::wstring& path, hub::LogLevel level, const std::wstring& text)
{
    static std::mutex lock;
    static const char* const kLevels[] = {"DEBUG", "INFO ", "WARN ", "ERROR"};
    std::string line = kLevels[static_cast<int>(level)];
    line += " ";
    line += std::string(ATL::CW2A(text.c_str(), CP_UTF8));
    line += "\r\n";
    std::lock_guard<std::mutex> guard(lock);
    HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    ::CloseHandle(file);
}
} // namespace

ATL::CStringW InstallerHubTitle()
{
    return OrDefault(InstalldeskTest().hubTitle, names::kInstallerHubWindowTitle);
}

ATL::CStringW MainHubTitle()
{
    return OrDefault(InstalldeskTest().mainTitle, names::kMainHubWindowTitle);
}

DWORD PackageWaitMs()
{
    return InstalldeskTest().packageWaitMs;
}

DWORD ReleaseWakeMs()
{
    return InstalldeskTest().releaseWakeMs;
}

DWORD MsiexecWaitMs()
{
    return InstalldeskTest().msiexecWaitMs;
}

DWORD SignToolWaitMs()
{
    return InstalldeskTest().signToolWaitMs;
}

DWORD BundleDownloadMs()
{
    return InstalldeskTest().bundleDownloadMs;
}

bool DriveRootExists(wchar_t letter)
{
    const std::wstring& roots = InstalldeskTest().driveRoots;
    if (roots.empty()) return SystemDriveRootExists(letter);
    for (wchar_t root : roots)
        if (::towupper(root) == ::towupper(letter)) return true;
    return false;
}

void SetupLog(hub::LogLevel level, const std::wstring& text) noexcept
{
    hub::HubLog(CSetupCore::kHubSettings, level, text);
    try
    {
        const std::wstring path = InstalldeskTest().debugLog;
        if (!path.empty()) AppendToDebugLog(path, level, text);
    }
    catch (...)
    {
    }
}

void PrepareHubProcess()
{
    static const bool prepared = [] {
        const InstalldeskTestSettings& s = InstalldeskTest();
        maindesk::test::ApplyCommonTestSettings(kTestSettingsVariable, s);
        if (s.diskFreeMiB != 0) common::SetGetDiskFreeSpaceForTest(&TestDiskFreeSpace);
        return true;
    }();
    (void)prepared;
}

#else

ATL::CStringW InstallerHubTitle()
{
    return names::kInstallerHubWindowTitle;
}

ATL::CStringW MainHubTitle()
{
    return names::kMainHubWindowTitle;
}

DWORD PackageWaitMs()
{
    return kPackageWaitMs;
}

DWORD ReleaseWakeMs()
{
    return kReleaseWakeMs;
}

DWORD MsiexecWaitMs()
{
    return kMsiexecWaitMs;
}

DWORD SignToolWaitMs()
{
    return kSignToolWaitMs;
}

DWORD BundleDownloadMs()
{
    return kBundleDownloadMs;
}

bool DriveRootExists(wchar_t letter)
{
    return SystemDriveRootExists(letter);
}

void SetupLog(hub::LogLevel level, const std::wstring& text) noexcept
{
    hub::HubLog(CSetupCore::kHubSettings, level, text);
}

void PrepareHubProcess()
{
}

#endif

} // namespace installdesk
