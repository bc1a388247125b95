#include "common/logging.h"

#include <log4cplus/configurator.h>
#include <log4cplus/helpers/property.h>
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

std::wstring LogSafe(std::wstring_view text)
{
    std::wstring out(text);
    for (wchar_t& c : out)
        if (c < L' ' || c == 0x7F) c = L'?';
    return out;
}

bool ConfigureLogging(const wchar_t* fileName, HMODULE module)
{
    std::wstring folder = ModulePath(module);
    size_t slash = folder.find_last_of(L"\\/");
    folder.resize(slash == std::wstring::npos ? 0 : slash);
    const std::wstring path = folder + L"\\" + fileName;
    if (folder.empty() || ::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
    log4cplus::initialize();
    // "${ModuleDir}" in the file names the module's folder (no trailing
    // backslash), so a file appender can write beside the module whatever the
    // current folder; other "${...}" names are environment variables.
    log4cplus::helpers::Properties properties(path);
    if (!properties.exists(L"ModuleDir")) properties.setProperty(L"ModuleDir", folder);
    log4cplus::PropertyConfigurator configurator(properties, log4cplus::Logger::getDefaultHierarchy(),
                                                 log4cplus::PropertyConfigurator::fShadowEnvironment);
    configurator.configure();
    return true;
}

log4cplus::Logger GetClassLogger(const wchar_t* className, HMODULE module)
{
    return log4cplus::Logger::getInstance(ModuleBaseName(module) + L"." + className);
}

} // namespace common
