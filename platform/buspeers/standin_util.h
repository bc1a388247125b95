// Shared by the bus stand-ins: the log of what they did (one UTF-8 line per
// event, appended to a file that tests read while the program runs), the words
// they write, command-line reading, their bus options and named events.
#pragma once

#include <windows.h>

#include "common/handles.h"
#include "common/ipc_channel.h"

#include <mutex>
#include <string>
#include <vector>

namespace buspeers
{

class LineLog
{
public:
    explicit LineLog(std::wstring path) : m_path(std::move(path)) {}
    // Appends `line` and a line feed; safe from any thread. No path: nothing.
    void Write(const std::wstring& line);

private:
    std::mutex m_lock;
    std::wstring m_path;
};

// "0x2001": how the logs write bus codes.
std::wstring CodeText(int code);
// "Delivered", "NotPosted", ...: how the logs write send results.
const wchar_t* ResultText(IpcSendResult result);

// The real bus, or the one of mapping `bus`; a negative send timeout keeps the default.
IpcChannelOptions ChannelOptions(const std::wstring& bus, long sendTimeoutMs);
// The named event to set or wait for; none for an empty name or one that does not exist.
common::unique_handle OpenNamedEvent(const std::wstring& name);

// Reads options and their values from wmain's arguments, in order.
class Arguments
{
public:
    Arguments(int argc, wchar_t** argv) : m_argc(argc), m_argv(argv) {}
    bool More() const { return m_next < m_argc; }
    std::wstring Take() { return m_argv[m_next++]; }
    // The value after an option; false when there is none.
    bool Value(std::wstring& out)
    {
        if (!More()) return false;
        out = Take();
        return true;
    }
    bool Int(long& out);

private:
    int m_argc;
    wchar_t** m_argv;
    int m_next = 1;
};

// A decimal or 0x-hexadecimal number; false when `text` is not one.
bool ParseInt(const std::wstring& text, long& value);
// Splits at `separator`, at most `maxParts` parts (the last keeps the rest).
std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator, size_t maxParts);

} // namespace buspeers
