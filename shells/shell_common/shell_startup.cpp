#include "shells/shell_common/shell_startup.h"

#include "common/file_mgr.h"
#include "common/logging.h"
#include "common/module_path.h"
#include "common/named_object_security.h"
#include "common/shared_names.h"
#include "crashcatch/crashcatch_api.h"

namespace shells
{

namespace
{
log4cplus::Logger& Logger()
{
    static log4cplus::Logger logger = common::GetClassLogger(L"ShellStartup");
    return logger;
}

#define SHELL_LOG_INFO(...) LOG4CPLUS_INFO(Logger(), __VA_ARGS__)
#define SHELL_LOG_WARN(...) LOG4CPLUS_WARN(Logger(), __VA_ARGS__)

// The product's log configuration, beside the program.
constexpr wchar_t kLogConfig[] = L"log4cplus_Maindesk.cfg";

// A pause that lets the updater that handed the update over end first.
constexpr DWORD kPendingUpdatePauseMs = 500;

bool IsFolder(const wchar_t* path)
{
    const DWORD attributes = ::GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
} // namespace

bool HardenDllSearch() noexcept
{
    // Looked up: Windows 7 has it only with an update installed.
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    const auto set = kernel ? reinterpret_cast<SetDefaultDllDirectoriesFn>(
                                  reinterpret_cast<void*>(::GetProcAddress(kernel, "SetDefaultDllDirectories")))
                            : nullptr;
    return set && set(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
}

SingleInstance::SingleInstance(const wchar_t* name) noexcept
{
    std::optional<common::NamedObjectSecurity> security =
        common::NamedObjectSecurity::Build(common::kSharedMutexRights);
    ::SetLastError(ERROR_SUCCESS);
    m_mutex.reset(::CreateMutexW(security ? security->Attributes() : nullptr, TRUE, name));
    const DWORD error = ::GetLastError();
    // CreateMutexW asks an existing mutex for full access, which a mutex made
    // with the shared descriptor (or by an elevated instance) refuses.
    m_anotherRuns = error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED;
}

void ConfigureLogging()
{
    common::ConfigureLogging(kLogConfig, nullptr);
}

void FinishPendingUpdate(const wchar_t* root, bool pauseFirst)
{
    struct Move
    {
        const wchar_t* from;
        const wchar_t* to;
    };
    static constexpr Move kMoves[] = {
        {names::kPendingProgramInRoot, names::kProgramInRoot},
        {names::kPendingProgramExInRoot, names::kProgramInRoot},
        {names::kPendingBstInRoot, names::kBstInRoot},
        {names::kPendingBstInRoot, names::kBstInRoot},
    };
    if (!root || !*root) return;
    if (pauseFirst && IsFolder(common::CombinePath(root, names::kPendingProgramInRoot)))
        ::Sleep(kPendingUpdatePauseMs);
    for (const Move& move : kMoves)
    {
        const ATL::CStringW from = common::CombinePath(root, move.from);
        const ATL::CStringW to = common::CombinePath(root, move.to);
        if (from.IsEmpty() || to.IsEmpty()) continue;
        if (MoveFolderTree(from, to))
            SHELL_LOG_INFO(L"pending update moved: " << common::LogSafe(from.GetString()) << L" -> "
                                                     << common::LogSafe(to.GetString()));
    }
}

bool InstallCrashHandler(const wchar_t* programPath)
{
    const ATL::CStringW path = common::CombinePath(programPath, crashcatch::kLibraryBesideProgram);
    if (path.IsEmpty()) return false;
    // The filter lives in the library: it stays loaded for the process's life.
    HMODULE library = ::LoadLibraryW(path);
    if (!library)
    {
        const DWORD error = ::GetLastError();
        SHELL_LOG_INFO(L"no crash handler: " << common::LogSafe(path.GetString()) << L" not loaded, error "
                                             << error);
        return false;
    }
    const auto open = reinterpret_cast<crashcatch::OpenCrashcatchFn>(
        reinterpret_cast<void*>(::GetProcAddress(library, crashcatch::kOpenExport)));
    if (!open)
    {
        SHELL_LOG_WARN(L"no crash handler: " << common::LogSafe(path.GetString()) << L" lacks "
                                             << crashcatch::kOpenExport);
        ::FreeLibrary(library);
        return false;
    }
    open(0);
    SHELL_LOG_INFO(L"crash handler installed from " << common::LogSafe(path.GetString()));
    return true;
}

} // namespace shells
