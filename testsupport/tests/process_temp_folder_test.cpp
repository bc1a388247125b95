#include "testsupport/ProcessTempFolder.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace
{

std::wstring TempPath()
{
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    return temp;
}

// The temporary folder of this process and of its children is its own while
// the object lives; then the old one is back and the folder is gone.
TEST(ProcessTempFolder, OwnFolderForThisProcessAndItsChildren)
{
    const std::wstring before = TempPath();
    std::wstring path;
    {
        testsupport::ProcessTempFolder own(L"tmptest");
        path = own.Path();
        EXPECT_EQ(TempPath(), path);
        EXPECT_EQ(path.compare(0, before.size(), before), 0) << "made below the old folder";
        EXPECT_NE(::GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);

        // A child writes into the temporary folder it was given.
        wchar_t system[MAX_PATH] = {};
        ::GetSystemDirectoryW(system, MAX_PATH);
        std::wstring command = L"\"" + std::wstring(system) + L"\\cmd.exe\" /c echo here>%TEMP%\\child.txt";
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info = {};
        ASSERT_TRUE(::CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                                     &startup, &info));
        EXPECT_EQ(::WaitForSingleObject(info.hProcess, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
        ::CloseHandle(info.hProcess);
        ::CloseHandle(info.hThread);
        EXPECT_NE(::GetFileAttributesW((path + L"child.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    }
    EXPECT_EQ(TempPath(), before);
    EXPECT_EQ(::GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

} // namespace
