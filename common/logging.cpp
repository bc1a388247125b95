#include "common/logging.h"

#include <log4cplus/configurator.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/initializer.h>
#include <log4cplus/spi/factory.h>

#include <codecvt>
#include <locale>
#include <memory>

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

// File appenders write wide lines through their stream's locale. The classic
// one cannot convert text outside ASCII (a game's name, a user's folder), and
// the failed conversion throws when the file is flushed or closed, which ends
// the process. Files are written as UTF-8 unless the configuration names
// another locale.
constexpr wchar_t kUtf8Locale[] = L"DeskshellUTF8";

class Utf8LocaleFactory final : public log4cplus::spi::LocaleFactory
{
public:
    std::locale createObject(const log4cplus::helpers::Properties&) override
    {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        return std::locale(std::locale::classic(), new std::codecvt_utf8_utf16<wchar_t>);
#pragma GCC diagnostic pop
    }
    const log4cplus::tstring& getTypeName() const override
    {
        static const log4cplus::tstring name = kUtf8Locale;
        return name;
    }
};

void RegisterUtf8Locale()
{
    static const bool registered = [] {
        log4cplus::spi::getLocaleFactoryRegistry().put(std::make_unique<Utf8LocaleFactory>());
        return true;
    }();
    (void)registered;
}

// Each appender without a Locale of its own writes UTF-8.
void DefaultAppendersToUtf8(log4cplus::helpers::Properties& properties)
{
    const std::wstring prefix = L"log4cplus.appender.";
    for (const log4cplus::tstring& name : properties.propertyNames())
    {
        if (name.compare(0, prefix.size(), prefix) != 0 || name.find(L'.', prefix.size()) != std::wstring::npos)
            continue;
        if (!properties.exists(name + L".Locale")) properties.setProperty(name + L".Locale", kUtf8Locale);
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
    RegisterUtf8Locale();
    DefaultAppendersToUtf8(properties);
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
