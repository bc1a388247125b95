// Stands in for the update hub inside the outside updater (tests only, never
// shipped). It joins the bus as "updatehub", owns the update hub's message-only
// window, records the messages the main hub posts it, and on command sends the
// update codes by the update hub's rules and order:
// - IPC_UPDATE_READY goes to the main hub only while the main shell's mutex
//   exists and after order event 8192, to the player only while the player's
//   mutex exists and after the same wait, then to "riduvedoz";
// - the other codes go to the main hub, the player and (for progress, file,
//   finish and quit codes) "riduvedoz", in that order.
// Unlike the real update hub, every wait here is bounded.
//
// updatehubpeer.exe [options] ACTION...
//   --bus MAPPING, --order-prefix PREFIX, --log FILE, --send-timeout MS
//   --window-title T, --main-window T, --main-mutex NAME, --player-mutex NAME
//                       (default: the real names)
//   --order-timeout MS  bound of every order-event wait (30000)
//   --ready EVENT       named event set once the window exists and the peer joined
//   --lifetime MS       ends after this long at the latest (60000)
// Actions, run in order on a worker while the window runs:
//   init            waits for order event 12288 when the main shell or the player runs
//   ready           IPC_UPDATE_READY (see above)
//   count N         IPC_SET_COUNT "N"
//   info P D T S    IPC_SET_UPDATE_INFO "P|D|T|S" (S printed with %f)
//   file | allfiles | finish          IPC_FILE_COMPLETE | IPC_ALL_FILE_COMPLETE | IPC_UPDATE_FINISH
//   url T | news T | mgrtype T | silent T
//                   IPC_UPDATE_SET_URL | _SET_NEWS | IPC_SET_MGR_TYPE | IPC_UPDATE_SET_SILENT
//   quit N          IPC_UPDATE_QUIT "N"
//   apply           waits for order event 12292, then records "applying"
//   wait-begin      waits until the window got WM_UPDATER_BEGIN
//   quitmain        posts WM_QUIT_FOR_UPDATE (wParam 1) to the main hub's window
//   closemain       posts WM_CLOSE_MAIN_WND to the main hub's window
//   exit            ends the program once the actions are done
// Without "exit" it runs until its window gets WM_UPDATER_QUIT or the lifetime ends.
// Log lines: "joined 1|0", "window <message> <wParam> <lParam>",
// "sent <code> <peer> <result>", "skip <code> <peer>", "wait <id> <outcome>",
// "applying", "posted <message> 1|0", "bad <action>", "end <order>" (the
// performance counter, as the tool stand-ins' records stamp their runs).
#include "common/format.h"
#include "common/handles.h"
#include "common/ipc_channel.h"
#include "common/order_event.h"
#include "common/shared_names.h"
#include "platform/buspeers/standin_util.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{
using buspeers::Arguments;
using buspeers::CodeText;
using buspeers::LineLog;
using buspeers::ResultText;
using buspeers::ParseInt;

struct Options
{
    std::wstring bus;
    std::wstring orderPrefix;
    std::wstring log;
    long sendTimeoutMs = -1;
    std::wstring windowTitle = names::kUpdateHubWindowTitle;
    std::wstring mainWindow = names::kMainHubWindowTitle;
    std::wstring mainMutex = names::kMainShellMutex;
    std::wstring playerMutex = names::kPlayerMutex;
    long orderTimeoutMs = 30000;
    std::wstring readyEvent;
    long lifetimeMs = 60000;
    std::vector<std::wstring> actions;
};

// Peers of the update codes, in sending order.
const wchar_t* const kAllThree[] = {names::kPeerMainHub, names::kPeerPlayer, names::kPeerRiduvedoz};
const wchar_t* const kFirstTwo[] = {names::kPeerMainHub, names::kPeerPlayer};

LineLog* g_log = nullptr;
HANDLE g_begun = nullptr; // set by WM_UPDATER_BEGIN

const wchar_t* WaitText(common::OrderWaitResult result)
{
    switch (result)
    {
    case common::OrderWaitResult::Signalled: return L"Signalled";
    case common::OrderWaitResult::TimedOut: return L"TimedOut";
    case common::OrderWaitResult::Failed: return L"Failed";
    }
    return L"?";
}

bool MutexExists(const std::wstring& name)
{
    return common::unique_handle(::OpenMutexW(SYNCHRONIZE, FALSE, name.c_str())).is_valid();
}

class UpdateHub
{
public:
    UpdateHub(const Options& options, CIpcChannel& channel) : m_options(options), m_channel(channel) {}

    // Runs the actions; false for an action it does not know (recorded).
    bool Run(const std::vector<std::wstring>& actions, bool& exitWhenDone)
    {
        for (size_t i = 0; i < actions.size(); ++i)
        {
            const std::wstring& action = actions[i];
            auto argument = [&](std::wstring& out) {
                if (i + 1 >= actions.size()) return false;
                out = actions[++i];
                return true;
            };
            std::wstring a, b, c, d;
            long n = 0;
            if (action == L"init") Init();
            else if (action == L"ready") Ready();
            else if (action == L"count" && argument(a) && ParseInt(a, n))
                ToPeers(IPC_SET_COUNT, common::FormatW(names::kUpdateNumberFormat, static_cast<int>(n)), kAllThree);
            else if (action == L"info" && argument(a) && argument(b) && argument(c) && argument(d))
                ToPeers(IPC_SET_UPDATE_INFO,
                        common::FormatW(names::kUpdateInfoFormat, _wtoi(a.c_str()), _wtoi(b.c_str()),
                                        _wtoi(c.c_str()), _wtof(d.c_str())),
                        kAllThree);
            else if (action == L"file") ToPeers(IPC_FILE_COMPLETE, L"", kAllThree);
            else if (action == L"allfiles") ToPeers(IPC_ALL_FILE_COMPLETE, L"", kAllThree);
            else if (action == L"finish") ToPeers(IPC_UPDATE_FINISH, L"", kAllThree);
            else if (action == L"url" && argument(a)) ToPeers(IPC_UPDATE_SET_URL, a.c_str(), kFirstTwo);
            else if (action == L"news" && argument(a)) ToPeers(IPC_UPDATE_SET_NEWS, a.c_str(), kFirstTwo);
            else if (action == L"mgrtype" && argument(a)) ToPeers(IPC_SET_MGR_TYPE, a.c_str(), kFirstTwo);
            else if (action == L"silent" && argument(a)) ToPeers(IPC_UPDATE_SET_SILENT, a.c_str(), kFirstTwo);
            else if (action == L"quit" && argument(a) && ParseInt(a, n))
                ToPeers(IPC_UPDATE_QUIT, common::FormatW(names::kUpdateNumberFormat, static_cast<int>(n)), kAllThree);
            else if (action == L"apply") Apply();
            else if (action == L"wait-begin")
                g_log->Write(::WaitForSingleObject(g_begun, static_cast<DWORD>(m_options.orderTimeoutMs)) == WAIT_OBJECT_0
                                 ? L"begun"
                                 : L"begin timed out");
            else if (action == L"quitmain") PostToMain(WM_QUIT_FOR_UPDATE, 1);
            else if (action == L"closemain") PostToMain(WM_CLOSE_MAIN_WND, 0);
            else if (action == L"exit") exitWhenDone = true;
            else
            {
                g_log->Write(L"bad " + action);
                return false;
            }
        }
        return true;
    }

private:
    bool Wait(int id)
    {
        const common::OrderWaitResult result =
            common::WaitOrderEventEx(id, static_cast<DWORD>(m_options.orderTimeoutMs));
        g_log->Write(L"wait " + std::to_wstring(id) + L" " + WaitText(result));
        return result == common::OrderWaitResult::Signalled;
    }

    void Init()
    {
        if (MutexExists(m_options.mainMutex) || MutexExists(m_options.playerMutex)) Wait(names::kOrderMainHubReady);
    }

    // The real update hub waits for 8192 without bound; here a wait that runs
    // out skips the peer, so IPC_UPDATE_READY never arrives before the point.
    void Ready()
    {
        const std::wstring mutexes[] = {m_options.mainMutex, m_options.playerMutex};
        for (int i = 0; i < 2; ++i)
        {
            if (MutexExists(mutexes[i]) && Wait(names::kOrderUpdateBridgeReady))
                SendTo(IPC_UPDATE_READY, L"", kFirstTwo[i]);
            else
                g_log->Write(L"skip " + CodeText(IPC_UPDATE_READY) + L" " + kFirstTwo[i]);
        }
        SendTo(IPC_UPDATE_READY, L"", names::kPeerRiduvedoz);
    }

    void Apply()
    {
        if (Wait(names::kOrderUpdateDownloaded)) g_log->Write(L"applying");
    }

    template <size_t N>
    void ToPeers(int code, const ATL::CStringW& text, const wchar_t* const (&peers)[N])
    {
        for (const wchar_t* peer : peers) SendTo(code, text, peer);
    }

    void SendTo(int code, const ATL::CStringW& text, const wchar_t* peer)
    {
        const IpcSendResult result = m_channel.SendText(text, peer, code);
        g_log->Write(L"sent " + CodeText(code) + L" " + peer + L" " + ResultText(result));
    }

    void PostToMain(UINT message, WPARAM wParam)
    {
        HWND window = ::FindWindowW(nullptr, m_options.mainWindow.c_str());
        const bool posted = window && ::PostMessageW(window, message, wParam, 0);
        g_log->Write(L"posted " + std::to_wstring(message) + (posted ? L" 1" : L" 0"));
    }

    const Options& m_options;
    CIpcChannel& m_channel;
};

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
    case WM_UPDATER_QUIT:
    case WM_UPDATER_BEGIN:
    case WM_UPDATER_PAUSE:
    case WM_UPDATER_CONTINUE:
        g_log->Write(L"window " + std::to_wstring(message) + L" " + std::to_wstring(static_cast<UINT_PTR>(wParam)) +
                     L" " + std::to_wstring(static_cast<LONG_PTR>(lParam)));
        if (message == WM_UPDATER_BEGIN) ::SetEvent(g_begun);
        if (message == WM_UPDATER_QUIT) ::PostQuitMessage(0);
        return 0;
    default:
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
}

bool ParseOptions(Arguments args, Options& o)
{
    while (args.More())
    {
        const std::wstring arg = args.Take();
        bool ok = true;
        if (arg == L"--bus") ok = args.Value(o.bus);
        else if (arg == L"--order-prefix") ok = args.Value(o.orderPrefix);
        else if (arg == L"--log") ok = args.Value(o.log);
        else if (arg == L"--send-timeout") ok = args.Int(o.sendTimeoutMs);
        else if (arg == L"--window-title") ok = args.Value(o.windowTitle);
        else if (arg == L"--main-window") ok = args.Value(o.mainWindow);
        else if (arg == L"--main-mutex") ok = args.Value(o.mainMutex);
        else if (arg == L"--player-mutex") ok = args.Value(o.playerMutex);
        else if (arg == L"--order-timeout") ok = args.Int(o.orderTimeoutMs);
        else if (arg == L"--ready") ok = args.Value(o.readyEvent);
        else if (arg == L"--lifetime") ok = args.Int(o.lifetimeMs);
        else if (arg.rfind(L"--", 0) == 0) ok = false;
        else o.actions.push_back(arg);
        if (!ok) return false;
    }
    return true;
}
} // namespace

int wmain(int argc, wchar_t** argv)
{
    Options options;
    if (!ParseOptions(Arguments(argc, argv), options))
    {
        std::fputs("usage: updatehubpeer [options] ACTION... (see the source's header)\n", stderr);
        return 2;
    }
    LineLog log(options.log);
    g_log = &log;
    common::unique_handle begun(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    g_begun = begun.get();
    if (!options.orderPrefix.empty()) common::SetOrderEventPrefix(options.orderPrefix.c_str());

    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = &WindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"DeskshellUpdateHubStandIn";
    ::RegisterClassW(&windowClass);
    HWND window = ::CreateWindowExW(0, windowClass.lpszClassName, options.windowTitle.c_str(), 0, 0, 0, 0, 0,
                                    HWND_MESSAGE, nullptr, windowClass.hInstance, nullptr);
    if (!window) return 1;

    CIpcChannel channel(names::kPeerUpdateHub, buspeers::ChannelOptions(options.bus, options.sendTimeoutMs));
    log.Write(channel.IsJoined() ? L"joined 1" : L"joined 0");
    if (common::unique_handle ready = buspeers::OpenNamedEvent(options.readyEvent)) ::SetEvent(ready.get());

    // The actions run on a worker, so the window keeps answering meanwhile.
    const DWORD mainThread = ::GetCurrentThreadId();
    std::atomic<bool> exitWhenDone{false};
    std::thread worker([&] {
        bool exit = false;
        UpdateHub(options, channel).Run(options.actions, exit);
        if (exit)
        {
            exitWhenDone = true;
            ::PostThreadMessageW(mainThread, WM_QUIT, 0, 0);
        }
    });

    const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(options.lifetimeMs);
    MSG msg;
    for (;;)
    {
        const ULONGLONG now = ::GetTickCount64();
        if (now >= deadline) break;
        if (::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT) ==
            WAIT_TIMEOUT)
            break;
        bool quit = false;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            if (msg.message == WM_QUIT)
            {
                quit = true;
                break;
            }
            ::DispatchMessageW(&msg);
        }
        if (quit) break;
    }
    ::DestroyWindow(window);
    LARGE_INTEGER order = {};
    ::QueryPerformanceCounter(&order);
    log.Write(L"end " + std::to_wstring(order.QuadPart));
    if (!exitWhenDone)
    {
        // Quit by message or lifetime: a worker still waiting ends with the process.
        worker.detach();
        ::ExitProcess(0);
    }
    worker.join();
    return 0;
}
