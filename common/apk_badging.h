// aapt's "dump badging" of a local APK, for every hub that inspects APKs: the
// tool runs without a shell (the APK path is one quoted argument, so "%VAR%"
// and "&" in it stay as they are), its output is read from a pipe within a
// bound and a cap chosen by the caller, and the tool is ended when it still
// runs then.
#pragma once

#include <windows.h>

#include <atlstr.h>

#include <string>

namespace common
{

// The facts a hub takes from the listing. Package, activity and icon entry are
// ASCII in aapt's output; the label is UTF-8.
struct ApkBadging
{
    ATL::CStringW package;  // "package:" name=
    ATL::CStringW activity; // "launchable-activity:" name=
    ATL::CStringW label;    // the zh_CN label, else the zh one, else the plain one
    ATL::CStringW icon;     // "application-icon-240:", else "application:" icon=
};

// Runs `aaptPath` dump badging `apkPath` and answers at most `maxBytes` of its
// output, read within `waitMs`; aapt is ended when it still runs then. Empty
// at once when aapt is missing, and for an empty path or one holding a quote
// (no Windows file name holds one).
std::string ReadApkBadging(const ATL::CStringW& aaptPath, const ATL::CStringW& apkPath, size_t maxBytes,
                           DWORD waitMs);

// The facts of a listing; the text ends at its first NUL.
ApkBadging ParseApkBadging(const std::string& listing);

} // namespace common
