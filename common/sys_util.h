// Small stateless utilities shared by the hubs and programs.
#pragma once

#include <windows.h>

#include <string>

// One process-wide instance without data (a function-static object).
class CSysUtil
{
public:
    static CSysUtil& GetInstance();

    // IsWow64Process for this process, looked up in kernel32 at run time; FALSE
    // when the function is missing. FALSE in a 64-bit process.
    BOOL IsWow64();

private:
    CSysUtil() = default;
    CSysUtil(const CSysUtil&) = delete;
    CSysUtil& operator=(const CSysUtil&) = delete;
};

// File name of the module that contains the code (the DLL or EXE this library is
// linked into), without folder and extension; the base of logger names.
std::wstring GetModuleNameNoExt();
