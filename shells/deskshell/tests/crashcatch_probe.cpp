// A crash handler library for the main shell's tests (never shipped), copied
// into a product tree as Crashcatch.dll. Its export appends the argument it got
// to "Crashcatch.calls.txt" beside itself, one line a call, and installs
// nothing. Built a second time without the export.
#include <windows.h>

#include <string>

#if defined(CRASHCATCH_PROBE_EXPORT)
#include "crashcatch/crashcatch_api.h"

namespace
{
std::wstring CallsFile()
{
    HMODULE self = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&CallsFile), &self);
    wchar_t path[MAX_PATH] = {};
    const DWORD n = ::GetModuleFileNameW(self, path, MAX_PATH);
    std::wstring file(path, n);
    return file.substr(0, file.find_last_of(L'\\') + 1) + L"Crashcatch.calls.txt";
}
} // namespace

extern "C" LPTOP_LEVEL_EXCEPTION_FILTER WINAPI OpenCrashcatch(int value)
{
    const std::string line = std::to_string(value) + "\n";
    HANDLE file = ::CreateFileW(CallsFile().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE)
    {
        DWORD written = 0;
        ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        ::CloseHandle(file);
    }
    return nullptr;
}

// The shell calls it through this type.
static_assert(std::is_same_v<decltype(&OpenCrashcatch), crashcatch::OpenCrashcatchFn>);
#endif
