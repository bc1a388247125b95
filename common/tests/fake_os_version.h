// Runs a test as if on another Windows version: replaces VerifyVersionInfoW
// behind IsVistaOrLater and IsWin7OrLater, and records what was asked.
#pragma once

#include <windows.h>

#include "common/os_version.h"

namespace fakeos
{

struct FakeVersion
{
    DWORD major, minor;
};
inline FakeVersion g_version = {10, 0};
inline OSVERSIONINFOEXW g_versionAsked = {};
inline DWORD g_typeMaskAsked = 0;

// Answers the way VerifyVersionInfoW does for major and minor version compared
// as greater or equal, which is the only question the library asks.
inline BOOL WINAPI FakeVerifyVersionInfo(OSVERSIONINFOEXW* info, DWORD typeMask, DWORDLONG)
{
    g_versionAsked = *info;
    g_typeMaskAsked = typeMask;
    if (g_version.major != info->dwMajorVersion) return g_version.major > info->dwMajorVersion;
    return g_version.minor >= info->dwMinorVersion;
}

class ScopedVersion
{
public:
    explicit ScopedVersion(FakeVersion version)
    {
        g_version = version;
        common::SetVerifyVersionInfoForTest(&FakeVerifyVersionInfo);
    }
    ~ScopedVersion() { common::SetVerifyVersionInfoForTest(nullptr); }
    ScopedVersion(const ScopedVersion&) = delete;
    ScopedVersion& operator=(const ScopedVersion&) = delete;
};

constexpr FakeVersion kXp = {5, 1};
constexpr FakeVersion kVista = {6, 0};
constexpr FakeVersion kWindows7 = {6, 1};

} // namespace fakeos
