#include "guestdesk/blue_vm.h"

#include "common/bst_runtime.h"
#include "common/ini.h"
#include "common/module_thread.h"
#include "common/shared_names.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

using guestdesk::BlueVmOptions;
using tesk::sim_class::typecrate;
namespace record = guestdesk::record;
namespace status = guestdesk::status;

namespace
{

// Keys of the engine's own records.
constexpr char kOnlyInstall[] = "onlyInstall"; // "1": install, do not start
constexpr char kImportType[] = "importType";   // "x86", else the APK installs as "arm"
constexpr char kBuffer[] = "Buffer";           // the received bytes' address (VT_I8)
constexpr char kBufferSize[] = "BufferSize";
constexpr char kSenderId[] = "SenderID";
constexpr char kOffset[] = "Offet";
constexpr char kTargetId[] = "TargetID";
constexpr char kResult[] = "Reture";
constexpr char kReceiveData[] = "OnReceiveData";
constexpr char kSendFailed[] = "OnSendFailed";
constexpr int kKindSendFailed = 0;
constexpr int kKindReceiveData = 1;

// The player's commands, after the quoted program.
constexpr wchar_t kHideMode[] = L"Android hidemode";
constexpr wchar_t kInstall[] = L"Android install";
constexpr wchar_t kRunApp[] = L"Android runapp";
constexpr wchar_t kUninstall[] = L"Android uninstall";

// An app list larger than this is not read.
constexpr LONGLONG kAppListLimit = 64LL * 1024 * 1024;

common::unique_handle NewEvent()
{
    return common::unique_handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

ATL::CStringW Text(typecrate& data, const char* key)
{
    ATL::CStringW text;
    data.GetMapItem(key).GetText(text);
    return text;
}

std::wstring Quoted(const ATL::CStringW& text)
{
    return L"\"" + std::wstring(text.GetString(), text.GetLength()) + L"\"";
}

// What may stand between quotes on the player's command line: a package
// [A-Za-z0-9._]+, an activity [A-Za-z0-9._$]*, a path without quotes and
// control characters.
bool IsNameCharacter(wchar_t c, bool dollar)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'.' ||
           c == L'_' || (dollar && c == L'$');
}

bool IsPackageName(const ATL::CStringW& text)
{
    for (int i = 0; i < text.GetLength(); ++i)
        if (!IsNameCharacter(text[i], false)) return false;
    return !text.IsEmpty();
}

bool IsActivityName(const ATL::CStringW& text)
{
    for (int i = 0; i < text.GetLength(); ++i)
        if (!IsNameCharacter(text[i], true)) return false;
    return true;
}

bool IsQuotablePath(const ATL::CStringW& text)
{
    for (int i = 0; i < text.GetLength(); ++i)
        if (text[i] == L'"' || text[i] < 0x20 || text[i] == 0x7F) return false;
    return true;
}

bool IsUsableFolder(const ATL::CStringW& folder)
{
    return common::IsAbsolutePath(std::wstring_view(folder.GetString(), folder.GetLength())) && IsQuotablePath(folder);
}

// The text in the thread's ANSI code page, as the runtime writes its list.
std::string Ansi(const ATL::CStringW& text)
{
    if (text.IsEmpty()) return std::string();
    const int n = ::WideCharToMultiByte(CP_ACP, 0, text.GetString(), text.GetLength(), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_ACP, 0, text.GetString(), text.GetLength(), &bytes[0], n, nullptr, nullptr);
    return bytes;
}

} // namespace

// --- CIPCDataRecv ---------------------------------------------------------------

CIPCDataRecv::CIPCDataRecv()
{
    m_mapCmd[names::kBstStatusCommand] = &CIPCDataRecv::OnVmStatus;
}

CIPCDataRecv::~CIPCDataRecv()
{
    m_peer.Disconnect();
}

int CIPCDataRecv::Connect(LONG ownId, const std::vector<LONG>& targetIds, const ATL::CStringW& library)
{
    {
        std::lock_guard<std::mutex> lock(m_sendersLock);
        m_senders = targetIds;
    }
    return CreateIPCPeer(ownId, targetIds, library);
}

HRESULT CIPCDataRecv::OnPeerData(LONG sender, const char* data, LONG size)
{
    try
    {
        bool known = false;
        {
            std::lock_guard<std::mutex> lock(m_sendersLock);
            for (LONG id : m_senders) known = known || id == sender;
        }
        if (!known)
        {
            LOG_DEBUG(L"a record from peer " << sender << L" is dropped");
            return 0;
        }
        typecrate message;
        // The address travels whole: it is 64 bits wide in a 64-bit process.
        message.GetMapItem(kBuffer).PutValue(CComVariant(static_cast<LONGLONG>(reinterpret_cast<INT_PTR>(data))));
        message.GetMapItem(kBufferSize).PutValue(CComVariant(static_cast<ULONG>(size)));
        message.GetMapItem(kSenderId).PutValue(CComVariant(static_cast<ULONG>(sender)));
        return OnIPCEvent(kKindReceiveData, kReceiveData, message);
    }
    catch (...)
    {
        return E_FAIL;
    }
}

STDMETHODIMP CIPCDataRecv::OnSendFailed(LONG offset, LONG target, LONG result)
{
    try
    {
        typecrate message;
        message.GetMapItem(kOffset).PutValue(CComVariant(static_cast<ULONG>(offset)));
        message.GetMapItem(kTargetId).PutValue(CComVariant(static_cast<ULONG>(target)));
        message.GetMapItem(kResult).PutValue(CComVariant(static_cast<LONG>(result)));
        OnIPCEvent(kKindSendFailed, kSendFailed, message);
    }
    catch (...)
    {
    }
    return 0;
}

HRESULT CIPCDataRecv::OnIPCEvent(int, const char* name, typecrate& data)
{
    std::fputs("------------------------OnIPCEvent\n", stdout);
    if (!name || std::strcmp(name, kReceiveData) != 0) return 0;
    const int64_t address = data.GetMapItem(kBuffer).GetInt64();
    const int64_t size = static_cast<int64_t>(static_cast<uint32_t>(data.GetMapItem(kBufferSize).GetInt64()));
    if (address == 0 || size == 0) return E_FAIL;
    return Dispatch(reinterpret_cast<const char*>(static_cast<INT_PTR>(address)), size);
}

HRESULT CIPCDataRecv::Dispatch(const char* data, int64_t size)
{
    typecrate record;
    if (record.IsEmpty() || !record.SetFormat(TYPECRATE_FORMAT_BEN)) return E_FAIL;
    uint32_t used = static_cast<uint32_t>(size);
    if (record.Decode(data, used) != 0)
    {
        LOG_DEBUG(L"a record that does not decode (" << size << L" bytes)");
        return E_FAIL;
    }
    const int32_t command = record.GetMapItem(names::kBstRecordCommand).GetInt();
    std::string text;
    if (record.EncodeToString(text)) std::printf("\ncmd detail=\n%s\n", text.c_str());
    const auto found = m_mapCmd.find(command);
    if (found != m_mapCmd.end()) (this->*found->second)(record);
    return 0;
}

int CIPCDataRecv::OnVmStatus(typecrate&)
{
    return 1;
}

// --- CBlueVm ---------------------------------------------------------------------

CBlueVm::CBlueVm() : CBlueVm(BlueVmOptions())
{
}

CBlueVm::CBlueVm(BlueVmOptions options)
    : m_options(std::move(options)), m_hInstallDone(NewEvent()), m_hHandleAndroidReady(NewEvent()),
      m_hQuit(NewEvent())
{
    // Connected from construction on, before Init: the player may report first.
    Connect(names::kPeerIdGuestHub, std::vector<LONG>(std::begin(names::kBstPeerTargets), std::end(names::kBstPeerTargets)),
            m_options.peerlinkPath);
}

CBlueVm::~CBlueVm()
{
    // Only tests get here: no more records, then every wait ends on m_hQuit.
    m_peer.Disconnect();
    ::SetEvent(m_hQuit.get());
    std::vector<HANDLE> threads;
    {
        std::lock_guard<std::mutex> lock(m_threadLock);
        if (m_playgameHandle) threads.push_back(m_playgameHandle.get());
        for (const common::unique_handle& thread : m_initThreads) threads.push_back(thread.get());
    }
    for (HANDLE thread : threads) ::WaitForSingleObject(thread, INFINITE);
}

// --- Init ------------------------------------------------------------------------------

int CBlueVm::Init()
{
    ATL::CStringW userDataDir, installDir;
    if (m_options.readFolders)
        m_options.readFolders(userDataDir, installDir);
    else
        common::ReadBstRuntimeFolders(userDataDir, installDir);
    {
        std::lock_guard<std::mutex> lock(m_folderLock);
        m_strUserDataDir = userDataDir;
        m_strInstallDir = installDir;
    }
    LOG_INFO(L"UserDataDir: " << common::LogSafe(userDataDir.GetString()));
    LOG_INFO(L"installDir: " << common::LogSafe(installDir.GetString()));

    std::lock_guard<std::mutex> lock(m_threadLock);
    // Threads that have ended go; a running play thread keeps its handle.
    for (auto it = m_initThreads.begin(); it != m_initThreads.end();)
        it = ::WaitForSingleObject(it->get(), 0) == WAIT_OBJECT_0 ? m_initThreads.erase(it) : it + 1;
    common::unique_handle thread = common::StartModuleThread([this]() -> DWORD {
        InitThread();
        return 0;
    });
    if (thread)
        m_initThreads.push_back(std::move(thread));
    else
        LOG_ERROR(L"cannot start the Init thread, error " << ::GetLastError());
    return 1;
}

void CBlueVm::InitThread()
{
    LOG_INFO(L"startvm begin.");
    std::wstring commandLine;
    const bool started = StartPlayer(kHideMode, SW_HIDE, commandLine);
    LOG_INFO(common::LogSafe(commandLine));
    if (started)
        LOG_INFO(L"startvm end.");
    else
        LOG_ERROR(L"startvm failed.");
}

// --- Play --------------------------------------------------------------------------------

int CBlueVm::installapk(typecrate& data)
{
    data.GetMapItem(kOnlyInstall).SetText(L"1");
    playgame(data);
    return 1;
}

int CBlueVm::playgame(typecrate& data)
{
    std::lock_guard<std::mutex> lock(m_threadLock);
    if (m_playgameHandle && ::WaitForSingleObject(m_playgameHandle.get(), 0) == WAIT_OBJECT_0)
        m_playgameHandle.reset();
    if (m_playgameHandle)
    {
        LOG_WARN(L"m_playgameHandle thread not end!!!");
        return 0;
    }
    m_gameData.Set(data);
    m_playgameHandle = common::StartModuleThread([this]() -> DWORD { return PlayGameThread(); });
    if (!m_playgameHandle) LOG_ERROR(L"cannot start the play thread, error " << ::GetLastError());
    return 0;
}

DWORD CBlueVm::PlayGameThread()
{
    LOG_INFO(L"playgameThread begin...");
    typecrate game = m_gameData.Copy();
    LOG_INFO(L"playgameThread Wait Android Ready");
    if (WaitFor(m_hHandleAndroidReady.get(), m_options.androidReadyWaitMs) != WaitEnd::Signalled)
    {
        LOG_ERROR(L"Wait m_hHandleAndroidReady failed!");
        return 2;
    }
    LOG_INFO(L"playgameThread Wait Android Ready End! ");
    ::ResetEvent(m_hInstallDone.get());
    m_nInstallResult.store(0);
    if (_installapk(game) == 1 && Text(game, kOnlyInstall) != L"1") startapk(game);
    LOG_INFO(L"playgameThread end.");
    return 0;
}

int CBlueVm::_installapk(typecrate& data)
{
    const ATL::CStringW package = Text(data, record::kPkgName);
    const ATL::CStringW force = Text(data, record::kForceInstall);
    LOG_INFO(L"bForceInstall:" << common::LogSafe(force.GetString()));
    if (checkapkInstalled(data) && force != L"1")
    {
        LOG_INFO(L"apk installed already.");
        data.GetMapItem(record::kStatusKey).SetTextA(status::kApkInstallSuccess);
        if (IVmCallBack* callback = m_pCallBack.load()) callback->updateVm(data);
        return 1;
    }
    LOG_INFO(L"installapk begin.");
    const ATL::CStringW importType = Text(data, kImportType);
    const ATL::CStringW apkPath = Text(data, record::kApkPathName);
    if (IVmCallBack* callback = m_pCallBack.load()) callback->updateDataPackage(data);

    if (!IsQuotablePath(apkPath))
    {
        LOG_ERROR(L"the APK path cannot stand on the player's command line");
        LOG_ERROR(L"install apk failed");
        return 0;
    }
    const std::wstring arguments = std::wstring(kInstall) + L" " + Quoted(apkPath) + L" " +
                                   Quoted(importType == L"x86" ? L"x86" : L"arm") + L" " + Quoted(L"hidemode");
    std::wstring commandLine;
    const bool started = StartPlayer(arguments, SW_SHOW, commandLine);
    LOG_INFO(L"install apk, cmd = [" << common::LogSafe(commandLine) << L"]");
    if (!started)
    {
        LOG_ERROR(L"install apk failed");
        return 0;
    }
    const bool installed =
        WaitFor(m_hInstallDone.get(), m_options.installWaitMs) == WaitEnd::Signalled && m_nInstallResult.load() != 0;
    if (!installed) LOG_ERROR(L"Installed apk failed. pkg_name:" << common::LogSafe(package.GetString()));
    LOG_INFO(L"install apk end.");
    return installed ? 1 : 0;
}

int CBlueVm::startapk(typecrate& data)
{
    const ATL::CStringW package = Text(data, record::kPkgName);
    const ATL::CStringW activity = Text(data, record::kActivityName);
    std::wstring commandLine;
    if (!IsPackageName(package) || !IsActivityName(activity))
    {
        LOG_ERROR(L"the package or activity cannot stand on the player's command line: "
                  << common::LogSafe(package.GetString()) << L" " << common::LogSafe(activity.GetString()));
    }
    else if (StartPlayer(std::wstring(kRunApp) + L" " + Quoted(package) + L" " + Quoted(activity), SW_HIDE,
                         commandLine))
    {
        LOG_INFO(common::LogSafe(commandLine));
        return 1;
    }
    LOG_ERROR(L"startapk failed.");
    return 0;
}

int CBlueVm::uninstallapk(typecrate& data)
{
    const ATL::CStringW package = Text(data, record::kPkgName);
    std::wstring commandLine;
    if (!IsPackageName(package))
    {
        LOG_ERROR(L"the package cannot stand on the player's command line: " << common::LogSafe(package.GetString()));
    }
    else if (StartPlayer(std::wstring(kUninstall) + L" " + Quoted(package) + L" silent", SW_HIDE, commandLine))
    {
        LOG_INFO(common::LogSafe(commandLine));
        return 1;
    }
    LOG_ERROR(L"uninstallapk failed.");
    return 0;
}

int CBlueVm::checkapkInstalled(typecrate& data)
{
    const ATL::CStringW package = Text(data, record::kPkgName);
    ATL::CStringW userDataDir, installDir;
    Folders(userDataDir, installDir);
    const ATL::CStringW path = common::BstAppListPath(userDataDir);
    int installed = 0;
    if (path.IsEmpty())
    {
        LOG_ERROR(L"no usable UserDataDir: the app list is not looked for");
    }
    else if (!package.IsEmpty() && ::GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES)
    {
        // The runtime may hold it open for writing.
        common::unique_hfile file(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        LARGE_INTEGER size = {};
        if (!file || !::GetFileSizeEx(file.get(), &size))
        {
            LOG_ERROR(L"ReadFile error hFile, packageName: " << common::LogSafe(package.GetString()));
        }
        else
        {
            std::string bytes(static_cast<size_t>(size.QuadPart < kAppListLimit ? size.QuadPart : 0), '\0');
            DWORD read = 0;
            if (size.QuadPart >= kAppListLimit ||
                (!bytes.empty() &&
                 (!::ReadFile(file.get(), &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr) ||
                  read != bytes.size())))
                LOG_ERROR(L"ReadFile error, packageName: " << common::LogSafe(package.GetString()));
            else
                // Quoted, so that a name is never found inside a longer one.
                installed = bytes.find("\"" + Ansi(package) + "\"") != std::string::npos ? 1 : 0;
        }
    }
    LOG_INFO(L"check installed end: " << common::LogSafe(package.GetString()) << L" " << installed);
    return installed;
}

// --- Status records --------------------------------------------------------------

int CBlueVm::OnVmStatus(typecrate& data)
{
    std::string word;
    data.GetMapItem(record::kStatusKey).GetBuffer(word);
    if (word == status::kApkInstallSuccess)
    {
        m_nInstallResult.store(1);
        ::SetEvent(m_hInstallDone.get());
    }
    else if (word == status::kApkInstallFailed)
    {
        m_nInstallResult.store(0);
        ::SetEvent(m_hInstallDone.get());
    }
    else if (word == status::kVmAndroidReady)
    {
        ::SetEvent(m_hHandleAndroidReady.get());
    }
    if (IVmCallBack* callback = m_pCallBack.load()) callback->updateVm(data);
    return 1;
}

// --- Helpers -------------------------------------------------------------------------

bool CBlueVm::StartPlayer(const std::wstring& arguments, WORD show, std::wstring& commandLine)
{
    ATL::CStringW userDataDir, installDir;
    Folders(userDataDir, installDir);
    commandLine.clear();
    if (!IsUsableFolder(installDir))
    {
        LOG_ERROR(L"no usable InstallDir: the player is not started");
        return false;
    }
    const ATL::CStringW program = installDir + names::kBstPlayerExe;
    commandLine = Quoted(program) + L" " + arguments;
    std::wstring buffer = commandLine; // CreateProcessW may write into it
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = show;
    PROCESS_INFORMATION process = {};
    if (!::CreateProcessW(program, &buffer[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    {
        LOG_ERROR(L"CreateProcessW failed, error " << ::GetLastError());
        return false;
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return true;
}

CBlueVm::WaitEnd CBlueVm::WaitFor(HANDLE event, DWORD timeoutMs) const
{
    const HANDLE handles[] = {event, m_hQuit.get()};
    switch (::WaitForMultipleObjects(2, handles, FALSE, timeoutMs))
    {
    case WAIT_OBJECT_0: return WaitEnd::Signalled;
    case WAIT_TIMEOUT: return WaitEnd::TimedOut;
    default: return WaitEnd::Stopped;
    }
}

void CBlueVm::Folders(ATL::CStringW& userDataDir, ATL::CStringW& installDir) const
{
    std::lock_guard<std::mutex> lock(m_folderLock);
    userDataDir = m_strUserDataDir;
    installDir = m_strInstallDir;
}

// --- Tests -----------------------------------------------------------------------------

common::unique_handle CBlueVm::PlayThreadForTest() const
{
    std::lock_guard<std::mutex> lock(m_threadLock);
    HANDLE copy = nullptr;
    if (m_playgameHandle)
        ::DuplicateHandle(::GetCurrentProcess(), m_playgameHandle.get(), ::GetCurrentProcess(), &copy, 0, FALSE,
                          DUPLICATE_SAME_ACCESS);
    return common::unique_handle(copy);
}

bool CBlueVm::WaitInitThreadsForTest(DWORD ms) const
{
    std::vector<HANDLE> threads;
    {
        std::lock_guard<std::mutex> lock(m_threadLock);
        for (const common::unique_handle& thread : m_initThreads) threads.push_back(thread.get());
    }
    for (HANDLE thread : threads)
        if (::WaitForSingleObject(thread, ms) != WAIT_OBJECT_0) return false;
    return true;
}
