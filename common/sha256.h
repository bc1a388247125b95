// SHA-256 of files and bytes, for checking downloaded code against a value
// known beforehand before it is unpacked, loaded or run.
//
// The check only means something while the file cannot change between the
// hash and its use: open it with OpenForVerification, hash that handle, and
// keep the handle open until the use has ended (unpacking done, LoadLibraryW
// returned). The handle shares reading only, so nobody can write, rename or
// delete the file meanwhile.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "common/handles.h"

namespace common
{

// Lower-case hex digest (64 characters) of `size` bytes.
std::string Sha256Hex(const void* data, size_t size);

// Opens `path` for reading, sharing reading only. Invalid on failure (the
// reason in GetLastError).
unique_hfile OpenForVerification(const wchar_t* path);

// Lower-case hex digest of the whole file behind `file`, read from its start.
// False on a read error (`hex` is then empty).
bool Sha256OfFile(HANDLE file, std::string& hex);

// Whether `candidate` is a well-formed digest (64 hex digits, any case).
bool IsSha256Hex(const std::string& candidate);

// Whether the lower-case digest `hex` equals one of `accepted` (compared
// without case). Malformed or empty entries match nothing, so an empty list
// accepts nothing.
bool Sha256Accepted(const std::string& hex, const std::vector<std::string>& accepted);

// Splits a list of digests separated by ';', ',' or white space.
std::vector<std::string> ParseSha256List(const std::string& text);

} // namespace common
