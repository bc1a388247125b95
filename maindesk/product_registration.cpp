// The main hub's duties for the product as a whole: at every INIT it records
// where its host program lies and restores the URL protocol when it is missing;
// for the bundling edition it fetches the list of games to bring at the first
// run, counts the listed games whose information has been handled (message
// 0x41C) and ends the first run when all are in.
#include "maindesk/maindesk_core.h"

#include "common/com_init.h"
#include "common/file_io.h"
#include "common/handles.h"
#include "common/ini.h"
#include "common/process_wait.h"
#include "common/product_registry.h"
#include "common/sys_util.h"
#include "common/url_download.h"
#include "maindesk/info_mgr.h"
#include "maindesk/maindesk_settings.h"
#include "maindesk/shared/bundle_list.h"

#include <shlobj.h>

#include <atlconv.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

namespace
{
// A game id from the list becomes an INI value, a folder name and command-line
// text: nothing but a short number.
constexpr int kBundleIdMaxDigits = 32;

// Listed games handled in this process, over every hub.
std::atomic<size_t> g_bundleGamesHandled{0};

CStringW DigitsOrEmpty(const CStringW& id)
{
    if (id.GetLength() > kBundleIdMaxDigits) return CStringW();
    for (int i = 0; i < id.GetLength(); ++i)
        if (id[i] < L'0' || id[i] > L'9') return CStringW();
    return id;
}

// The game id of a script's address: its last element (after the last "/" or
// "\") without its last extension, at most 259 characters.
CStringW GameIdOfScript(const std::string& address)
{
    CStringW name(ATL::CA2W(address.c_str(), CP_ACP));
    const int separator = std::max(name.ReverseFind(L'/'), name.ReverseFind(L'\\'));
    name = name.Mid(separator + 1);
    const int dot = name.ReverseFind(L'.');
    if (dot >= 0) name.Truncate(dot);
    return name.Left(MAX_PATH - 1);
}

// One download of the list on a hub worker, which the hub's thread waits for
// within a bound. The worker downloads into a name of its own and renames it
// only while the hub's thread still waits, so a late answer is thrown away.
struct ListFetch
{
    std::mutex lock;
    bool abandoned = false;
    HRESULT result = E_PENDING;
    common::unique_handle done{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

void RunListFetch(ListFetch& fetch, const CStringW& url, const CStringW& folder, const CStringW& target, DWORD boundMs)
{
    common::ScopedComInit com;
    wchar_t temp[MAX_PATH] = {};
    HRESULT hr = ::GetTempFileNameW(folder, L"dzl", 0, temp) ? S_OK : HRESULT_FROM_WIN32(::GetLastError());
    if (SUCCEEDED(hr)) hr = common::DownloadUrlToFile(url, temp, boundMs);
    std::lock_guard<std::mutex> lock(fetch.lock);
    if (SUCCEEDED(hr) && fetch.abandoned) hr = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    if (SUCCEEDED(hr) && !::MoveFileExW(temp, target, MOVEFILE_REPLACE_EXISTING))
        hr = HRESULT_FROM_WIN32(::GetLastError());
    if (FAILED(hr) && temp[0]) ::DeleteFileW(temp);
    fetch.result = hr;
    ::SetEvent(fetch.done.get());
}
} // namespace

HRESULT SendEditionAppComplete(MaindeskShared& shared, std::string scriptAddress) noexcept
{
    return hub::SendToHub(shared, shared.editionAppsComplete, EditionAppComplete{std::move(scriptAddress)});
}

// 6. The web page plug-in and the import-to-phone configuration find the
// program by LastProPath; links of the URL protocol need its key. An existing
// protocol key is left as it is.
void CMaindeskCore::RegisterAtStart()
{
    if (m_hostPath.IsEmpty()) return;
    common::WriteLastProPath(m_hostPath);

    common::unique_hkey protocol;
    const LSTATUS status =
        ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, names::kUrlProtocolKey, 0,
                        KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE | names::kProductRegistryView, protocol.put());
    if (status == ERROR_FILE_NOT_FOUND)
        common::WriteUrlProtocol(m_hostPath);
    else if (status != ERROR_SUCCESS)
        LOG_WARN(L"cannot open the URL protocol's key, error " << status << L"; passed over");
}

// INIT's bundle list: downloaded on a worker while this thread waits at most
// GameListWaitMs() (handling only sent messages), then read here. The texts go
// to ZynLnk.ini checked: ids are numbers or empty, and no text adds a line.
bool CMaindeskCore::RefreshBundleList()
{
    const CStringW folder = HostRelative(L"..\\..\\AppData\\ZynLnk");
    if (folder.IsEmpty()) return false;
    const int made = ::SHCreateDirectoryExW(nullptr, folder, nullptr);
    if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS && made != ERROR_FILE_EXISTS)
        LOG_WARN(L"cannot make the bundle list's folder, error " << made);
    const CStringW list = folder + L"\\" + maindesk::kBundleListFile;
    const CStringW url = maindesk::BundleListUrl();
    const DWORD bound = maindesk::GameListWaitMs();

    auto fetch = std::make_shared<ListFetch>();
    HRESULT hr = fetch->done ? S_OK : HRESULT_FROM_WIN32(::GetLastError());
    if (SUCCEEDED(hr))
        hr = StartWorker([fetch, url, folder, list, bound](MaindeskShared&) {
            RunListFetch(*fetch, url, folder, list, bound);
        });
    if (SUCCEEDED(hr))
    {
        common::WaitLettingSendsThrough(fetch->done.get(), bound);
        std::lock_guard<std::mutex> lock(fetch->lock);
        if (::WaitForSingleObject(fetch->done.get(), 0) == WAIT_OBJECT_0)
        {
            hr = fetch->result;
        }
        else
        {
            fetch->abandoned = true;
            hr = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
        }
    }
    if (FAILED(hr))
    {
        OutputDebugPrintf(L"\u4e0b\u8f7dxml\u5931\u8d25![url = %s]\n", url.GetString());
        LOG_WARN(L"the bundle list was not fetched, error 0x" << std::hex << static_cast<unsigned long>(hr));
        return false;
    }

    maindesk::BundleList bundle;
    if (!maindesk::ReadBundleList(list, bundle))
    {
        LOG_WARN(L"the bundle list cannot be read, is not XML or has no resInfo");
        return false;
    }
    const CStringW ini = folder + L"\\" + maindesk::kBundleIniFile;
    std::vector<CStringW> ids;
    for (const CStringW& id : bundle.gameIds) ids.push_back(DigitsOrEmpty(id));
    maindesk::WriteBundleGames(ini, ids);
    if (bundle.icon)
    {
        common::WriteIniString(maindesk::kBundleSectionDeskIcon, maindesk::kBundleKeyIconName, bundle.icon->name, ini);
        common::WriteIniString(maindesk::kBundleSectionDeskIcon, maindesk::kBundleKeyIconUrl, bundle.icon->url, ini);
        common::WriteIniString(maindesk::kBundleSectionDeskIcon, maindesk::kBundleKeyIconId,
                               DigitsOrEmpty(bundle.icon->id), ini);
    }
    return true;
}

// 0x41C: a game information script was handled. During the first run a listed
// game counts (the same one twice as well); once as many as the list has are
// in, the first run ends. The UI hears of each game whose information is on disk.
void CMaindeskCore::OnEditionAppComplete(EditionAppComplete& item)
{
    if (!maindesk::IsBundlingFirstRun(Context())) return;
    const CStringW id = GameIdOfScript(item.scriptAddress);
    if (std::find(m_bundleGameIds.begin(), m_bundleGameIds.end(), id) != m_bundleGameIds.end() &&
        ++g_bundleGamesHandled >= m_bundleGameIds.size())
    {
        common::WriteIniString(names::kSectionFileDownload, names::kKeyIsFirstBindRun, L"0", m_configPath);
        common::WriteIniString(names::kSectionSetting, names::kKeyCreateDeskFailure, nullptr, m_configPath);
    }
    const CStringW info = maindesk::GetInfoMgr().InfoFile(id);
    if (!info.IsEmpty() && IsFileExist(info)) Fire(L"AppComplete", CComVariant(id), CComVariant(1));
}
