#include "gamedesk/key_config.h"

#include "common/com_init.h"
#include "common/core/cfg_parser.h"
#include "common/service_hosts.h"
#include "gamedesk/app_item.h"
#include "gamedesk/app_mgr.h"
#include "gamedesk/checked_download.h"
#include "gamedesk/gamedesk_settings.h"
#include "gamedesk/library_state.h"
#include "gamedesk/log_prefix.h"

#include <atlconv.h>

#include <mutex>

namespace gamedesk
{
namespace
{

constexpr wchar_t kKeyConfigFile[] = L"%s\\key_config.ini";
constexpr wchar_t kKeyConfigBackup[] = L"%s\\key_config_bak.ini";
constexpr const wchar_t* kSuffixes[] = {L"", L"_g", L"_b"};

bool FolderExists(const CStringW& path)
{
    const DWORD attributes = ::GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FileExists(const CStringW& path)
{
    return ::GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

// The tick count in the addresses only defeats caches.
int CacheBreaker()
{
    return static_cast<int>(::GetTickCount());
}

// The base address and the lock that makes one fetch of url_config.js at a
// time: item workers run at once.
struct BaseUrlCache
{
    std::mutex lock;
    CStringW value;
};

BaseUrlCache& BaseUrl()
{
    static BaseUrlCache cache;
    return cache;
}

} // namespace

void CAppItem::StartKeyConfigDownload(const CStringW& folder)
{
    if (folder.IsEmpty() || !FolderExists(folder))
    {
        // "The file does not exist.."
        ::OutputDebugStringW(L"\u6587\u4ef6\u4e0d\u5b58\u5728..");
        return;
    }
    CAppMgr* appMgr = g_pAppMgr.load();
    if (!appMgr) return;
    const std::wstring copy(folder.GetString(), static_cast<size_t>(folder.GetLength()));
    const HRESULT hr = appMgr->StartWorker([copy](hub::HubShared&) {
        const common::ScopedComInit com;
        CKeyConfig::KeyConfigThreadProc(copy);
    });
    if (FAILED(hr)) GAMEDESK_LOG_NO_ADDRESS(WARN, L"cannot start the key-mapping worker: " << hr);
}

void CKeyConfig::KeyConfigThreadProc(const std::wstring& folder)
{
    const CStringW dir(folder.c_str());
    if (!FolderExists(dir)) return;
    CStringW target, backup;
    target.Format(kKeyConfigFile, dir.GetString());
    backup.Format(kKeyConfigBackup, dir.GetString());
    if (DownLoadKeyCfgImp(target, dir) && !::CopyFileW(target, backup, FALSE))
        GAMEDESK_LOG_NO_ADDRESS(WARN, L"cannot copy " << common::LogSafe(target.GetString()) << L" to its backup: "
                                                      << ::GetLastError());
}

int CKeyConfig::DownLoadKeyCfgImp(const CStringW& target, const CStringW& folder)
{
    CStringW line;
    line.Format(L"DownLoadKeyCfgImp(%s,%s)\n", folder.GetString(), target.GetString());
    ::OutputDebugStringW(line);
    const CStringW base = GetKeyConfigBaseUrl();
    if (!FolderExists(folder) || base.IsEmpty()) return 0;

    CStringW name = folder;
    name.TrimRight(L'\\');
    const int slash = name.ReverseFind(L'\\');
    if (slash >= 0) name = name.Mid(slash + 1);

    for (const wchar_t* suffix : kSuffixes)
    {
        CStringW address;
        address.Format(L"%s%s%s.ini?&rd=%d", base.GetString(), name.GetString(), suffix, CacheBreaker());
        const CheckedDownload got = DownloadChecked(address, target, folder, KeyConfigLimitMs());
        line.Format(L"URLDownloadToFile(%s,%s)\n", address.GetString(), target.GetString());
        ::OutputDebugStringW(line);
        if (!got.stored)
            GAMEDESK_LOG_NO_ADDRESS(DEBUG, L"no key-mapping file at " << common::LogSafe(address.GetString())
                                                                      << L": HTTP " << got.httpStatus
                                                                      << (got.timedOut ? L", too slow" : L""));
        // A file that was already there counts too: the backup is refreshed from it.
        if (FileExists(target)) return 1;
    }
    return 0;
}

CStringW CKeyConfig::GetKeyConfigBaseUrl()
{
    BaseUrlCache& cache = BaseUrl();
    std::lock_guard<std::mutex> hold(cache.lock);
    if (!cache.value.IsEmpty()) return cache.value;

    wchar_t tempFolder[MAX_PATH] = {};
    wchar_t temp[MAX_PATH] = {};
    if (!::GetTempPathW(MAX_PATH, tempFolder) || !::GetTempFileNameW(tempFolder, L"ucf", 0, temp))
    {
        GAMEDESK_LOG_NO_ADDRESS(WARN, L"no temporary file for url_config.js: " << ::GetLastError());
        return CStringW();
    }
    CStringW address;
    address.Format(L"%s?&rd=%d", common::ServiceUrl(common::ServiceHost::Static, L"/url_config.js").GetString(),
                   CacheBreaker());
    const CheckedDownload got = DownloadChecked(address, temp, tempFolder, KeyConfigLimitMs());
    if (got.stored)
    {
        CCfgNode root;
        root.LoadFile(temp);
        const std::string text = CCfgNode::GetText(root.GetChildAt(0)->GetChild("key_config_url"));
        const CStringW value(CA2W(text.c_str(), CP_THREAD_ACP));
        // The address comes from a server: only a web address is one.
        if (IsWebAddress(std::wstring_view(value.GetString(), static_cast<size_t>(value.GetLength()))))
            cache.value = value;
        else
            GAMEDESK_LOG_NO_ADDRESS(WARN, L"url_config.js names no key-mapping address: \""
                                              << common::LogSafe(value.GetString()) << L"\"");
    }
    else
    {
        GAMEDESK_LOG_NO_ADDRESS(WARN, L"url_config.js was not downloaded: 0x"
                                          << std::hex << static_cast<unsigned long>(got.hr) << std::dec << L", HTTP "
                                          << got.httpStatus << (got.timedOut ? L", too slow" : L""));
    }
    ::DeleteFileW(temp);
    return cache.value;
}

} // namespace gamedesk
