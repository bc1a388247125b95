// Using a downloaded file only as the file whose digest was checked.
//
//   common::VerifiedFile installer(path, common::RuntimeInstallerDigests(L"vcredist_x86.exe"));
//   if (!installer.Accepted()) return;      // refused and logged
//   ... start or unpack `path` ...          // nobody can replace it meanwhile
//   installer.Release();                    // then, and only then, delete it
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "common/handles.h"

namespace common
{

class VerifiedFile
{
public:
    // Opens `path` sharing reading only (OpenForVerification), hashes it and
    // keeps it open when the digest is one of `accepted`. A file that cannot be
    // read, or whose digest is not listed, is refused (one WARN line) and closed
    // at once; an empty list refuses every file.
    VerifiedFile(const wchar_t* path, const std::vector<std::string>& accepted);
    VerifiedFile(const VerifiedFile&) = delete;
    VerifiedFile& operator=(const VerifiedFile&) = delete;

    // The file is held and its digest accepted.
    bool Accepted() const noexcept { return m_file.is_valid(); }
    // The file's lower-case hex digest; empty when it could not be read.
    const std::string& Digest() const noexcept { return m_digest; }
    // Lets others write or delete the file again (also on destruction).
    void Release() noexcept { m_file.reset(); }

private:
    unique_hfile m_file;
    std::string m_digest;
};

// The digests the runtime installer `name` may have, from the built-in table
// (common/service_hosts.h; compared without case on the name). Entries without
// "=" and digests that are not 64 hex digits match nothing.
std::vector<std::string> RuntimeInstallerDigests(const wchar_t* name);

} // namespace common
