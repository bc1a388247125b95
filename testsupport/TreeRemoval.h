// Removal of a test's folder tree that a process the test started may still
// touch: a program just ended may still hold a file there for a moment, or a
// script may write one last file while the tree goes. libstdc++'s
// std::filesystem::remove_all spins forever on an entry that vanishes between
// its listing and its removal, so test trees never go through it.
#pragma once

#include <windows.h>

#include <string>

namespace testsupport
{

// How long RemoveTree tries by default.
constexpr DWORD kRemoveTreeMs = 5000;

// Removes `path`: a folder (a trailing separator is allowed) with all it holds,
// or a single file, read-only entries included; links inside are removed, never
// followed. Entries that cannot go yet are tried again until `timeoutMs` has
// passed; one that vanishes meanwhile counts as gone. True when `path` no longer
// exists, including when it never did.
bool RemoveTree(const std::wstring& path, DWORD timeoutMs = kRemoveTreeMs);

} // namespace testsupport
