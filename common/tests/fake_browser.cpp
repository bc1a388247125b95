// Stands in for the user's browser in the URL tests. Its registered command
// names a record file first: it writes there its whole command line and then
// each further argument as CommandLineToArgvW splits them, one per line, as
// UTF-16. The record appears at once (written beside it, then renamed).
#include <windows.h>
#include <shellapi.h>

#include <string>

int main()
{
    int count = 0;
    LPWSTR* args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!args || count < 2) return 2;
    std::wstring record = ::GetCommandLineW();
    for (int i = 2; i < count; ++i) record += L"\n" + std::wstring(args[i]);

    const std::wstring path = args[1];
    const std::wstring partial = path + L".partial";
    HANDLE file = ::CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 3;
    DWORD written = 0;
    ::WriteFile(file, record.data(), static_cast<DWORD>(record.size() * sizeof(wchar_t)), &written, nullptr);
    ::CloseHandle(file);
    ::LocalFree(args);
    return ::MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
