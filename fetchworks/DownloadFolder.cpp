#include "fetchworks/DownloadFolder.h"

#include <windows.h>
#include <shlobj.h>

#include <mutex>

#include "fetchworks/TextCodec.h"

namespace fetchworks
{

const std::string& DefaultDownloadFolder()
{
    // Allocated once and never freed: callers keep references to it.
    static const std::string* const s_empty = new std::string();
    static std::string* s_folder = nullptr;
    static std::mutex* const s_lock = new std::mutex();

    std::lock_guard<std::mutex> lock(*s_lock);
    if (s_folder) return *s_folder;

    wchar_t appData[MAX_PATH] = {};
    if (!::SHGetSpecialFolderPathW(nullptr, appData, CSIDL_APPDATA, TRUE)) return *s_empty;
    std::wstring folder = std::wstring(appData) + L"\\Quenta";
    if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        return *s_empty;
    s_folder = new std::string(WideToAnsi(folder + L"\\"));
    return *s_folder;
}

} // namespace fetchworks
