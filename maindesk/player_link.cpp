#include "maindesk/player_link.h"

#include <json/reader.h>
#include <json/writer.h>

#include <cstring>
#include <memory>
#include <utility>

#include "common/sys_util.h"

namespace
{
// The player's commands this peer answers.
constexpr char kCmdInstallGame[] = "InstallGame";
constexpr char kCmdStartGame[] = "StartGame";
constexpr char kCmdInitReady[] = "InitReady";
constexpr char kCmdCheckEvn[] = "CheckEvn";
// The hub's messages to the player.
constexpr char kCmdLoadGameToBox[] = "LoadGameToBox";
constexpr char kCmdLoadGameToVm[] = "LoadGameToVm";
constexpr char kCmdStartedGame[] = "StartedGame";
constexpr char kMemberCmd[] = "cmd";
constexpr char kMemberPackage[] = "pkg_name";
constexpr char kMemberStatus[] = "status";

// Texts to the player are in the thread's ANSI code page.
std::string ToThreadAnsi(const CStringW& text)
{
    if (text.IsEmpty()) return std::string();
    const int n = ::WideCharToMultiByte(CP_THREAD_ACP, 0, text.GetString(), text.GetLength(), nullptr, 0, nullptr,
                                        nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_THREAD_ACP, 0, text.GetString(), text.GetLength(), &out[0], n, nullptr, nullptr);
    return out;
}

// Texts from the player are UTF-8.
std::wstring FromUtf8(const std::string& text)
{
    if (text.empty()) return std::wstring();
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
    return out;
}

// For log lines only.
std::wstring Printable(const std::string& text)
{
    return common::LogSafe(std::wstring(text.begin(), text.end()));
}

// Compact JSON, members in name order, followed by one line feed; bytes of
// the ANSI code page pass unchanged.
std::string WriteMessage(const Json::Value& message)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, message) + "\n";
}
} // namespace

CZynStatus& CZynStatus::Instance()
{
    // Never deleted: Peerlink may call the sink until the process ends.
    static CZynStatus* const link = new CZynStatus();
    return *link;
}

int CZynStatus::Init(std::shared_ptr<MaindeskShared> hub, LONG ownId, LONG targetId)
{
    LOG_INFO(L"Init: ProductID:" << ownId << L",TargetID:" << targetId);
    {
        std::lock_guard<std::mutex> state(m_stateLock);
        m_hub = std::move(hub);
        m_ownId = ownId;
        m_targetId = targetId;
        m_handlers.clear();
        m_handlers[kCmdInstallGame] = &CZynStatus::OnRemoteInstallGame;
        m_handlers[kCmdStartGame] = &CZynStatus::OnRemoteStartGame;
        m_handlers[kCmdInitReady] = &CZynStatus::OnRemoteInitReady;
        m_handlers[kCmdCheckEvn] = &CZynStatus::OnRemoteCheckEvn;
    }
    // A message that arrives while the peer is being made waits for it.
    std::lock_guard<std::mutex> send(m_sendLock);
    if (CreateIPCPeer(ownId, std::vector<LONG>{targetId}) == 0) return 0;
    // The peer delivers to this object until the process ends, so the module
    // that holds it stays loaded.
    HMODULE self = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                         reinterpret_cast<LPCWSTR>(&CZynStatus::Instance), &self);
    return 1;
}

void CZynStatus::Detach(const MaindeskShared* hub)
{
    std::lock_guard<std::mutex> state(m_stateLock);
    if (m_hub.get() == hub) m_hub.reset();
}

HRESULT CZynStatus::SendJsonData(const char* command, Json::Value message)
{
    message[kMemberCmd] = command;
    const std::string text = WriteMessage(message);
    LOG_DEBUG(L"SendJsData:" << Printable(text));
    LONG target = 0;
    {
        std::lock_guard<std::mutex> state(m_stateLock);
        target = m_targetId;
    }
    std::lock_guard<std::mutex> send(m_sendLock);
    if (!m_peer.Connected()) return E_UNEXPECTED;
    // The terminating zero byte is part of the message.
    return m_peer.Send(target, text.c_str(), static_cast<LONG>(text.size() + 1), 0);
}

HRESULT CZynStatus::SendPackageStatus(const char* command, const CStringW& package, const CStringW& status)
{
    ::OutputDebugPrintf(L"CZynStatus %hs pkg_name:%s status:%s\n", command, package.GetString(), status.GetString());
    LOG_DEBUG(command << L" pkg_name:" << common::LogSafe(package.GetString())
                      << L" status:" << common::LogSafe(status.GetString()));
    Json::Value message(Json::objectValue);
    message[kMemberPackage] = ToThreadAnsi(package);
    message[kMemberStatus] = ToThreadAnsi(status);
    return SendJsonData(command, std::move(message));
}

HRESULT CZynStatus::OnLoadGameToBox(const CStringW& package, const CStringW& status)
{
    return SendPackageStatus(kCmdLoadGameToBox, package, status);
}

HRESULT CZynStatus::OnLoadGameToVm(const CStringW& package, const CStringW& status)
{
    return SendPackageStatus(kCmdLoadGameToVm, package, status);
}

HRESULT CZynStatus::OnStartedGame(const CStringW& package, const CStringW& status)
{
    return SendPackageStatus(kCmdStartedGame, package, status);
}

HRESULT CZynStatus::OnCheckEvn(const CStringW& status)
{
    return SendStatus(kCmdCheckEvn, status, &CZynStatus::m_lastCheckEvn);
}

HRESULT CZynStatus::OnInitReady(const CStringW& status)
{
    return SendStatus(kCmdInitReady, status, &CZynStatus::m_lastInitReady);
}

// The status is kept, also when empty, for the player's question.
HRESULT CZynStatus::SendStatus(const char* command, const CStringW& status, std::string CZynStatus::*lastStatus)
{
    ::OutputDebugPrintf(L"CZynStatus %hs status:%s\n", command, status.GetString());
    LOG_DEBUG(command << L" status:" << common::LogSafe(status.GetString()));
    const std::string text = ToThreadAnsi(status);
    {
        std::lock_guard<std::mutex> state(m_stateLock);
        this->*lastStatus = text;
    }
    Json::Value message(Json::objectValue);
    message[kMemberStatus] = text;
    return SendJsonData(command, std::move(message));
}

// Peers other than the player are not listened to; the buffer is read only as
// far as its size, up to its first zero byte.
HRESULT CZynStatus::OnPeerData(LONG sender, const char* data, LONG size)
{
    Handler handler = nullptr;
    {
        std::lock_guard<std::mutex> state(m_stateLock);
        if (sender != m_targetId)
        {
            LOG_DEBUG(L"message from peer " << sender << L" dropped");
            return 0;
        }
    }
    if (!data || size <= 0) return 0;
    const std::string text(data, ::strnlen(data, static_cast<size_t>(size)));
    Json::Value parsed;
    Json::CharReaderBuilder builder; // comments allowed
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &parsed, &errors)) return 0;
    const Json::Value& message = parsed;
    if (!message.isObject() || !message[kMemberCmd].isString()) return 0;
    {
        std::lock_guard<std::mutex> state(m_stateLock);
        const auto found = m_handlers.find(message[kMemberCmd].asString());
        if (found == m_handlers.end()) return 0;
        handler = found->second;
    }
    (this->*handler)(message);
    return 0;
}

void CZynStatus::ReportGame(const wchar_t* debugFormat, hub::HubMailbox<PlayerGameReport> MaindeskShared::*mailbox,
                            const Json::Value& message)
{
    const Json::Value& package = message[kMemberPackage];
    if (!package.isString()) return;
    std::wstring name = FromUtf8(package.asString());
    ::OutputDebugPrintf(debugFormat, name.c_str());
    std::shared_ptr<MaindeskShared> hub;
    {
        std::lock_guard<std::mutex> state(m_stateLock);
        hub = m_hub;
    }
    // Synchronous, so the event has fired when the delivery thread goes on.
    if (hub) hub::SendToHub(*hub, (*hub).*mailbox, PlayerGameReport{std::move(name)});
}

void CZynStatus::OnRemoteInstallGame(const Json::Value& message)
{
    ReportGame(L"OnRemote_InstallGame:Cmd:pkg_name:%s\n", &MaindeskShared::installedGames, message);
}

void CZynStatus::OnRemoteStartGame(const Json::Value& message)
{
    ReportGame(L"OnRemote_StartGame:Cmd:pkg_name:%s\n", &MaindeskShared::startedGames, message);
}

void CZynStatus::AnswerStatus(const char* command, std::string CZynStatus::*lastStatus)
{
    std::string status;
    {
        std::lock_guard<std::mutex> state(m_stateLock);
        status = this->*lastStatus;
    }
    if (status.empty()) return;
    ::OutputDebugPrintf(L"CZynStatus answers %hs\n", command);
    Json::Value answer(Json::objectValue);
    answer[kMemberStatus] = status;
    SendJsonData(command, std::move(answer));
}

void CZynStatus::OnRemoteInitReady(const Json::Value&)
{
    AnswerStatus(kCmdInitReady, &CZynStatus::m_lastInitReady);
}

void CZynStatus::OnRemoteCheckEvn(const Json::Value&)
{
    AnswerStatus(kCmdCheckEvn, &CZynStatus::m_lastCheckEvn);
}
