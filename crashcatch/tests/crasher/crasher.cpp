// crasher.exe (tests only, never shipped): loads Crashcatch.dll from its own
// folder, installs the handler as the main shell does, then faults in the mode
// its first argument names:
//   null    a write through a null pointer
//   wild    a call into an address that was reserved and freed again
//   thread  the null write on a second thread
//   twice   two threads that fault at the same moment
// Further arguments (such as "-compact 1") stay on its command line, where the
// handler reads them. When CRASHER_GO names an event, it faults only once that
// is set (at most a minute later). Exit codes of its own: 2 usage, 3 no handler.
#include <windows.h>
#include <dbghelp.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "crashcatch/crashcatch_api.h"

namespace
{

HANDLE g_go = nullptr;

// Read through a volatile, so the compiler cannot see that it is null.
int* volatile g_nowhere = nullptr;

void WriteThroughNull()
{
    *g_nowhere = 1;
}

DWORD WINAPI FaultingThread(LPVOID)
{
    ::WaitForSingleObject(g_go, INFINITE);
    WriteThroughNull();
    return 0;
}

void CallFreedMemory()
{
    // Reserved and freed: surely unmapped (fixed low addresses can be readable
    // here). The middle of a large region, far from anything mapped later.
    auto* memory = static_cast<char*>(::VirtualAlloc(nullptr, 0x400000, MEM_RESERVE, PAGE_NOACCESS));
    ::VirtualFree(memory, 0, MEM_RELEASE);
    reinterpret_cast<void (*)()>(memory + 0x200000)();
}

void FaultOnThreads(int count)
{
    g_go = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE threads[2] = {};
    for (int i = 0; i < count; ++i) threads[i] = ::CreateThread(nullptr, 0, &FaultingThread, nullptr, 0, nullptr);
    ::SetEvent(g_go);
    ::WaitForMultipleObjects(static_cast<DWORD>(count), threads, TRUE, 120000);
}

// The test lets the crasher go once its statistics reporter has started, as a
// shell's crash comes long after the shell's start.
void WaitForGo()
{
    wchar_t name[128] = {};
    const DWORD n = ::GetEnvironmentVariableW(L"CRASHER_GO", name, ARRAYSIZE(name));
    if (n == 0 || n >= ARRAYSIZE(name)) return;
    HANDLE go = ::OpenEventW(SYNCHRONIZE, FALSE, name);
    if (!go) return;
    ::WaitForSingleObject(go, 60000);
    ::CloseHandle(go);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) return 2;
    // Wine's dump writer, in a process its debug library does not know yet,
    // first reads the debug information of every loaded module: 5-10 s of CPU
    // per crash, and over a minute on a loaded machine. Made known here, with
    // no modules, the handler's dump takes under a second.
    ::SymInitializeW(::GetCurrentProcess(), nullptr, FALSE);
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring library(path);
    library = library.substr(0, library.find_last_of(L'\\') + 1) + crashcatch::kLibraryName;
    HMODULE module = ::LoadLibraryW(library.c_str());
    auto open = module ? reinterpret_cast<crashcatch::OpenCrashcatchFn>(
                             reinterpret_cast<void*>(::GetProcAddress(module, crashcatch::kOpenExport)))
                       : nullptr;
    if (!open) return 3;
    open(0);
    WaitForGo();

    // The tests time the handler from here (the tick count is system-wide).
    std::printf("%llu\n", static_cast<unsigned long long>(::GetTickCount64()));
    std::fflush(stdout);
    const std::wstring mode = argv[1];
    if (mode == L"null")
        WriteThroughNull();
    else if (mode == L"wild")
        CallFreedMemory();
    else if (mode == L"thread")
        FaultOnThreads(1);
    else if (mode == L"twice")
        FaultOnThreads(2);
    else
        return 2;
    return 0;
}
