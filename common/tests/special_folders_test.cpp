// Special folders, the native Program Files folder, system tools by full path
// and the Windows-bitness seam.
#include "common/special_folders.h"

#include <shlobj.h>

#include <gtest/gtest.h>

#include "common/os_version.h"

namespace
{

TEST(SpecialFolders, ShellFoldersAndTheNativeProgramFiles)
{
    wchar_t programs[MAX_PATH] = {};
    ASSERT_EQ(::SHGetFolderPathW(nullptr, CSIDL_PROGRAMS, nullptr, SHGFP_TYPE_CURRENT, programs), S_OK);
    EXPECT_EQ(GetSpecialFolder(CSIDL_PROGRAMS), programs);
    EXPECT_GE(GetSpecialFolder(CSIDL_PROGRAM_FILES_COMMON).GetLength(), 2);

    // The 64-bit view's value, without its trailing backslash, whatever view
    // this process has.
    wchar_t native[MAX_PATH] = {};
    DWORD bytes = sizeof(native);
    HKEY key = nullptr;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                              KEY_READ | KEY_WOW64_64KEY, &key),
              ERROR_SUCCESS);
    const LSTATUS status = ::RegGetValueW(key, nullptr, L"ProgramFilesDir", RRF_RT_REG_SZ, nullptr, native, &bytes);
    ::RegCloseKey(key);
    ASSERT_EQ(status, ERROR_SUCCESS);
    ATL::CStringW expected(native);
    expected.TrimRight(L'\\');
    EXPECT_EQ(common::GetNativeProgramFilesDir(), expected);

    common::SetNativeProgramFilesDirForTest(ATL::CStringW(L"D:\\Native Files\\"));
    EXPECT_EQ(common::GetNativeProgramFilesDir(), L"D:\\Native Files");
    common::SetNativeProgramFilesDirForTest(std::nullopt);
    EXPECT_EQ(common::GetNativeProgramFilesDir(), expected);
}

TEST(SystemToolPath, RefusedUntilATestNamesTheFolder)
{
#if defined(DESKSHELL_HUB_TEST_HOOKS)
    // The test build never reaches the prefix's own system tools by default.
    EXPECT_TRUE(common::SystemToolPath(L"msiexec.exe").IsEmpty());
#endif
    common::SetSystemFolderForTest(ATL::CStringW(L"C:\\Fake System\\"));
    EXPECT_EQ(common::SystemToolPath(L"msiexec.exe"), L"C:\\Fake System\\msiexec.exe");
    EXPECT_EQ(common::SystemToolPath(L"Pagectl.dll"), L"C:\\Fake System\\Pagectl.dll");
    for (const wchar_t* name : {L"", L"..\\cmd.exe", L"sub\\regsvr32.exe", L"C:regsvr32.exe", L"con", L"x.exe "})
        EXPECT_TRUE(common::SystemToolPath(name).IsEmpty()) << ATL::CStringA(name).GetString();
    EXPECT_TRUE(common::SystemToolPath(nullptr).IsEmpty());
    const auto previous = common::SetSystemFolderForTest(std::nullopt);
    ASSERT_TRUE(previous.has_value());
    EXPECT_EQ(*previous, L"C:\\Fake System\\");
}

TEST(Is64BitWindows, TheSeamAnswersForTheSystem)
{
    const bool real = Is64BitWindows();
    EXPECT_TRUE(real); // the test build is 64-bit
    common::SetIs64BitWindowsForTest(false);
    EXPECT_FALSE(Is64BitWindows());
    EXPECT_EQ(common::SetIs64BitWindowsForTest(std::nullopt), std::optional<bool>(false));
    EXPECT_EQ(Is64BitWindows(), real);
}

} // namespace
