// hubprobe: tries a hub by hand, the way the UI engine hosts it.
//
//   hubprobe <hub.dll> <clsid> [--timeout ms] step... [-- HOST ARGUMENTS...]
//     call WORD [ARG [ARG]]   ARG: s:TEXT i:INT32 l:INT64 u:UINT32 b:0|1 r:REAL null empty
//     pretranslate MSG WPARAM LPARAM
//     wait EVENT | pump MS
//     --                      ends the steps; what follows is not read here but
//                             stays on the command line, where the hosted hub
//                             reads its host's switches (GetCommandLineW)
//   hubprobe find-window TITLE
//   hubprobe send TITLE MSG WPARAM LPARAM
//   hubprobe copydata TITLE TEXT [DWDATA]   WM_COPYDATA of TEXT without a terminator
//   hubprobe register DLL CLSID PROGID | unregister CLSID PROGID
//
// A copy of hubprobe named like a shell (Deskshell.exe, Installshell.exe, ...)
// in a fixture tree hosts a hub as that shell would, with real switches after "--".
//
// One UTF-8 line per call and per event. Exit codes: 0 done, 1 usage (or no
// such window for find-window), 2 load/create/advise or another step failed,
// 3 an event wait ran out.
#include "common/hub/hub_window.h"
#include "platform/hubprobe/hubhost.h"
#include "testsupport/MessagePump.h"

#include <atlstr.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace
{

enum ExitCode
{
    kDone = 0,
    kUsage = 1,
    kFailed = 2,
    kWaitRanOut = 3,
};

void Print(const std::wstring& line)
{
    std::wstring text = line + L"\n";
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                  nullptr);
    std::string utf8(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &utf8[0], n, nullptr,
                              nullptr);
    fwrite(utf8.data(), 1, utf8.size(), stdout);
    fflush(stdout);
}

int Usage()
{
    Print(L"usage: hubprobe <hub.dll> <clsid> [--timeout ms] step...\n"
          L"  call WORD [ARG [ARG]]     ARG: s:TEXT i:INT32 l:INT64 u:UINT32 b:0|1 r:REAL null empty\n"
          L"  pretranslate MSG WPARAM LPARAM\n"
          L"  wait EVENT | pump MS\n"
          L"  -- HOST ARGUMENTS...      (ends the steps; left for the hub to read)\n"
          L"hubprobe find-window TITLE\n"
          L"hubprobe send TITLE MSG WPARAM LPARAM\n"
          L"hubprobe copydata TITLE TEXT [DWDATA]\n"
          L"hubprobe register DLL CLSID PROGID | unregister CLSID PROGID   (test prefixes only)");
    return kUsage;
}

std::wstring Hex(HRESULT hr)
{
    wchar_t text[16];
    swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// Whole-text integer parsing (decimal, or hex with 0x).
bool ParseInt64(const std::wstring& text, long long& value)
{
    if (text.empty()) return false;
    wchar_t* end = nullptr;
    errno = 0;
    value = wcstoll(text.c_str(), &end, 0);
    return errno == 0 && end && *end == 0;
}

bool ParseUInt64(const std::wstring& text, unsigned long long& value)
{
    if (text.empty() || text[0] == L'-') return false;
    wchar_t* end = nullptr;
    errno = 0;
    value = wcstoull(text.c_str(), &end, 0);
    return errno == 0 && end && *end == 0;
}

bool ParseArg(const std::wstring& text, CComVariant& out)
{
    if (text == L"null")
    {
        out.Clear();
        out.vt = VT_NULL;
        return true;
    }
    if (text == L"empty")
    {
        out.Clear();
        return true;
    }
    if (text.size() < 2 || text[1] != L':') return false;
    const std::wstring body = text.substr(2);
    long long i = 0;
    unsigned long long u = 0;
    switch (text[0])
    {
    case L's':
        out = body.c_str();
        return true;
    case L'i':
        if (!ParseInt64(body, i) || i < INT32_MIN || i > INT32_MAX) return false;
        out = static_cast<long>(i);
        return true;
    case L'l':
        if (!ParseInt64(body, i)) return false;
        out = CComVariant(static_cast<LONGLONG>(i));
        return true;
    case L'u':
        if (!ParseUInt64(body, u) || u > UINT32_MAX) return false;
        out = CComVariant(static_cast<unsigned long>(u));
        return true;
    case L'b':
        if (body != L"0" && body != L"1") return false;
        out = body == L"1";
        return true;
    case L'r':
    {
        wchar_t* end = nullptr;
        double d = wcstod(body.c_str(), &end);
        if (body.empty() || !end || *end) return false;
        out = CComVariant(d);
        return true;
    }
    default:
        return false;
    }
}

bool ParseClsid(const std::wstring& text, CLSID& clsid)
{
    return SUCCEEDED(::CLSIDFromString(text.c_str(), &clsid));
}

class Probe
{
public:
    Probe(hubhost::HubHost& host, DWORD timeout) : m_host(host), m_timeout(timeout) {}

    // Prints the events that arrived since the last call.
    void FlushEvents()
    {
        const auto& events = m_host.Events();
        for (; m_printed < events.size(); ++m_printed)
        {
            const hubhost::RecordedEvent& e = events[m_printed];
            std::wstring thread =
                e.thread == ::GetCurrentThreadId() ? std::wstring(L"owner") : std::to_wstring(e.thread);
            Print(L"event " + e.name + L" p1=" + hubhost::FormatVariant(e.param1) +
                  L" p2=" + hubhost::FormatVariant(e.param2) + L" thread=" + thread);
        }
    }

    // Runs the steps from argv[i]; answers the exit code.
    int Run(int argc, wchar_t** argv, int i)
    {
        while (i < argc)
        {
            const std::wstring step = argv[i++];
            if (step == L"--") break;
            if (step == L"call")
            {
                if (i >= argc) return Usage();
                const std::wstring word = argv[i++];
                std::vector<CComVariant> args;
                while (i < argc && args.size() < 2)
                {
                    CComVariant arg;
                    if (!ParseArg(argv[i], arg)) break;
                    args.push_back(arg);
                    ++i;
                }
                CComVariant result;
                HRESULT hr = m_host.Call(word, args, &result);
                FlushEvents();
                Print(L"call " + word + L" -> " + Hex(hr) + L"  result=" + hubhost::FormatVariant(result));
            }
            else if (step == L"pretranslate")
            {
                if (i + 3 > argc) return Usage();
                unsigned long long message = 0, wparam = 0;
                long long lparam = 0;
                if (!ParseUInt64(argv[i], message) || message > UINT32_MAX || !ParseUInt64(argv[i + 1], wparam) ||
                    !ParseInt64(argv[i + 2], lparam))
                    return Usage();
                i += 3;
                MSG msg = {};
                msg.message = static_cast<UINT>(message);
                msg.wParam = static_cast<WPARAM>(wparam);
                msg.lParam = static_cast<LPARAM>(lparam);
                CComVariant result;
                HRESULT hr = m_host.PreTranslate(&msg, &result);
                FlushEvents();
                Print(L"pretranslate " + std::to_wstring(message) + L" -> " + Hex(hr) +
                      L"  result=" + hubhost::FormatVariant(result));
            }
            else if (step == L"wait")
            {
                if (i >= argc) return Usage();
                const std::wstring name = argv[i++];
                if (!m_host.WaitEvent(name, m_timeout, m_waited))
                {
                    FlushEvents();
                    Print(L"wait " + name + L" ran out");
                    return kWaitRanOut;
                }
                const auto& events = m_host.Events();
                for (size_t k = m_waited; k < events.size(); ++k)
                    if (events[k].name == name)
                    {
                        m_waited = k + 1;
                        break;
                    }
            }
            else if (step == L"pump")
            {
                unsigned long long ms = 0;
                if (i >= argc || !ParseUInt64(argv[i++], ms) || ms > 600000) return Usage();
                testsupport::PumpFor(static_cast<DWORD>(ms));
            }
            else
            {
                return Usage();
            }
            testsupport::PumpFor(0);
            FlushEvents();
        }
        return kDone;
    }

private:
    hubhost::HubHost& m_host;
    DWORD m_timeout;
    size_t m_printed = 0;
    size_t m_waited = 0;
};

int FindWindowCommand(int argc, wchar_t** argv)
{
    if (argc != 3) return Usage();
    HWND h = hub::FindHubWindow(argv[2]);
    if (!h) return kUsage;
    wchar_t text[32];
    swprintf(text, 32, L"%p", static_cast<void*>(h));
    Print(L"window " + std::wstring(text));
    return kDone;
}

int SendCommand(int argc, wchar_t** argv)
{
    if (argc != 6) return Usage();
    unsigned long long message = 0, wparam = 0;
    long long lparam = 0;
    if (!ParseUInt64(argv[3], message) || message > UINT32_MAX || !ParseUInt64(argv[4], wparam) ||
        !ParseInt64(argv[5], lparam))
        return Usage();
    HWND h = hub::FindHubWindow(argv[2]);
    if (!h)
    {
        Print(L"no window titled " + std::wstring(argv[2]));
        return kFailed;
    }
    DWORD_PTR answer = 0;
    if (!::SendMessageTimeoutW(h, static_cast<UINT>(message), static_cast<WPARAM>(wparam),
                               static_cast<LPARAM>(lparam), SMTO_ABORTIFHUNG, 5000, &answer))
    {
        Print(L"send failed, error " + std::to_wstring(::GetLastError()));
        return kFailed;
    }
    Print(L"sent " + std::to_wstring(message) + L" -> " + std::to_wstring(answer));
    return kDone;
}

// Sends TEXT as the main shell's second start forwards its command line:
// cbData counts the characters times two, with no terminator.
int CopyDataCommand(int argc, wchar_t** argv)
{
    if (argc != 4 && argc != 5) return Usage();
    unsigned long long dwData = 0;
    if (argc == 5 && !ParseUInt64(argv[4], dwData)) return Usage();
    HWND h = hub::FindHubWindow(argv[2]);
    if (!h)
    {
        Print(L"no window titled " + std::wstring(argv[2]));
        return kFailed;
    }
    const std::wstring text = argv[3];
    COPYDATASTRUCT data = {};
    data.dwData = static_cast<ULONG_PTR>(dwData);
    data.cbData = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    data.lpData = const_cast<wchar_t*>(text.data());
    DWORD_PTR answer = 0;
    if (!::SendMessageTimeoutW(h, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 5000, &answer))
    {
        Print(L"send failed, error " + std::to_wstring(::GetLastError()));
        return kFailed;
    }
    Print(L"sent copydata " + std::to_wstring(data.cbData) + L" bytes -> " + std::to_wstring(answer));
    return kDone;
}

int RegisterCommand(int argc, wchar_t** argv, bool add)
{
    if (argc != (add ? 5 : 4)) return Usage();
    CLSID clsid;
    if (!ParseClsid(argv[add ? 3 : 2], clsid)) return Usage();
    HRESULT hr = add ? hubhost::RegisterTestClass(argv[2], clsid, argv[4])
                     : hubhost::UnregisterTestClass(clsid, argv[3]);
    Print(std::wstring(add ? L"register" : L"unregister") + L" -> " + Hex(hr));
    return SUCCEEDED(hr) ? kDone : kFailed;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) return Usage();
    const std::wstring first = argv[1];
    if (first == L"find-window") return FindWindowCommand(argc, argv);
    if (first == L"send") return SendCommand(argc, argv);
    if (first == L"copydata") return CopyDataCommand(argc, argv);
    if (first == L"register") return RegisterCommand(argc, argv, true);
    if (first == L"unregister") return RegisterCommand(argc, argv, false);
    if (argc < 3) return Usage();

    CLSID clsid;
    if (!ParseClsid(argv[2], clsid)) return Usage();
    int i = 3;
    DWORD timeout = 5000;
    if (i < argc && std::wstring(argv[i]) == L"--timeout")
    {
        unsigned long long ms = 0;
        if (i + 1 >= argc || !ParseUInt64(argv[i + 1], ms) || ms > 600000) return Usage();
        timeout = static_cast<DWORD>(ms);
        i += 2;
    }

    hubhost::ComApartment apartment;
    int rc = kDone;
    {
        hubhost::HubHost host;
        // A relative library path is taken from the current folder.
        wchar_t full[MAX_PATH] = {};
        DWORD n = ::GetFullPathNameW(argv[1], MAX_PATH, full, nullptr);
        HRESULT hr = n > 0 && n < MAX_PATH ? host.Load(full) : HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
        if (FAILED(hr))
        {
            Print(L"load " + std::wstring(argv[1]) + L" -> " + Hex(hr));
            return kFailed;
        }
        hr = host.Create(clsid);
        if (FAILED(hr))
        {
            Print(L"create " + std::wstring(argv[2]) + L" -> " + Hex(hr));
            return kFailed;
        }
        Probe probe(host, timeout);
        rc = probe.Run(argc, argv, i);
        host.Unload();
    }
    return rc;
}
