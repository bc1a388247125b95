#include "common/module_thread.h"

#include <memory>
#include <new>

namespace common
{
namespace
{
struct ThreadStart
{
    std::function<DWORD()> body;
    HMODULE module = nullptr;
};

DWORD WINAPI ModuleThreadMain(void* param)
{
    HMODULE module = nullptr;
    DWORD exitCode = 0xFFFFFFFF;
    {
        std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(param));
        module = start->module;
        try
        {
            exitCode = start->body();
        }
        catch (...)
        {
        }
    } // the body goes before the module may
    ::FreeLibraryAndExitThread(module, exitCode);
}
} // namespace

unique_handle StartModuleThread(std::function<DWORD()> body, DWORD* threadId) noexcept
{
    if (threadId) *threadId = 0;
    if (!body)
    {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return unique_handle();
    }
    std::unique_ptr<ThreadStart> start(new (std::nothrow) ThreadStart);
    if (!start)
    {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return unique_handle();
    }
    start->body = std::move(body);
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                              reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&ModuleThreadMain)), &start->module))
        return unique_handle();
    HMODULE module = start->module;
    DWORD id = 0;
    unique_handle thread(::CreateThread(nullptr, 0, &ModuleThreadMain, start.get(), 0, &id));
    if (!thread)
    {
        const DWORD error = ::GetLastError();
        start.reset();
        ::FreeLibrary(module);
        ::SetLastError(error);
        return thread;
    }
    start.release();
    if (threadId) *threadId = id;
    return thread;
}

} // namespace common
