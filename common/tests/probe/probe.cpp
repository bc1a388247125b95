// Thin wrappers over the library's module-relative functions, exported so a
// test can ask them from a DLL that lies in another folder than the program.
#include <windows.h>

#include "common/config.h"
#include "common/module_path.h"
#include "common/sys_util.h"

#include <cwchar>

namespace
{
// Copies `text` into `out` (always terminated); returns the full length.
int CopyOut(const ATL::CStringW& text, wchar_t* out, int outChars)
{
    if (out && outChars > 0)
    {
        const int n = text.GetLength() < outChars ? text.GetLength() : outChars - 1;
        wmemcpy(out, text.GetString(), static_cast<size_t>(n));
        out[n] = L'\0';
    }
    return text.GetLength();
}
} // namespace

extern "C" int __cdecl ProbeGetModuleDir(wchar_t* out, int outChars)
{
    return CopyOut(GetModuleDir(), out, outChars);
}

extern "C" int __cdecl ProbeGetConfigIniPath(wchar_t* out, int outChars)
{
    return CopyOut(GetConfigIniPath(), out, outChars);
}

extern "C" int __cdecl ProbeGetConfigChannel(wchar_t* out, int outChars)
{
    return CopyOut(GetConfigChannel(), out, outChars);
}

extern "C" int __cdecl ProbeGetConfigCustomize(wchar_t* out, int outChars)
{
    return CopyOut(GetConfigCustomize(), out, outChars);
}

extern "C" int __cdecl ProbeGetModuleNameNoExt(wchar_t* out, int outChars)
{
    return CopyOut(ATL::CStringW(GetModuleNameNoExt().c_str()), out, outChars);
}
