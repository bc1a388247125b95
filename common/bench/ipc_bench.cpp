// Round trips over the shared-memory bus against a bare ping-pong between the
// same two processes (one shared section and two auto-reset events), with the
// same payloads: a short text and a 2 KB text. A program run by hand:
//   wine64 ipc_bench.exe [--count N]
// It starts itself again as the second process ("--child ..."), prints the
// median and 99th-percentile round trip and the messages per second of both,
// and the ratio bus/bare. Nothing here is asserted about speed.
#include "common/handles.h"
#include "common/ipc_channel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

namespace
{
constexpr int kCode = 0x42;
constexpr size_t kSectionSize = 8192;
constexpr DWORD kWaitMs = 10000;

struct Names
{
    std::wstring bus, section, request, reply, ready;
    explicit Names(const std::wstring& base)
        : bus(base + L"_bus"), section(base + L"_bare"), request(base + L"_req"), reply(base + L"_rep"),
          ready(base + L"_ready")
    {
    }
};

// Shared section layout of the bare ping-pong: a stop flag, the length in
// characters, then the text.
struct BareHeader
{
    volatile LONG stop;
    LONG chars;
};

double Seconds(LONGLONG ticks)
{
    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    return static_cast<double>(ticks) / static_cast<double>(frequency.QuadPart);
}

LONGLONG Now()
{
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    return now.QuadPart;
}

struct Stats
{
    double medianUs = 0;
    double p99Us = 0;
    double perSecond = 0;
    bool ok = true;
};

Stats Measure(int count, const std::function<bool()>& roundTrip)
{
    Stats stats;
    std::vector<double> us;
    us.reserve(static_cast<size_t>(count));
    const LONGLONG start = Now();
    for (int i = 0; i < count; ++i)
    {
        const LONGLONG before = Now();
        if (!roundTrip())
        {
            stats.ok = false;
            return stats;
        }
        us.push_back(Seconds(Now() - before) * 1e6);
    }
    const double total = Seconds(Now() - start);
    std::sort(us.begin(), us.end());
    stats.medianUs = us[us.size() / 2];
    stats.p99Us = us[std::min(us.size() - 1, (us.size() * 99) / 100)];
    stats.perSecond = total > 0 ? count / total : 0;
    return stats;
}

int Child(const std::wstring& base)
{
    const Names names(base);
    CIpcChannel channel(L"benchB", IpcChannelOptions::ForBus(names.bus.c_str()));
    channel.RegisterHandler(kCode, [](ATL::CStringW) {});
    common::unique_handle section(::OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, names.section.c_str()));
    common::unique_handle request(::OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, names.request.c_str()));
    common::unique_handle reply(::OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, names.reply.c_str()));
    common::unique_handle ready(::OpenEventW(EVENT_MODIFY_STATE, FALSE, names.ready.c_str()));
    if (!channel.IsJoined() || !section || !request || !reply || !ready) return 1;
    common::unique_mapview view(::MapViewOfFile(section.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kSectionSize));
    if (!view) return 1;
    auto* header = static_cast<BareHeader*>(view.get());
    const wchar_t* text = reinterpret_cast<const wchar_t*>(header + 1);
    ::SetEvent(ready.get());
    std::vector<wchar_t> copy(kSectionSize / sizeof(wchar_t));
    for (;;)
    {
        if (::WaitForSingleObject(request.get(), 60000) != WAIT_OBJECT_0) return 1;
        if (header->stop) return 0;
        // The same work as the bus's receiver: copy the text out.
        std::wmemcpy(copy.data(), text, static_cast<size_t>(header->chars) + 1);
        ::SetEvent(reply.get());
    }
}

int Parent(int count)
{
    wchar_t base[64];
    ::_snwprintf(base, 63, L"DeskshellIpcBench_%lu", ::GetCurrentProcessId());
    base[63] = L'\0';
    const Names names(base);
    CIpcChannel channel(L"benchA", IpcChannelOptions::ForBus(names.bus.c_str()));
    common::unique_handle section(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                       static_cast<DWORD>(kSectionSize), names.section.c_str()));
    common::unique_handle request(::CreateEventW(nullptr, FALSE, FALSE, names.request.c_str()));
    common::unique_handle reply(::CreateEventW(nullptr, FALSE, FALSE, names.reply.c_str()));
    common::unique_handle ready(::CreateEventW(nullptr, TRUE, FALSE, names.ready.c_str()));
    if (!channel.IsJoined() || !section || !request || !reply || !ready)
    {
        std::fputs("ipc_bench: cannot create the bus or the bare objects\n", stderr);
        return 1;
    }
    common::unique_mapview view(::MapViewOfFile(section.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kSectionSize));
    auto* header = static_cast<BareHeader*>(view.get());
    wchar_t* text = reinterpret_cast<wchar_t*>(header + 1);

    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --child " + base;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!::CreateProcessW(self, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    {
        std::fputs("ipc_bench: cannot start the second process\n", stderr);
        return 1;
    }
    common::unique_handle child(pi.hProcess), childThread(pi.hThread);
    HANDLE started[] = {ready.get(), child.get()};
    if (::WaitForMultipleObjects(2, started, FALSE, 30000) != WAIT_OBJECT_0)
    {
        std::fputs("ipc_bench: the second process did not start\n", stderr);
        return 1;
    }

    const std::wstring payloads[] = {L"ping", std::wstring(static_cast<size_t>(common::ipc::kMaxTextChars), L'x')};
    const char* labels[] = {"short text (4 chars)", "2 KB text (2047 chars)"};
    std::printf("ipc_bench: %d round trips per measurement\n", count);
    std::printf("%-24s %-5s %12s %12s %12s\n", "payload", "path", "median us", "p99 us", "msgs/s");
    bool ok = true;
    for (int p = 0; p < 2; ++p)
    {
        const ATL::CStringW payload(payloads[p].c_str());
        Stats bus = Measure(count, [&] {
            return channel.SendText(payload, L"benchB", kCode) == IpcSendResult::Delivered;
        });
        Stats bare = Measure(count, [&] {
            std::wmemcpy(text, payloads[p].c_str(), payloads[p].size() + 1);
            header->chars = static_cast<LONG>(payloads[p].size());
            ::SetEvent(request.get());
            return ::WaitForSingleObject(reply.get(), kWaitMs) == WAIT_OBJECT_0;
        });
        ok = ok && bus.ok && bare.ok;
        std::printf("%-24s %-5s %12.1f %12.1f %12.0f\n", labels[p], "bus", bus.medianUs, bus.p99Us, bus.perSecond);
        std::printf("%-24s %-5s %12.1f %12.1f %12.0f\n", labels[p], "bare", bare.medianUs, bare.p99Us,
                    bare.perSecond);
        std::printf("%-24s ratio bus/bare: median time %.2f, p99 time %.2f, msgs/s %.2f\n", labels[p],
                    bare.medianUs > 0 ? bus.medianUs / bare.medianUs : 0.0,
                    bare.p99Us > 0 ? bus.p99Us / bare.p99Us : 0.0,
                    bare.perSecond > 0 ? bus.perSecond / bare.perSecond : 0.0);
    }
    header->stop = 1;
    ::SetEvent(request.get());
    ::WaitForSingleObject(child.get(), kWaitMs);
    if (!ok) std::fputs("ipc_bench: a round trip failed\n", stderr);
    return ok ? 0 : 1;
}
} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc == 3 && std::wcscmp(argv[1], L"--child") == 0) return Child(argv[2]);
    int count = 2000;
    if (argc == 3 && std::wcscmp(argv[1], L"--count") == 0) count = _wtoi(argv[2]);
    if (argc != 1 && argc != 3) count = 0;
    if (count <= 0)
    {
        std::fputs("usage: ipc_bench [--count N]\n", stderr);
        return 2;
    }
    return Parent(count);
}
