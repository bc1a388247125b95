// The test prefix must not reach the real machine: no drive but C:, and the
// shell folders live inside the prefix.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>

TEST(WineSandbox, OnlyDriveCExists)
{
    DWORD drives = ::GetLogicalDrives();
    EXPECT_EQ(drives, 1u << 2) << "drive mask " << drives;
    EXPECT_EQ(::GetFileAttributesW(L"Z:\\"), INVALID_FILE_ATTRIBUTES);
}

TEST(WineSandbox, DesktopIsInsideThePrefix)
{
    wchar_t desktop[MAX_PATH] = {};
    ASSERT_EQ(::SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY | CSIDL_FLAG_CREATE, nullptr, 0, desktop), S_OK);
    EXPECT_EQ(desktop[0], L'C');

    // Wine maps a Windows path to its Unix path; it must lie under the prefix.
    typedef char*(CDECL * UnixName)(LPCWSTR);
    auto toUnix = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix) GTEST_SKIP() << "not running under Wine";
    char* unixPath = toUnix(desktop);
    ASSERT_NE(unixPath, nullptr);
    std::string path(unixPath);
    ::HeapFree(::GetProcessHeap(), 0, unixPath);

    char prefix[1024] = {};
    ASSERT_GT(::GetEnvironmentVariableA("WINEPREFIX", prefix, sizeof(prefix)), 0u);
    EXPECT_EQ(path.rfind(prefix, 0), 0u) << path;
}
