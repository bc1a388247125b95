// A test library for CoCreateInstanceFromDll (never shipped): a library that
// loads but has no DllGetClassObject.
#include <windows.h>

extern "C" __declspec(dllexport) int WINAPI NotAClassServer()
{
    return 1;
}
