// The statistics reporter's own plain-text logs, apart from log4cplus: a
// history log that grows across runs (and across the processes that load the
// same module), and two logs of this run: the events queued ("_All") and the
// queries sent ("_Sended"). All three hold text in the thread's ANSI code page,
// one CRLF-terminated line per entry.
//
// For a module M in the folder D:
//   D\History\M_.log   appended to; over kHistoryRotateBytes at open it becomes
//                      M_.log.old and a new file starts
//   D\M_All.log        emptied at open
//   D\M_Sended.log     emptied at open
#pragma once

#include <windows.h>

#include <atlstr.h>

#include <mutex>

#include "common/handles.h"

namespace common
{

inline constexpr ULONGLONG kHistoryRotateBytes = 5ull * 1024 * 1024;
// Longest history line, its CRLF included.
inline constexpr int kHistoryLineChars = 1023;

// "<base>\StatMgr_0\", created (with its parents) through wide calls; empty
// when it cannot be created.
ATL::CStringW MakeStatLogDir(const ATL::CStringW& base);

// Test seam: the folder GetStatLogDir builds on instead of the user's
// application-data folder (empty restores it).
void SetStatLogBaseForTest(const ATL::CStringW& base);

class CStatLog
{
public:
    // Opens nothing yet. `folder` ends in a backslash; `moduleName` names the
    // files and stands in the run header.
    CStatLog(const ATL::CStringW& folder, const ATL::CStringW& moduleName);
    // The module's own name and GetStatLogDir.
    CStatLog();
    ~CStatLog();
    CStatLog(const CStatLog&) = delete;
    CStatLog& operator=(const CStatLog&) = delete;

    // Opens (or creates) the history log for appending, after rotating a file
    // over kHistoryRotateBytes, and writes the run header.
    void OpenHistoryLog();
    // Creates the two logs of this run, empty.
    void OpenQueueLogs();

    // One history line. Flag 0: "[h-m-s]text" (a null text is one space).
    // Other flags: "[text]module", or an empty line pair for a null text. A line
    // is cut to kHistoryLineChars with its CRLF kept.
    void WriteLine(const char* text, int flag);
    // WriteLine of the text in the thread's ANSI code page, flag 0.
    void WriteHistory(const wchar_t* text);
    void WriteAdded(const wchar_t* text);
    void WriteSended(const wchar_t* text);

    // Closes the files. Only for an owner whose threads have ended.
    void Close();

    const ATL::CStringW& Folder() const noexcept { return m_folder; }
    ATL::CStringW HistoryPath() const;
    ATL::CStringW AddedPath() const;
    ATL::CStringW SendedPath() const;

private:
    void WriteQueueLine(HANDLE file, const wchar_t* text);

    unique_hfile m_history;
    unique_hfile m_added;
    unique_hfile m_sended;
    ATL::CStringA m_moduleNameA;
    ATL::CStringW m_moduleName;
    ATL::CStringW m_folder;
    std::mutex m_lock; // the two queue logs
};

} // namespace common

// The statistics log folder: the user's application-data folder (created if
// missing) and "\StatMgr_0\", with a trailing backslash. Computed once and
// again whenever the kept folder no longer exists.
ATL::CStringW GetStatLogDir();
