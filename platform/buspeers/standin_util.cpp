#include "platform/buspeers/standin_util.h"

#include <atlconv.h>

#include "common/format.h"

#include <cwchar>

namespace buspeers
{

void LineLog::Write(const std::wstring& line)
{
    if (m_path.empty()) return;
    const std::string utf8(ATL::CW2A((line + L"\n").c_str(), CP_UTF8).c_str());
    std::lock_guard<std::mutex> guard(m_lock);
    common::unique_hfile file(::CreateFileW(m_path.c_str(), FILE_APPEND_DATA,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return;
    DWORD written = 0;
    ::WriteFile(file.get(), utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

std::wstring CodeText(int code)
{
    return common::FormatW(L"0x%X", code).GetString();
}

const wchar_t* ResultText(IpcSendResult result)
{
    switch (result)
    {
    case IpcSendResult::Delivered: return L"Delivered";
    case IpcSendResult::Stored: return L"Stored";
    case IpcSendResult::NotPosted: return L"NotPosted";
    case IpcSendResult::TimedOut: return L"TimedOut";
    case IpcSendResult::Refused: return L"Refused";
    case IpcSendResult::NotJoined: return L"NotJoined";
    }
    return L"?";
}

IpcChannelOptions ChannelOptions(const std::wstring& bus, long sendTimeoutMs)
{
    IpcChannelOptions options = bus.empty() ? IpcChannelOptions() : IpcChannelOptions::ForBus(bus.c_str());
    if (sendTimeoutMs >= 0) options.sendTimeoutMs = static_cast<DWORD>(sendTimeoutMs);
    return options;
}

common::unique_handle OpenNamedEvent(const std::wstring& name)
{
    if (name.empty()) return common::unique_handle();
    return common::unique_handle(::OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name.c_str()));
}

bool Arguments::Int(long& out)
{
    std::wstring text;
    return Value(text) && ParseInt(text, out);
}

bool ParseInt(const std::wstring& text, long& value)
{
    if (text.empty()) return false;
    wchar_t* end = nullptr;
    value = std::wcstol(text.c_str(), &end, 0);
    return end && *end == L'\0';
}

std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator, size_t maxParts)
{
    std::vector<std::wstring> parts;
    size_t start = 0;
    while (parts.size() + 1 < maxParts)
    {
        const size_t at = text.find(separator, start);
        if (at == std::wstring::npos) break;
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

} // namespace buspeers
