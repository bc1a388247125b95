#include "refreshdesk/update_core.h"

#include "common/elevated_launch.h"
#include "common/file_io.h"
#include "common/file_mgr.h"
#include "common/form_post.h"
#include "common/handles.h"
#include "common/ini.h"
#include "common/module_path.h"
#include "common/order_event.h"
#include "common/os_version.h"
#include "common/service_hosts.h"
#include "common/stat_report.h"
#include "common/sys_info.h"
#include "refreshdesk/refreshdesk_settings.h"

#include <tinyxml.h>

#include <string>

using refreshdesk::UpdateFileItem;

std::atomic<int> CUpdateCore::s_result{0};

namespace
{

// The peer "maindesk" of the update codes is the main hub's bus name.
const wchar_t* const kPeerMain = names::kPeerMainHub;

// Statistics event: the downloads were started.
constexpr wchar_t kStatDownloadStarted[] = L"2021";

// Whether a named mutex exists. SYNCHRONIZE is all it takes to open one, and a
// mutex made by a process at another integrity level may refuse even that: it
// exists all the same.
bool MutexExists(const ATL::CStringW& name)
{
    common::unique_handle mutex(::OpenMutexW(SYNCHRONIZE, FALSE, name.GetString()));
    return mutex || ::GetLastError() == ERROR_ACCESS_DENIED;
}

ATL::CStringW FolderOf(const ATL::CStringW& path)
{
    const int slash = path.ReverseFind(L'\\');
    return slash < 0 ? ATL::CStringW() : path.Left(slash + 1);
}

} // namespace

CUpdateCore::CUpdateCore()
    : m_processPrepared(refreshdesk::PrepareHubProcess()), m_ipc(names::kPeerUpdateHub)
{
}

CUpdateCore::~CUpdateCore() = default;

HRESULT CUpdateCore::FinalConstruct()
{
    // The window (titled at creation) and the command table.
    const HRESULT hr = HubObject::FinalConstruct();
#if defined(DESKSHELL_HUB_TEST_HOOKS)
    // Tests give the window a title of their own.
    const ATL::CStringW title = refreshdesk::UpdateHubTitle();
    if (title != kHubSettings.windowTitle) SetHubTitle(title);
#endif
    // The process's first Fetchworks call, on the UI thread: the engine's
    // window lives here, and the files are fetched one after another.
    CFileDownloadManager::SetMaxTaskLimit(1);
#if defined(DESKSHELL_HUB_TEST_HOOKS)
    // Tests name the download SDK's folder, as if it had been found.
    refreshdesk::UseTestSdkFolder();
#endif
    return hr;
}

void CUpdateCore::FinalRelease()
{
    ReleaseDownloads();
    HubObject::FinalRelease();
}

void CUpdateCore::Log(hub::LogLevel level, const std::wstring& text) noexcept
{
    hub::HubLog(kHubSettings, level, text);
}

// ---------------------------------------------------------------------------
// Commands

HRESULT CUpdateCore::Init(const VARIANT&, const VARIANT&, VARIANT*)
{
    InitPaths();
    ProbeVtx();
    if (CheckRunningPeers() != 0 &&
        WaitWhilePeersRun(names::kOrderMainHubReady, {refreshdesk::MainShellMutex(), refreshdesk::PlayerMutex()},
                          refreshdesk::PeerWaitMs()) != PeerWait::Signalled)
        Log(hub::LogLevel::Warn, L"INIT goes on without the main hub's start-up point");
    ReadSettings();

    if (!CheckVersion())
    {
        Quit();
        return S_OK;
    }
    if (!ParseUpdateItems())
    {
        SetUpdateResult(refreshdesk::kResultBadList);
        Quit();
        return E_FAIL;
    }
    ParseUpdateSetting();

    if (m_express == 1 && !QueueRuntimes())
    {
        SetUpdateResult(refreshdesk::kResultLowMemory);
        Quit();
        return S_OK;
    }

    m_totalCount = static_cast<int>(m_items.size());
    if (m_totalCount == 0)
    {
        SetUpdateResult(refreshdesk::kResultNothingToFetch);
        Quit();
        return S_OK;
    }
    if (common::ReadIniInt(m_configPath, names::kSectionSetting, names::kKeyShowUpdateWnd, 0) == 1)
    {
        FireEvent(L"Show");
        FireEvent(L"SetCount", CComVariant(m_totalCount));
    }
    NotifyUpdateReady();
    NotifyCount();
    AutoStartBundled();
    if (CheckRunningPeers() == 0) DownloadFile(hub::EmptyArg(), hub::EmptyArg(), nullptr);
    return S_OK;
}

HRESULT CUpdateCore::DownloadFile(const VARIANT&, const VARIANT&, VARIANT*)
{
    m_downloadStart = refreshdesk::Ticks();
    m_downloadsRunning = true;
    CStatMgrReport::GetInstance().AddStat(kStatDownloadStarted, m_version.GetString());
    StartDownloads();
    return S_OK;
}

// ---------------------------------------------------------------------------
// INIT's steps

void CUpdateCore::InitPaths()
{
    InitPathsFrom(refreshdesk::HostPath());
}

void CUpdateCore::InitPathsFrom(const ATL::CStringW& hostPath)
{
    m_exeDir = FolderOf(hostPath);
    const ATL::CStringW tempUpdate =
        common::CombinePath(hostPath, (ATL::CStringW(L"..\\..\\") + names::kTempUpdateFolder).GetString());
    ::wcsncpy(m_tempUpdateDir, tempUpdate.GetString(), MAX_PATH - 1);
    m_tempUpdateDir[MAX_PATH - 1] = L'\0';
    if (!tempUpdate.IsEmpty())
    {
        if (!common::CreateFolderPath(tempUpdate))
            Log(hub::LogLevel::Error, L"TempUpdate not created: " + std::wstring(tempUpdate.GetString()));
        const DWORD attributes = ::GetFileAttributesW(tempUpdate.GetString());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_HIDDEN))
            ::SetFileAttributesW(tempUpdate.GetString(), attributes | FILE_ATTRIBUTE_HIDDEN);
        m_listPath = tempUpdate + L"\\" + names::kUpdateFileListName;
    }
    m_configPath = m_exeDir.IsEmpty() ? ATL::CStringW() : m_exeDir + names::kConfigIniName;
}

void CUpdateCore::ProbeVtx()
{
    const ATL::CStringW vtx =
        common::ReadIniString(m_configPath, names::kSectionSetting, names::kKeyIsSupportVtx, L"0");
    if (vtx == L"1") return;
    const ATL::CStringW probe = GetModuleDir() + names::kVtprobeExe;
    // The probe writes its answer to the same key; a hung probe is left behind.
    if (!ExecuteAsAdmin(probe, L"", FALSE, TRUE, refreshdesk::VtprobeWaitMs()))
        Log(hub::LogLevel::Warn, L"the virtualisation probe did not start: " + std::wstring(probe.GetString()));
}

int CUpdateCore::CheckRunningPeers()
{
    if (MutexExists(refreshdesk::MainShellMutex())) m_runningPeer = 1;
    if (MutexExists(refreshdesk::PlayerMutex())) m_runningPeer = 2;
    return m_runningPeer;
}

CUpdateCore::PeerWait CUpdateCore::WaitWhilePeersRun(int point, std::initializer_list<ATL::CStringW> mutexes,
                                                     DWORD boundMs)
{
    const ULONGLONG start = ::GetTickCount64();
    for (;;)
    {
        const common::OrderWaitResult r = common::WaitOrderEventEx(point, refreshdesk::kPeerWaitSliceMs);
        if (r == common::OrderWaitResult::Signalled) return PeerWait::Signalled;
        if (r == common::OrderWaitResult::Failed)
        {
            Log(hub::LogLevel::Error, L"order event " + std::to_wstring(point) + L" cannot be waited for");
            return PeerWait::Failed;
        }
        bool running = false;
        for (const ATL::CStringW& mutex : mutexes) running = running || MutexExists(mutex);
        if (!running)
        {
            Log(hub::LogLevel::Info, L"order event " + std::to_wstring(point) + L" not set; its peer ended");
            return PeerWait::PeerEnded;
        }
        if (::GetTickCount64() - start >= boundMs)
        {
            Log(hub::LogLevel::Warn,
                L"order event " + std::to_wstring(point) + L" not set within " + std::to_wstring(boundMs) + L" ms");
            return PeerWait::TimedOut;
        }
    }
}

void CUpdateCore::ReadSettings()
{
    m_express = common::ReadIniInt(m_configPath, names::kSectionSelector, names::kKeyExpress, 0);
    m_supportVtx = common::ReadIniInt(m_configPath, names::kSectionSetting, names::kKeyIsSupportVtx, 0);
    m_channel = common::ReadIniString(m_configPath, names::kSectionSetting, names::kKeyChannel, L"null");
}

int CUpdateCore::CheckVersion()
{
    refreshdesk::CheckRequest request;
    request.version = common::ReadIniString(m_configPath, names::kSectionSetting, names::kKeyProVersion, L"null");
    request.mgrType = common::ReadIniString(m_configPath, names::kSectionSelector, names::kKeyMgrType, L"0");
    request.windows64 = Is64BitWindows();
    request.express = m_express;
    request.vtx = m_supportVtx;
    request.cpu = GetCpuName();
    request.channel = m_channel;
    request.customize = common::ReadIniString(m_configPath, names::kSectionSetting, names::kKeyCustomize, L"null");

    const std::string stored = IsFileExist(m_listPath) ? ReadFileToString(m_listPath) : std::string();
    common::FormPostLimits limits;
    limits.timeoutMs = refreshdesk::HttpTimeoutMs();
    limits.replyCapBytes = refreshdesk::ReplyCapBytes();
    // The target is built from escaped ASCII only.
    const std::string target = refreshdesk::BuildCheckTarget(request);
    common::FormPostResult post =
        common::PostForm(common::GetServiceEndpoint(common::ServiceHost::Update),
                         std::wstring(target.begin(), target.end()), refreshdesk::BuildCheckBody(stored), limits);
    // A failed exchange counts as an empty reply.
    if (!post.Succeeded()) Log(hub::LogLevel::Warn, L"update check: " + post.failure);
    const std::string reply = std::move(post.reply);

    const int refused = refreshdesk::ClassifyReply(reply);
    if (refused != 0)
    {
        SetUpdateResult(refused);
        return 0;
    }
    // Parsed in memory first: the stored list records the installed versions,
    // and a broken reply must not replace it.
    auto doc = std::make_unique<TiXmlDocument>();
    if (!refreshdesk::ParseUpdateList(reply, *doc))
    {
        Log(hub::LogLevel::Warn, L"update check: the reply is not well-formed XML");
        SetUpdateResult(refreshdesk::kResultBadList);
        return 0;
    }
    m_replyHasBom = refreshdesk::HasByteOrderMark(reply);
    if (refreshdesk::FindUpdateItems(*doc))
    {
        std::wstring failed;
        if (!common::ReplaceFileContents(m_listPath, reply, &failed))
            Log(hub::LogLevel::Error, L"update list not stored: " + failed);
    }
    m_reply = std::move(doc);
    return 1;
}

int CUpdateCore::ParseUpdateItems()
{
    const TiXmlElement* items = m_reply ? refreshdesk::FindUpdateItems(*m_reply) : nullptr;
    if (!items)
    {
        Log(hub::LogLevel::Warn, L"update check: the reply has no update/updateItems; the stored list is kept");
        return 0;
    }
    const ATL::CStringW root(m_tempUpdateDir);
    for (const TiXmlElement* item = items->FirstChildElement("item"); item; item = item->NextSiblingElement("item"))
    {
        UpdateFileItem record;
        std::wstring why;
        switch (refreshdesk::ReadUpdateItem(*item, root, record, why))
        {
        case refreshdesk::ItemVerdict::Fetch: m_items.push_back(record); break;
        case refreshdesk::ItemVerdict::UpToDate: break;
        case refreshdesk::ItemVerdict::Dropped:
            Log(hub::LogLevel::Warn, L"update item dropped: " + why);
            break;
        }
    }
    return 1;
}

void CUpdateCore::ParseUpdateSetting()
{
    TiXmlElement* element = m_reply ? refreshdesk::FindUpdateSetting(*m_reply) : nullptr;
    if (!element) return;
    const refreshdesk::UpdateSetting setting = refreshdesk::ReadUpdateSetting(*element);
    const int updateMode = refreshdesk::ListNumber(setting.updateMode);
    if (updateMode == 2)
    {
        // No update this time: nothing is fetched, sent or written.
        m_items.clear();
        return;
    }
    m_silent = updateMode == 1 ? 1 : 0;
    m_serverMgrType = refreshdesk::ListNumber(setting.mgrType);

    ApplyMainVersion(setting.mainVerUp, setting.customize, *element);

    const ATL::CStringW mgrType = refreshdesk::FromAnsi(setting.mgrType);
    if (m_express != 0)
    {
        WriteSetting(names::kSectionSelector, names::kKeyMgrType, mgrType);
        SendToMainAndPlayer(mgrType, IPC_SET_MGR_TYPE);
    }
    m_version = refreshdesk::FromAnsi(setting.version);
    WriteSetting(names::kSectionSetting, names::kKeyLevelToVersion, m_version);
    SendToMainAndPlayer(refreshdesk::FromAnsi(refreshdesk::DownloadPageFor(setting)), IPC_UPDATE_SET_URL);
    SendToMainAndPlayer(refreshdesk::FromAnsi(setting.updateMode), IPC_UPDATE_SET_SILENT);
    for (const std::string& line : setting.news) SendToMainAndPlayer(refreshdesk::FromUtf8(line), IPC_UPDATE_SET_NEWS);
    SaveList();
}

void CUpdateCore::ApplyMainVersion(const std::string& mainVerUp, const std::string& customize,
                                   TiXmlElement& updateSetting)
{
    if (refreshdesk::ListNumber(mainVerUp) != 1) return;
    // The installation moves to the main edition; the stored list carries the
    // new edition, so the next check sends it.
    if (customize == "DZ_MIRAB") WriteSetting(names::kSectionSetting, names::kKeyShowType, L"1");
    refreshdesk::SetChildText(updateSetting, "customize", "DZ_ORNA");
    WriteSetting(names::kSectionSetting, names::kKeyCustomize, names::kEditionMain);
}

void CUpdateCore::NotifyUpdateReady()
{
    if (MutexExists(refreshdesk::MainShellMutex()))
    {
        if (WaitWhilePeersRun(names::kOrderUpdateBridgeReady, {refreshdesk::MainShellMutex()},
                              refreshdesk::PeerWaitMs()) != PeerWait::Signalled)
            Log(hub::LogLevel::Warn, L"IPC_UPDATE_READY to the main hub without its bridge's point");
        Send(L"", kPeerMain, IPC_UPDATE_READY);
    }
    if (MutexExists(refreshdesk::PlayerMutex()))
    {
        if (WaitWhilePeersRun(names::kOrderUpdateBridgeReady, {refreshdesk::PlayerMutex()},
                              refreshdesk::PeerWaitMs()) != PeerWait::Signalled)
            Log(hub::LogLevel::Warn, L"IPC_UPDATE_READY to the player without the bridge's point");
        Send(L"", names::kPeerPlayer, IPC_UPDATE_READY);
    }
    Send(L"", names::kPeerRiduvedoz, IPC_UPDATE_READY);
}

void CUpdateCore::NotifyCount()
{
    ATL::CStringW text;
    text.Format(names::kUpdateNumberFormat, m_totalCount);
    SendToAll(text, IPC_SET_COUNT);
}

void CUpdateCore::AutoStartBundled()
{
    const ATL::CStringW customize =
        common::ReadIniString(m_configPath, names::kSectionSetting, names::kKeyCustomize, L"null");
    if (customize != names::kEditionPartnerGame) return;
    if (common::ReadIniInt(m_configPath, names::kSectionSelector, names::kKeyExpress, 0) != 1) return;
    HWND own = hub::FindHubWindow(refreshdesk::UpdateHubTitle());
    if (!own) return;
    m_autoStart = 1;
    ::PostMessageW(own, WM_UPDATER_BEGIN, 0, 0);
}

// ---------------------------------------------------------------------------
// Quitting and the main program's restart

void CUpdateCore::Quit()
{
    ATL::CStringW text;
    text.Format(names::kUpdateNumberFormat, UpdateResult());
    SendToAll(text, IPC_UPDATE_QUIT);
    if (!CStatMgrReport::GetInstance().WaitSendFinish())
        Log(hub::LogLevel::Warn, L"statistics still queued when quitting");
    FireEvent(L"Quit");
}

void CUpdateCore::RestartDeskshell()
{
    const ATL::CStringW title = refreshdesk::MainHubTitle();
    if (HWND main = hub::FindHubWindow(title))
    {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(main, &pid);
        common::unique_handle process(pid != ::GetCurrentProcessId() ? ::OpenProcess(SYNCHRONIZE, FALSE, pid)
                                                                     : nullptr);
        ::PostMessageW(main, WM_QUIT_FOR_UPDATE, 1, 0);
        // A second main shell only forwards to a first one that still runs,
        // so the restart goes ahead after the bound all the same.
        if (process && ::WaitForSingleObject(process.get(), refreshdesk::RestartWaitMs()) != WAIT_OBJECT_0)
            Log(hub::LogLevel::Warn, L"the main program did not end in time; restarting it all the same");
    }
    const ATL::CStringW shell = m_exeDir + names::kMainShellExe;
    if (!common::ShellStart(shell.GetString(), nullptr, IsVistaOrLater() ? L"runas" : nullptr, SW_SHOW, nullptr,
                            nullptr))
        Log(hub::LogLevel::Warn, L"the main shell did not start: " + std::wstring(shell.GetString()));
}

// ---------------------------------------------------------------------------
// Window messages

LRESULT CUpdateCore::OnActivateMainWnd(UINT, WPARAM, LPARAM, BOOL&)
{
    if (HWND main = hub::FindHubWindow(refreshdesk::MainHubTitle()))
    {
        DWORD_PTR answer = 0;
        if (!::SendMessageTimeoutW(main, WM_QUIT_FOR_UPDATE, 1, 0, SMTO_ABORTIFHUNG, refreshdesk::kActivateMainWaitMs,
                                   &answer))
            Log(hub::LogLevel::Warn, L"the main hub did not take WM_QUIT_FOR_UPDATE");
    }
    return 0;
}

LRESULT CUpdateCore::OnUpdaterQuit(UINT, WPARAM, LPARAM, BOOL&)
{
    Quit();
    return 0;
}

LRESULT CUpdateCore::OnUpdaterBegin(UINT, WPARAM, LPARAM, BOOL&)
{
    OnBeginUpdate();
    return 0;
}

void CUpdateCore::OnBeginUpdate()
{
    if (common::ReadIniInt(m_configPath, names::kSectionSetting, names::kKeyShowUpdateWnd, 0) == 1)
        FireEvent(L"UpdateClick");
    else
        DownloadFile(hub::EmptyArg(), hub::EmptyArg(), nullptr);
}

LRESULT CUpdateCore::OnUpdateApplied(UINT, WPARAM, LPARAM, BOOL&)
{
    return FinishUpdate();
}

LRESULT CUpdateCore::OnUpdaterPause(UINT, WPARAM, LPARAM, BOOL&)
{
    OnPauseDownloads();
    return 0;
}

LRESULT CUpdateCore::OnUpdaterContinue(UINT, WPARAM, LPARAM, BOOL&)
{
    OnContinueDownloads();
    return 0;
}

// ---------------------------------------------------------------------------
// Helpers

void CUpdateCore::Send(const ATL::CStringW& text, const wchar_t* peer, int code)
{
    switch (m_ipc.SendText(text, peer, code))
    {
    case IpcSendResult::Delivered:
    case IpcSendResult::NotPosted: // a peer that does not run is skipped
    case IpcSendResult::Stored: return;
    case IpcSendResult::Refused:
        Log(hub::LogLevel::Warn, L"bus code " + std::to_wstring(code) + L" to " + peer + L" not sent: its text of " +
                                     std::to_wstring(text.GetLength()) + L" characters does not fit");
        return;
    case IpcSendResult::TimedOut:
        Log(hub::LogLevel::Warn, L"bus code " + std::to_wstring(code) + L" to " + peer + L" was not taken in time");
        return;
    case IpcSendResult::NotJoined:
        Log(hub::LogLevel::Error, L"bus code " + std::to_wstring(code) + L" not sent: the hub is not on the bus");
        return;
    }
}

void CUpdateCore::SendToMainAndPlayer(const ATL::CStringW& text, int code)
{
    Send(text, kPeerMain, code);
    Send(text, names::kPeerPlayer, code);
}

void CUpdateCore::SendToAll(const ATL::CStringW& text, int code)
{
    SendToMainAndPlayer(text, code);
    Send(text, names::kPeerRiduvedoz, code);
}

void CUpdateCore::WriteSetting(const wchar_t* section, const wchar_t* key, const ATL::CStringW& value)
{
    // The values come from the update service: a line break writes nothing.
    if (!common::WriteIniString(section, key, value, m_configPath))
        Log(hub::LogLevel::Warn, std::wstring(L"setting not written: [") + section + L"] " + key);
}

void CUpdateCore::SaveList()
{
    if (!m_reply) return;
    std::wstring why;
    if (!common::ReplaceFileContents(m_listPath, refreshdesk::SerializeUpdateList(*m_reply, m_replyHasBom), &why))
        Log(hub::LogLevel::Error, L"update list not saved: " + why);
}
