// Sleeps for the milliseconds given (two minutes without an argument) and exits
// with 7, so a test can tell an ended copy (exit code set by whoever ended it)
// from one that ran out. The process tests copy it under the names of the
// programs that the product ends by name.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv)
{
    ::Sleep(argc > 1 ? static_cast<DWORD>(_wtoi(argv[1])) : 120000);
    return 7;
}
