// A generic peer of the shared-memory bus, for tests (never shipped). It joins
// under the name it is given (it also plays the game player "moonreel"),
// records what it receives and sends what it is told to. With --window it also
// plays the player's window (and needs no --name).
//
// buspeer.exe --name NAME [options] | --window TITLE [options]
//   --window TITLE                  a hidden top-level window of that title; logs
//                                   each message posted to it
//   --bus MAPPING                   a bus of its own (default: the real one)
//   --log FILE                      one line per event (below)
//   --order-log FILE                also "<name> <code> <payload>" per message received,
//                                   in a file several peers share (the order across peers)
//   --send-timeout MS, --close-timeout MS
//   --register CODE:KIND[:SENDER]   a handler of kind 1, 2 or 3, optionally for SENDER only
//   --delay CODE:MS                 the handler of CODE sleeps this long first
//   --exit-in-handler CODE          the handler of CODE ends the process (exit code 3)
//   --join-twice                    a second channel under the same name
//   --rounds N                      join and close N times before the last join
//   --send KIND:CODE:PEER:PAYLOAD   after joining, in order: kind 3 a text, kind 2
//                                   "n1,n2,n3,text", kind 1 hexadecimal bytes
//   --repeat N, --pad N             each --send N times; its text gets "#i" and is
//                                   padded to N characters with its first character
//   --hold-mutex NAME               holds this mutex for the whole run
//   --start EVENT                   waits for this named event before joining
//   --ready EVENT                   sets this named event once joined
//   --stop EVENT                    ends when this named event is set
//   --exit-after-sends              ends once the sends are done
//   --lifetime MS                   ends after this long at the latest (30000)
// Log lines: "joined 1|0", "recv <code> <kind> <sender> <payload>",
// "sent <code> <peer> <result>", "posted <msg> <wParam> <lParam>" (decimal),
// "end". Codes are written as 0x hexadecimal.
#include "common/format.h"
#include "common/handles.h"
#include "common/ipc_channel.h"
#include "platform/buspeers/standin_util.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
using buspeers::Arguments;
using buspeers::CodeText;
using buspeers::LineLog;
using buspeers::OpenNamedEvent;
using buspeers::ResultText;
using buspeers::ParseInt;
using buspeers::Split;

struct Registration
{
    int code = 0;
    int kind = 3;
    std::wstring sender;
};

struct SendOrder
{
    int kind = 3;
    int code = 0;
    std::wstring peer;
    std::wstring payload;
};

struct Options
{
    std::wstring name;
    std::wstring window;
    std::wstring bus;
    std::wstring log;
    std::wstring orderLog;
    long sendTimeoutMs = -1;
    long closeTimeoutMs = -1;
    std::vector<Registration> registrations;
    std::map<int, long> delays;
    std::vector<int> exitCodes;
    bool joinTwice = false;
    long rounds = 0;
    std::vector<SendOrder> sends;
    long repeat = 1;
    long pad = 0;
    std::wstring holdMutex;
    std::wstring startEvent;
    std::wstring readyEvent;
    std::wstring stopEvent;
    bool exitAfterSends = false;
    long lifetimeMs = 30000;
};

bool ParseHex(const std::wstring& hex, std::vector<BYTE>& bytes)
{
    if (hex.size() % 2) return false;
    for (size_t i = 0; i < hex.size(); i += 2)
    {
        long value = 0;
        if (!ParseInt(L"0x" + hex.substr(i, 2), value)) return false;
        bytes.push_back(static_cast<BYTE>(value));
    }
    return true;
}

bool ParseOptions(Arguments args, Options& o)
{
    while (args.More())
    {
        const std::wstring arg = args.Take();
        std::wstring value;
        long number = 0;
        bool ok = true;
        if (arg == L"--name") ok = args.Value(o.name);
        else if (arg == L"--window") ok = args.Value(o.window);
        else if (arg == L"--bus") ok = args.Value(o.bus);
        else if (arg == L"--log") ok = args.Value(o.log);
        else if (arg == L"--order-log") ok = args.Value(o.orderLog);
        else if (arg == L"--send-timeout") ok = args.Int(o.sendTimeoutMs);
        else if (arg == L"--close-timeout") ok = args.Int(o.closeTimeoutMs);
        else if (arg == L"--register")
        {
            std::vector<std::wstring> parts;
            long code = 0, kind = 0;
            ok = args.Value(value) && (parts = Split(value, L':', 3)).size() >= 2 && ParseInt(parts[0], code) &&
                 ParseInt(parts[1], kind);
            if (ok) o.registrations.push_back({static_cast<int>(code), static_cast<int>(kind), parts.size() == 3 ? parts[2] : L""});
        }
        else if (arg == L"--delay")
        {
            std::vector<std::wstring> parts;
            long code = 0, ms = 0;
            ok = args.Value(value) && (parts = Split(value, L':', 2)).size() == 2 && ParseInt(parts[0], code) &&
                 ParseInt(parts[1], ms);
            if (ok) o.delays[static_cast<int>(code)] = ms;
        }
        else if (arg == L"--exit-in-handler")
        {
            ok = args.Int(number);
            if (ok) o.exitCodes.push_back(static_cast<int>(number));
        }
        else if (arg == L"--join-twice") o.joinTwice = true;
        else if (arg == L"--rounds") ok = args.Int(o.rounds);
        else if (arg == L"--send")
        {
            std::vector<std::wstring> parts;
            long kind = 0, code = 0;
            ok = args.Value(value) && (parts = Split(value, L':', 4)).size() == 4 && ParseInt(parts[0], kind) &&
                 ParseInt(parts[1], code);
            if (ok) o.sends.push_back({static_cast<int>(kind), static_cast<int>(code), parts[2], parts[3]});
        }
        else if (arg == L"--repeat") ok = args.Int(o.repeat);
        else if (arg == L"--pad") ok = args.Int(o.pad);
        else if (arg == L"--hold-mutex") ok = args.Value(o.holdMutex);
        else if (arg == L"--start") ok = args.Value(o.startEvent);
        else if (arg == L"--ready") ok = args.Value(o.readyEvent);
        else if (arg == L"--stop") ok = args.Value(o.stopEvent);
        else if (arg == L"--exit-after-sends") o.exitAfterSends = true;
        else if (arg == L"--lifetime") ok = args.Int(o.lifetimeMs);
        else ok = false;
        if (!ok) return false;
    }
    return !o.name.empty() || !o.window.empty();
}

IpcChannelOptions ChannelOptions(const Options& o)
{
    IpcChannelOptions options = buspeers::ChannelOptions(o.bus, o.sendTimeoutMs);
    if (o.closeTimeoutMs >= 0) options.closeTimeoutMs = static_cast<DWORD>(o.closeTimeoutMs);
    return options;
}

class Peer
{
public:
    Peer(const Options& options, LineLog& log) : m_options(options), m_log(log), m_orderLog(options.orderLog) {}

    std::unique_ptr<CIpcChannel> Join()
    {
        auto channel = std::make_unique<CIpcChannel>(m_options.name.c_str(), ChannelOptions(m_options));
        CIpcChannel* self = channel.get();
        for (const Registration& r : m_options.registrations)
        {
            const int code = r.code;
            const wchar_t* sender = r.sender.empty() ? nullptr : r.sender.c_str();
            switch (r.kind)
            {
            case 1:
                channel->RegisterDataHandler(code, [this, self, code](const void* data) {
                    const BYTE* bytes = static_cast<const BYTE*>(data);
                    std::wstring hex;
                    for (int i = 0; i < 16; ++i) hex += common::FormatW(L"%02x", bytes[i]).GetString();
                    Received(*self, code, 1, hex);
                }, sender);
                break;
            case 2:
                channel->RegisterParamsHandler(code, [this, self, code](int n1, int n2, int n3, ATL::CStringW text) {
                    Received(*self, code, 2, common::FormatW(L"%d,%d,%d,%s", n1, n2, n3, text.GetString()).GetString());
                }, sender);
                break;
            default:
                channel->RegisterHandler(code, [this, self, code](ATL::CStringW text) {
                    Received(*self, code, 3, text.GetString());
                }, sender);
                break;
            }
        }
        return channel;
    }

    void Send(CIpcChannel& channel, const SendOrder& s)
    {
        for (long i = 0; i < m_options.repeat; ++i)
        {
            IpcSendResult result = IpcSendResult::Refused;
            if (s.kind == 1)
            {
                std::vector<BYTE> bytes;
                if (ParseHex(s.payload, bytes)) result = channel.SendData(bytes.data(), bytes.size(), s.peer.c_str(), s.code);
            }
            else if (s.kind == 2)
            {
                std::vector<std::wstring> parts = Split(s.payload, L',', 4);
                long n[3] = {};
                if (parts.size() == 4 && ParseInt(parts[0], n[0]) && ParseInt(parts[1], n[1]) && ParseInt(parts[2], n[2]))
                {
                    IpcParams params;
                    params.n1 = static_cast<int>(n[0]);
                    params.n2 = static_cast<int>(n[1]);
                    params.n3 = static_cast<int>(n[2]);
                    params.text = Text(parts[3], i).c_str();
                    result = channel.SendParams(params, s.peer.c_str(), s.code);
                }
            }
            else
            {
                result = channel.SendText(Text(s.payload, i).c_str(), s.peer.c_str(), s.code);
            }
            m_log.Write(L"sent " + CodeText(s.code) + L" " + s.peer + L" " + ResultText(result));
        }
    }

private:
    std::wstring Text(const std::wstring& payload, long index) const
    {
        std::wstring text = payload;
        if (m_options.repeat > 1) text += L"#" + std::to_wstring(index);
        if (!payload.empty() && static_cast<long>(text.size()) < m_options.pad)
            text.append(static_cast<size_t>(m_options.pad) - text.size(), payload[0]);
        return text;
    }

    void Received(CIpcChannel& channel, int code, int kind, const std::wstring& payload)
    {
        auto delay = m_options.delays.find(code);
        if (delay != m_options.delays.end()) ::Sleep(static_cast<DWORD>(delay->second));
        m_log.Write(L"recv " + CodeText(code) + L" " + std::to_wstring(kind) + L" " +
                    channel.CurrentSender().GetString() + L" " + payload);
        m_orderLog.Write(m_options.name + L" " + CodeText(code) + L" " + payload);
        for (int exitCode : m_options.exitCodes)
        {
            if (exitCode == code) ::ExitProcess(3);
        }
    }

    const Options& m_options;
    LineLog& m_log;
    LineLog m_orderLog;
};

// A hidden top-level window of the given title on this thread.
HWND MakeWindow(const std::wstring& title)
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = &::DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"BusPeerWindow";
    ::RegisterClassW(&wc);
    return ::CreateWindowExW(0, wc.lpszClassName, title.c_str(), WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                             wc.hInstance, nullptr);
}

// Waits for `stop` (or `ms` without one), logging the messages posted to
// `window` meanwhile.
void WaitPumping(HANDLE stop, DWORD ms, HWND window, LineLog& log)
{
    const ULONGLONG deadline = ::GetTickCount64() + ms;
    for (;;)
    {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            if (window && msg.hwnd == window)
                log.Write(L"posted " + std::to_wstring(msg.message) + L" " + std::to_wstring(msg.wParam) + L" " +
                          std::to_wstring(msg.lParam));
            ::DispatchMessageW(&msg);
        }
        const ULONGLONG now = ::GetTickCount64();
        if (now >= deadline) return;
        const DWORD left = static_cast<DWORD>(deadline - now);
        const DWORD woke = stop ? ::MsgWaitForMultipleObjects(1, &stop, FALSE, left, QS_ALLINPUT)
                                : ::MsgWaitForMultipleObjects(0, nullptr, FALSE, left, QS_ALLINPUT);
        if (stop && woke == WAIT_OBJECT_0) return;
    }
}
} // namespace

int wmain(int argc, wchar_t** argv)
{
    Options options;
    if (!ParseOptions(Arguments(argc, argv), options))
    {
        std::fputs("usage: buspeer --name NAME | --window TITLE [options] (see the source's header)\n", stderr);
        return 2;
    }
    const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(options.lifetimeMs);
    auto remaining = [&]() -> DWORD {
        const ULONGLONG now = ::GetTickCount64();
        return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    };
    LineLog log(options.log);

    common::unique_handle heldMutex;
    if (!options.holdMutex.empty()) heldMutex.reset(::CreateMutexW(nullptr, TRUE, options.holdMutex.c_str()));
    if (common::unique_handle start = OpenNamedEvent(options.startEvent))
        ::WaitForSingleObject(start.get(), remaining());

    const HWND window = options.window.empty() ? nullptr : MakeWindow(options.window);
    Peer peer(options, log);
    std::unique_ptr<CIpcChannel> channel;
    std::unique_ptr<CIpcChannel> second;
    if (!options.name.empty())
    {
        for (long round = 0; round < options.rounds; ++round) peer.Join().reset();
        channel = peer.Join();
        if (options.joinTwice) second = peer.Join();
        log.Write(channel->IsJoined() ? L"joined 1" : L"joined 0");
    }
    if (common::unique_handle ready = OpenNamedEvent(options.readyEvent)) ::SetEvent(ready.get());

    if (channel)
        for (const SendOrder& s : options.sends) peer.Send(*channel, s);

    if (!options.exitAfterSends)
    {
        common::unique_handle stop = OpenNamedEvent(options.stopEvent);
        WaitPumping(stop.get(), remaining(), window, log);
    }
    if (window) ::DestroyWindow(window);
    second.reset();
    channel.reset();
    log.Write(L"end");
    return 0;
}
