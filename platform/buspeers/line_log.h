// What the bus stand-ins did, one UTF-8 line per event, appended to a file that
// tests read while the program runs.
#pragma once

#include <windows.h>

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

// A decimal or 0x-hexadecimal number; false when `text` is not one.
bool ParseInt(const std::wstring& text, long& value);
// Splits at `separator`, at most `maxParts` parts (the last keeps the rest).
std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator, size_t maxParts);

} // namespace buspeers
