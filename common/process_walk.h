// Walking the system's process list, and the image path of a process. Every
// walk of the library over the processes goes through ProcessSnapshot with a
// predicate of its own.
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include <atlstr.h>

#include <cstddef>

#include "common/handles.h"

namespace common
{

// One Toolhelp snapshot of the running processes, closed with the object.
class ProcessSnapshot
{
public:
    ProcessSnapshot() noexcept : m_snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)) {}

    // False when the snapshot could not be taken; walks then visit nothing.
    bool IsValid() const noexcept { return m_snapshot.is_valid(); }

    // Calls visit(const PROCESSENTRY32W&) for each process in the snapshot's
    // order until it answers false.
    template <class Visit>
    void ForEach(Visit&& visit) const
    {
        if (!IsValid()) return;
        PROCESSENTRY32W entry = {};
        entry.dwSize = sizeof(entry);
        for (BOOL more = ::Process32FirstW(m_snapshot.get(), &entry); more;
             more = ::Process32NextW(m_snapshot.get(), &entry))
        {
            if (!visit(static_cast<const PROCESSENTRY32W&>(entry))) return;
        }
    }

    // The id of the first process for which match(entry) holds; 0 when none.
    template <class Match>
    DWORD FindFirst(Match&& match) const
    {
        DWORD pid = 0;
        ForEach([&](const PROCESSENTRY32W& entry) {
            if (!match(entry)) return true;
            pid = entry.th32ProcessID;
            return false;
        });
        return pid;
    }

private:
    unique_hfile m_snapshot;
};

// Whether the executable name of `entry` begins with the first `bytes` bytes
// of `prefix`, compared byte by byte (so in the same letter case). `bytes` is
// lowered to the prefix's own size and to the size of the name field; a null
// or empty prefix matches nothing.
bool ExeNameStartsWithBytes(const PROCESSENTRY32W& entry, const wchar_t* prefix, size_t bytes) noexcept;

// The full image path of process `pid`, queried with the least rights (so it
// also works for processes of the other bitness where the system allows it).
// Answers false, and leaves `path` alone, when the process cannot be opened or
// queried.
bool QueryProcessImagePath(DWORD pid, ATL::CStringW& path);

} // namespace common
