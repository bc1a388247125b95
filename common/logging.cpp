#include "common/logging.h"

#include <log4cplus/configurator.h>
#include <log4cplus/initializer.h>

namespace common
{
namespace
{
std::wstring ModulePath(HMODULE module)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;)
    {
        DWORD n = ::GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0) return std::wstring();
        if (n < path.size())
        {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}
} // namespace

std::wstring ModuleBaseName(HMODULE module)
{
    std::wstring path = ModulePath(module);
    size_t slash = path.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos) name.resize(dot);
    return name;
}

bool ConfigureLogging(const wchar_t* fileName, HMODULE module)
{
    std::wstring path = ModulePath(module);
    size_t slash = path.find_last_of(L"\\/");
    path = (slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1)) + fileName;
    if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
    log4cplus::initialize();
    log4cplus::PropertyConfigurator::doConfigure(path);
    return true;
}

log4cplus::Logger GetClassLogger(const wchar_t* className, HMODULE module)
{
    return log4cplus::Logger::getInstance(ModuleBaseName(module) + L"." + className);
}

} // namespace common
