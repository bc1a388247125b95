// Opening URLs with the user's browser, and desktop shortcuts.
#include "common/sys_util.h"

#include <shlobj.h>
#include <shlwapi.h>
#include <strsafe.h>

#include <atlbase.h>

#include <vector>

#include "common/com_init.h"
#include "common/logging.h"
#include "common/seam.h"
#include "common/shared_names.h"

namespace
{
class CUrlOpener
{
public:
    DECLARE_CLASS_LOGGER(CUrlOpener)
};

bool StartWithCreateProcess(const ATL::CStringW& commandLine)
{
    std::vector<wchar_t> writable(commandLine.GetString(), commandLine.GetString() + commandLine.GetLength() + 1);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION process = {};
    if (!::CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process))
        return false;
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return true;
}

common::Seam<common::UrlCommandStarter>& StarterSeam() noexcept
{
    static common::Seam<common::UrlCommandStarter> seam(&StartWithCreateProcess);
    return seam;
}

bool StartCommand(const ATL::CStringW& commandLine)
{
    const bool started = StarterSeam().Get()(commandLine);
    if (!started)
        LOG4CPLUS_WARN(CUrlOpener::_Logger(), L"could not start the browser command, error " << ::GetLastError());
    return started;
}

// Only web addresses reach the browser: other schemes (file:, javascript:,
// custom protocols) can run code or open local files.
bool IsWebUrl(const wchar_t* url)
{
    if (!url || !::PathIsURLW(url)) return false;
    return ::_wcsnicmp(url, L"http:", 5) == 0 || ::_wcsnicmp(url, L"https:", 6) == 0;
}

// The URL with '"', spaces and control characters percent-encoded, so it stays
// one argument of the command line that replaces "%1" or "-nohome".
ATL::CStringW EncodeForCommandLine(const wchar_t* url)
{
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    ATL::CStringW encoded;
    for (const wchar_t* p = url; *p; ++p)
    {
        const wchar_t c = *p;
        if (c == L'"' || c == L' ' || c < 0x20 || c == 0x7F)
        {
            encoded += L'%';
            encoded += kHex[(c >> 4) & 0xF];
            encoded += kHex[c & 0xF];
        }
        else
        {
            encoded += c;
        }
    }
    return encoded;
}

// A string value (REG_EXPAND_SZ expanded); false when the key or value is missing.
bool ReadRegString(HKEY root, const wchar_t* subKey, const wchar_t* valueName, ATL::CStringW& value)
{
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        DWORD bytes = 0;
        if (::RegGetValueW(root, subKey, valueName, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
            return false;
        std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        const LSTATUS status = ::RegGetValueW(root, subKey, valueName, RRF_RT_REG_SZ, nullptr, buffer.data(), &bytes);
        if (status == ERROR_MORE_DATA) continue; // it grew in between
        if (status != ERROR_SUCCESS) return false;
        buffer.back() = L'\0';
        value = buffer.data();
        return true;
    }
    return false;
}

BOOL RunWithUrl(ATL::CStringW command, const wchar_t* placeholder, const wchar_t* url)
{
    command.Replace(placeholder, EncodeForCommandLine(url));
    return StartCommand(command) ? TRUE : FALSE;
}

bool SaveShortcut(const wchar_t* target, const wchar_t* shortcutPath, const wchar_t* iconPath,
                  const ATL::CStringW& arguments)
{
    ATL::CComPtr<IShellLinkW> link;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&link))))
        return false;
    ATL::CComQIPtr<IPersistFile> file(link);
    if (!file) return false;

    const ATL::CStringW targetPath(target);
    const int slash = targetPath.ReverseFind(L'\\');
    const ATL::CStringW workingFolder = slash >= 0 ? targetPath.Left(slash) : ATL::CStringW();
    if (FAILED(link->SetPath(target)) || FAILED(link->SetWorkingDirectory(workingFolder)) ||
        FAILED(link->SetArguments(arguments)))
        return false;
    if (iconPath && *iconPath) link->SetIconLocation(iconPath, 0);
    return SUCCEEDED(file->Save(shortcutPath, TRUE));
}
} // namespace

namespace common
{
UrlCommandStarter SetUrlCommandStarterForTest(UrlCommandStarter starter)
{
    return StarterSeam().Set(starter);
}
} // namespace common

BOOL OpenUrlByHtmlFile(const ATL::CStringW& url)
{
    if (!IsWebUrl(url)) return FALSE;
    ATL::CStringW command;
    if (!ReadRegString(HKEY_CLASSES_ROOT, L"htmlfile\\shell\\open\\command", nullptr, command)) return FALSE;
    return RunWithUrl(command, L"-nohome", url);
}

BOOL CSysUtil::OpenUrl(const wchar_t* url)
{
    if (!IsWebUrl(url)) return FALSE;
    ATL::CStringW progId;
    if (!ReadRegString(HKEY_CURRENT_USER,
                       L"Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\http\\UserChoice",
                       L"Progid", progId) ||
        progId.IsEmpty())
        return OpenUrlByHtmlFile(url);
    ATL::CStringW command;
    if (!ReadRegString(HKEY_CLASSES_ROOT, progId + L"\\shell\\open\\command\\", nullptr, command))
        return OpenUrlByHtmlFile(url);
    return RunWithUrl(command, L"%1", url);
}

BOOL CSysUtil::CreateShortcut(const wchar_t* target, const wchar_t* shortcutPath, const wchar_t* iconPath,
                              const wchar_t* extraArgument)
{
    if (!target || !shortcutPath) return FALSE;
    ATL::CStringW arguments(names::kShortcutStartTypeDesktop);
    if (extraArgument && *extraArgument)
    {
        arguments += L' ';
        arguments += extraArgument;
    }

    // A thread already in the multithreaded apartment goes on in it.
    const common::ScopedComInit com(COINIT_APARTMENTTHREADED);
    if (!SaveShortcut(target, shortcutPath, iconPath, arguments)) return FALSE;

    ::SHChangeNotify(SHCNE_CREATE, SHCNF_PATHW | SHCNF_FLUSH, shortcutPath, nullptr);
    wchar_t folder[MAX_PATH] = {};
    if (SUCCEEDED(::StringCchCopyW(folder, MAX_PATH, shortcutPath)) && ::PathRemoveFileSpecW(folder))
        ::SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHW | SHCNF_FLUSH, folder, nullptr);
    return TRUE;
}
