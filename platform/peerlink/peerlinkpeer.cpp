// A Peerlink peer for tests (never shipped), through the stand-in's own export:
// it plays the game player (peer 300) in a process of its own, sends what it is
// told and logs what it receives.
//
// peerlinkpeer.exe --id ID [options]
//   --library PATH        the library (default: peerlink_standin\Peerlink.dll
//                         beside this program)
//   --target ID           the id list it is created with (default 400)
//   --log FILE            one line per event (below)
//   --send TARGET:TEXT    once connected, in order: TEXT and a zero byte
//   --answer TARGET:TEXT  once the first message arrived: the same
//   --ready EVENT         set once connected
//   --exit-after N        ends after N received messages
//   --lifetime MS         ends after this long at the latest (30000)
// Log lines (UTF-8): "connected 0x<hr>", "recv <sender> <size> <text>" (the
// bytes as UTF-8, with \0, \n and \r written out), "sent <target> 0x<hr>",
// "end". Exit code 0, or 2 when it could not connect.
#include "maindesk/shared/ipc_peer_wrapper.h"
#include "platform/buspeers/standin_util.h"
#include "platform/peerlink/peerlink_standin.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
using buspeers::Arguments;
using buspeers::LineLog;

struct Message
{
    LONG target = 0;
    std::string text;
};

std::wstring Hex(HRESULT hr)
{
    wchar_t text[16];
    swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

std::wstring Shown(const char* data, LONG size)
{
    std::string escaped;
    for (LONG i = 0; i < size; ++i)
    {
        const char c = data[i];
        if (c == '\0')
            escaped += "\\0";
        else if (c == '\n')
            escaped += "\\n";
        else if (c == '\r')
            escaped += "\\r";
        else
            escaped += c;
    }
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, escaped.data(), static_cast<int>(escaped.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, escaped.data(), static_cast<int>(escaped.size()), &wide[0], n);
    return wide;
}

bool ParseMessage(const std::wstring& option, Message& message)
{
    const std::vector<std::wstring> parts = buspeers::Split(option, L':', 2);
    long target = 0;
    if (parts.size() != 2 || !buspeers::ParseInt(parts[0], target)) return false;
    message.target = target;
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, parts[1].c_str(), static_cast<int>(parts[1].size()), nullptr, 0,
                                        nullptr, nullptr);
    message.text.assign(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, parts[1].c_str(), static_cast<int>(parts[1].size()), &message.text[0], n,
                              nullptr, nullptr);
    return true;
}

class Sink final : public maindesk::CIPCEvent<Sink>
{
public:
    explicit Sink(LineLog& log) : m_log(log), m_arrived(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    ~Sink() { ::CloseHandle(m_arrived); }

    HRESULT OnPeerData(LONG sender, const char* data, LONG size)
    {
        m_log.Write(L"recv " + std::to_wstring(sender) + L" " + std::to_wstring(size) + L" " +
                    Shown(data, size));
        ++m_count;
        ::SetEvent(m_arrived);
        return 0;
    }

    HANDLE Arrived() const { return m_arrived; }
    long Count() const { return m_count.load(); }

private:
    LineLog& m_log;
    HANDLE m_arrived;
    std::atomic<long> m_count{0};
};

std::wstring DefaultLibrary()
{
    wchar_t path[MAX_PATH] = {};
    const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, n);
    folder.erase(folder.find_last_of(L'\\') + 1);
    return folder + peerlink_standin::kStandinFolder + peerlink_standin::kLibraryName;
}
} // namespace

int wmain(int argc, wchar_t** argv)
{
    long id = -1, target = 400, exitAfter = -1, lifetime = 30000;
    std::wstring library = DefaultLibrary(), logPath, ready;
    std::vector<Message> sends, answers;
    Arguments args(argc, argv);
    while (args.More())
    {
        const std::wstring option = args.Take();
        std::wstring value;
        Message message;
        bool ok = true;
        if (option == L"--id")
            ok = args.Int(id);
        else if (option == L"--target")
            ok = args.Int(target);
        else if (option == L"--library")
            ok = args.Value(library);
        else if (option == L"--log")
            ok = args.Value(logPath);
        else if (option == L"--ready")
            ok = args.Value(ready);
        else if (option == L"--exit-after")
            ok = args.Int(exitAfter);
        else if (option == L"--lifetime")
            ok = args.Int(lifetime);
        else if (option == L"--send" || option == L"--answer")
        {
            ok = args.Value(value) && ParseMessage(value, message);
            (option == L"--send" ? sends : answers).push_back(message);
        }
        else
            ok = false;
        if (!ok)
        {
            fwprintf(stderr, L"peerlinkpeer: bad option %ls\n", option.c_str());
            return 1;
        }
    }
    if (id < 0) return 1;

    LineLog log(logPath);
    Sink sink(log);
    const HMODULE module = ::LoadLibraryW(library.c_str());
    const auto create = module ? reinterpret_cast<peerlink::CreateIPCPeerArrayFn>(
                                     ::GetProcAddress(module, peerlink::kCreatePeerExport))
                               : nullptr;
    peerlink::IPeerlinkPeer* peer = nullptr;
    const LONG ids[] = {static_cast<LONG>(target)};
    HRESULT hr = create ? create(id, 1, 1, ids, 1, ids, 1, 0, &peer) : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    if (SUCCEEDED(hr) && peer) hr = peer->Advise(&sink);
    log.Write(L"connected " + Hex(hr));
    if (FAILED(hr) || !peer) return 2;
    const auto send = [&](const Message& m) {
        const HRESULT sent = peer->Send(m.target, m.text.c_str(), static_cast<LONG>(m.text.size() + 1), 0);
        log.Write(L"sent " + std::to_wstring(m.target) + L" " + Hex(sent));
    };
    if (common::unique_handle event = buspeers::OpenNamedEvent(ready)) ::SetEvent(event.get());
    for (const Message& m : sends) send(m);

    const DWORD start = ::GetTickCount();
    bool answered = answers.empty();
    for (;;)
    {
        const DWORD elapsed = ::GetTickCount() - start;
        if (elapsed >= static_cast<DWORD>(lifetime)) break;
        ::WaitForSingleObject(sink.Arrived(), static_cast<DWORD>(lifetime) - elapsed);
        if (!answered && sink.Count() > 0)
        {
            answered = true;
            for (const Message& m : answers) send(m);
        }
        if (exitAfter >= 0 && sink.Count() >= exitAfter) break;
    }
    peer->Release();
    log.Write(L"end");
    return 0;
}
