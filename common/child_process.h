// Runs one console command hidden, with its standard output and standard
// error captured in a pipe, and reads what it writes.
#pragma once

#include <windows.h>

#include <atlstr.h>

#include <string>

#include "common/handles.h"
#include "common/logging.h"

// A runner for one command at a time, used by one thread, as a local object
// of the operation that runs the command. Closing it (or destroying it) ends a
// command that still runs, with exit code 123.
//
// Reads poll the pipe while they watch the child, and end when the pipe is
// broken, when the child has ended and the pipe is drained (a server that the
// command started may hold its output open for good), or at a deadline.
class CChildProcess
{
public:
    DECLARE_CLASS_LOGGER(CChildProcess)

    static constexpr DWORD kDefaultReadDeadlineMs = 30000;

    CChildProcess() = default;
    ~CChildProcess() { Close(); }
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // Starts `commandLine` (the caller quotes the program path) in the
    // caller's folder and environment. Handles of an earlier run are closed
    // first; that process is not ended. TRUE when the pipe was made and the
    // process started.
    BOOL Run(const ATL::CStringW& commandLine);

    // What one read gives: at most 4096 bytes, up to the first zero byte;
    // output beyond it is not read. Empty when nothing came before the end.
    std::string ReadOnce(DWORD deadlineMs = kDefaultReadDeadlineMs);

    // The whole output, read in chunks of at most 1023 bytes. A chunk that
    // holds "daemon not running" makes it answer an empty text at once, that
    // chunk dropped; the rest stays in the pipe for the next read.
    std::string ReadOutput(DWORD deadlineMs = kDefaultReadDeadlineMs);

    // At most `maxBytes` of the output, every byte as written (no text is
    // treated specially: a tool's output may quote anything). Ends when the
    // output ends, when `maxBytes` are read (the rest stays in the pipe) or at
    // the deadline, counted from the call.
    std::string ReadUpTo(size_t maxBytes, DWORD deadlineMs);

    // Whether the last read ended because its deadline passed.
    bool ReadTimedOut() const noexcept { return m_readTimedOut; }

    // Waits at most `timeoutMs` for the command to end; true when it has ended
    // (or nothing was started). For commands whose output nobody reads.
    bool WaitForExit(DWORD timeoutMs);

    // Ends the command with exit code 123 when it still runs, and closes the
    // handles. Does not wait for the command to end.
    void Close();

private:
    enum class PipeState
    {
        Data,     // bytes wait in the pipe
        Ended,    // broken pipe, or the child ended and the pipe is drained
        Deadline, // the deadline passed first
    };
    PipeState WaitForOutput(DWORD startTick, DWORD deadlineMs, DWORD& available);
    bool HasEnded() const noexcept;

    common::unique_handle m_process;
    common::unique_handle m_read;
    bool m_readTimedOut = false;
};
