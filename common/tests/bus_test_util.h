// Helpers of the bus and order-event tests: logon-wide names of their own (so
// parallel runs never share a bus, an event or a mutex), the stand-in
// programs' logs, a raw view of a bus mapping and an in-process recorder of
// what handlers get.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/handles.h"
#include "common/ipc_channel.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Polling.h"

namespace bustest
{

inline std::wstring UniqueName(const wchar_t* what)
{
    static LONG counter = 0;
    wchar_t name[96];
    ::_snwprintf(name, 95, L"DeskshellTest_%ls_%lu_%ld_%llu", what, ::GetCurrentProcessId(),
                 ::InterlockedIncrement(&counter), static_cast<unsigned long long>(::GetTickCount64()));
    name[95] = L'\0';
    return name;
}

inline IpcChannelOptions TestBus(const std::wstring& bus, DWORD sendTimeoutMs = 10000, DWORD closeTimeoutMs = 5000)
{
    IpcChannelOptions options = IpcChannelOptions::ForBus(bus.c_str());
    options.sendTimeoutMs = sendTimeoutMs;
    options.closeTimeoutMs = closeTimeoutMs;
    return options;
}

inline std::wstring TempPath(const std::wstring& name)
{
    wchar_t temp[MAX_PATH + 1] = {};
    ::GetTempPathW(MAX_PATH + 1, temp);
    return std::wstring(temp) + name;
}

// The lines of a stand-in's UTF-8 log (none when it does not exist yet).
inline std::vector<std::wstring> ReadLines(const std::wstring& path)
{
    std::vector<std::wstring> lines;
    common::unique_hfile file(::CreateFileW(path.c_str(), GENERIC_READ,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return lines;
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(file.get(), buffer, sizeof(buffer), &got, nullptr) && got) bytes.append(buffer, got);
    std::wstring text;
    if (!bytes.empty())
    {
        const int n = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
        text.resize(static_cast<size_t>(n));
        ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), &text[0], n);
    }
    size_t start = 0;
    for (size_t at; (at = text.find(L'\n', start)) != std::wstring::npos; start = at + 1)
        lines.push_back(text.substr(start, at - start));
    return lines;
}

// Only the lines that start with `prefix`.
inline std::vector<std::wstring> LinesStartingWith(const std::vector<std::wstring>& lines, const std::wstring& prefix)
{
    std::vector<std::wstring> out;
    for (const auto& line : lines)
    {
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    }
    return out;
}

inline bool Contains(const std::vector<std::wstring>& lines, const std::wstring& line)
{
    for (const auto& l : lines)
    {
        if (l == line) return true;
    }
    return false;
}

using testsupport::WaitUntil;

inline bool WaitForLine(const std::wstring& log, const std::wstring& line, DWORD timeoutMs)
{
    return WaitUntil([&] { return Contains(ReadLines(log), line); }, timeoutMs);
}

// A manual-reset event of its own name, for starting and stopping helpers.
class NamedEvent
{
public:
    explicit NamedEvent(const wchar_t* what) : m_name(UniqueName(what))
    {
        m_event.reset(::CreateEventW(nullptr, TRUE, FALSE, m_name.c_str()));
    }
    const std::wstring& name() const { return m_name; }
    void Set() { ::SetEvent(m_event.get()); }
    bool Wait(DWORD timeoutMs) { return ::WaitForSingleObject(m_event.get(), timeoutMs) == WAIT_OBJECT_0; }

private:
    std::wstring m_name;
    common::unique_handle m_event;
};

// The raw bytes of a bus mapping, read as an outside peer would.
class MappingView
{
public:
    explicit MappingView(const std::wstring& bus)
    {
        m_mapping.reset(::OpenFileMappingW(FILE_MAP_READ, FALSE, bus.c_str()));
        if (m_mapping) m_view.reset(::MapViewOfFile(m_mapping.get(), FILE_MAP_READ, 0, 0, 0x10000));
    }
    bool valid() const { return m_view.is_valid(); }
    int32_t Int(size_t offset) const
    {
        int32_t value;
        std::memcpy(&value, Bytes() + offset, sizeof(value));
        return value;
    }
    std::wstring Name(int record) const
    {
        const wchar_t* name = reinterpret_cast<const wchar_t*>(Bytes() + 32 * record);
        return std::wstring(name, wcsnlen(name, 12));
    }
    std::vector<BYTE> Snapshot() const { return std::vector<BYTE>(Bytes(), Bytes() + 0x10000); }
    const BYTE* Bytes() const { return static_cast<const BYTE*>(m_view.get()); }

private:
    common::unique_handle m_mapping;
    common::unique_mapview m_view;
};

// What in-process handlers got, in order, with the sender the channel named.
struct Message
{
    int code = 0;
    std::wstring sender;
    std::wstring text;
    bool operator==(const Message& o) const { return code == o.code && sender == o.sender && text == o.text; }
};

inline void PrintTo(const Message& m, std::ostream* os)
{
    std::string text(m.text.begin(), m.text.end());
    std::string sender(m.sender.begin(), m.sender.end());
    *os << "{0x" << std::hex << m.code << std::dec << ", " << sender << ", \"" << text.substr(0, 60) << "\"}";
}

class Recorder
{
public:
    void Add(Message m)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_messages.push_back(std::move(m));
        m_changed.notify_all();
    }
    std::vector<Message> Messages()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_messages;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_messages.size();
    }
    bool WaitForCount(size_t count, DWORD timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_messages.size() >= count; });
    }
    // A kind-3 handler that records into this.
    IpcTextHandler TextHandler(CIpcChannel& channel, int code)
    {
        return [this, &channel, code](ATL::CStringW text) {
            Add({code, channel.CurrentSender().GetString(), text.GetString()});
        };
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Message> m_messages;
};

inline ULONGLONG ElapsedMs(ULONGLONG since)
{
    return ::GetTickCount64() - since;
}

} // namespace bustest
