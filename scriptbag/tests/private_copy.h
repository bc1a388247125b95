// A copy of scriptbag.dll in a folder of its own, optionally with a DataID.dat:
// its process-wide name table is read from that folder.
#pragma once

#include <windows.h>

#include <string>

namespace bagtest
{

// Returns the path of the copy, or an empty string.
inline std::wstring PrivateCopy(const wchar_t* folderName, const wchar_t* nameTable)
{
    wchar_t exe[MAX_PATH];
    DWORD n = ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return std::wstring();
    std::wstring program(exe, n);
    program.resize(program.find_last_of(L'\\') + 1);
    const std::wstring folder = program + folderName + L"\\";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring dll = folder + L"scriptbag.dll";
    if (!::CopyFileW((program + L"scriptbag.dll").c_str(), dll.c_str(), FALSE)) return std::wstring();
    const std::wstring table = folder + L"DataID.dat";
    if (nameTable)
    {
        if (!::CopyFileW((program + nameTable).c_str(), table.c_str(), FALSE)) return std::wstring();
    }
    else
    {
        ::DeleteFileW(table.c_str());
    }
    return dll;
}

} // namespace bagtest
