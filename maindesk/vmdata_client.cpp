// Winsock 2 before <windows.h>, which the client's header includes.
#include <winsock2.h>

#include "maindesk/vmdata_client.h"

#include "common/handles.h"
#include "common/module_path.h"
#include "common/module_thread.h"
#include "maindesk/maindesk_settings.h"
#include "maindesk/requests.pb.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <string>

namespace maindesk
{
namespace
{
constexpr LONG kMaxQueued = 10000;
constexpr DWORD kConnectRetryMs = 1000;
constexpr DWORD kStopWaitMs = 2000;
constexpr int kReplyBytes = 1023;
} // namespace

struct VmDataClient::Session
{
    common::unique_handle stopEvent; // manual reset
    common::unique_handle semaphore; // one count per queued request
    common::unique_handle worker;
    int port = 0;
    SOCKET socket = INVALID_SOCKET;  // guarded by the client's lock
    bool Stopping() const { return ::WaitForSingleObject(stopEvent.get(), 0) != WAIT_TIMEOUT; }
};

namespace
{
std::atomic<int> g_clientUses{0};
} // namespace

VmDataClientUse::VmDataClientUse() noexcept
{
    ++g_clientUses;
}

void VmDataClientUse::Release() noexcept
{
    if (!m_held) return;
    m_held = false;
    if (--g_clientUses == 0 && VmDataClient::Instance().Started()) VmDataClient::Instance().stop();
}

IVmDataCallback::~IVmDataCallback()
{
    VmDataClient::Instance().removeCallback(this);
}

VmDataClient& VmDataClient::Instance()
{
    static VmDataClient client;
    return client;
}

// At unload or process exit: no thread work here (FinalRelease stops a started
// client); the members release what is left.
VmDataClient::~VmDataClient() = default;

bool VmDataClient::start(int port) noexcept
{
    if (port < 1 || port > 65535)
    {
        LOG_WARN(L"start: port " << port << L" is out of range");
        return false;
    }
    try
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_session) return true;
        auto session = std::make_shared<Session>();
        session->port = port;
        session->stopEvent.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        session->semaphore.reset(::CreateSemaphoreW(nullptr, 0, kMaxQueued, nullptr));
        if (!session->stopEvent || !session->semaphore)
        {
            LOG_ERROR(L"start: no event or semaphore, error " << ::GetLastError());
            return false;
        }
        // A worker that outlives a stop still runs this module's code.
        static const bool pinned = common::PinModule();
        (void)pinned;
        common::unique_handle worker = common::StartModuleThread([this, session] { return run(session); });
        if (!worker)
        {
            LOG_ERROR(L"start: no worker thread, error " << ::GetLastError());
            return false;
        }
        session->worker = std::move(worker);
        m_session = std::move(session);
        LOG_INFO(L"started for port " << port);
        return true;
    }
    catch (...)
    {
        LOG_ERROR(L"start: out of memory");
        return false;
    }
}

void VmDataClient::stop() noexcept
{
    std::shared_ptr<Session> session;
    std::deque<QueuedRequest> dropped;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        session = std::move(m_session);
        m_connected = 0;
        if (session)
        {
            ::SetEvent(session->stopEvent.get());
            // Ends a send, receive or connect the worker is blocked in.
            if (session->socket != INVALID_SOCKET) ::closesocket(session->socket);
            session->socket = INVALID_SOCKET;
        }
        dropped.swap(m_queue);
    }
    if (!session || m_workerThread.load() == ::GetCurrentThreadId()) return;
    if (::WaitForSingleObject(session->worker.get(), kStopWaitMs) != WAIT_OBJECT_0)
        LOG_ERROR(L"stop: the worker did not end within " << kStopWaitMs << L" ms; it is left to end by itself");
}

bool VmDataClient::post(const google::protobuf::Message* request, IVmDataCallback* callback, bool copy) noexcept
{
    if (!request) return false;
    try
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_session) return false;
        QueuedRequest entry;
        entry.callback = callback;
        entry.message = request;
        if (copy)
        {
            entry.owned.reset(request->New());
            entry.owned->CopyFrom(*request);
            entry.message = entry.owned.get();
        }
        m_queue.push_back(std::move(entry));
        if (!::ReleaseSemaphore(m_session->semaphore.get(), 1, nullptr))
        {
            m_queue.pop_back();
            LOG_WARN(L"post: " << kMaxQueued << L" requests wait already; this one is refused");
            return false;
        }
        return true;
    }
    catch (...)
    {
        LOG_ERROR(L"post: out of memory");
        return false;
    }
}

void VmDataClient::removeCallback(IVmDataCallback* callback) noexcept
{
    if (!callback) return;
    std::deque<QueuedRequest> removed;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto keep = std::stable_partition(m_queue.begin(), m_queue.end(),
                                          [callback](const QueuedRequest& e) { return e.callback != callback; });
        std::move(keep, m_queue.end(), std::back_inserter(removed));
        m_queue.erase(keep, m_queue.end());
        if (m_inFlight == callback) m_inFlightRemoved = true;
    }
    // Waits for an OnReply running now; the worker checks the mark before the next.
    if (m_workerThread.load() != ::GetCurrentThreadId())
    {
        std::lock_guard<std::mutex> dispatch(m_dispatch);
    }
}

bool VmDataClient::Started() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_session != nullptr;
}

size_t VmDataClient::QueuedCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_queue.size();
}

DWORD VmDataClient::run(const std::shared_ptr<Session>& session)
{
    m_workerThread = ::GetCurrentThreadId();
    WSADATA wsa;
    if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return static_cast<DWORD>(-1);
    auto cleanup = common::scope_exit([] { ::WSACleanup(); });

    SOCKET socket = Connect(*session);
    if (socket == INVALID_SOCKET) return 0;
    m_connected = 1;
    LOG_INFO(L"connected to port " << session->port);
    VmData::Reply reply;
    const HANDLE waits[] = {session->stopEvent.get(), session->semaphore.get()};
    while (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1)
    {
        QueuedRequest entry;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Removed callbacks leave counts without requests.
            if (m_queue.empty()) continue;
            entry = std::move(m_queue.front());
            m_queue.pop_front();
            m_inFlight = entry.callback;
            m_inFlightRemoved = false;
        }
        try
        {
            if (!Exchange(*session, socket, entry, reply))
            {
                CloseSocket(*session, socket);
                socket = INVALID_SOCKET;
            }
        }
        catch (...)
        {
            LOG_ERROR(L"a request's handling failed with an exception");
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_inFlight = nullptr;
    }
    CloseSocket(*session, socket);
    return 0;
}

uintptr_t VmDataClient::Connect(Session& session)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(session.port));
    const DWORD bound = AgentRecvMs();
    for (;;)
    {
        // A fresh socket per attempt: one whose connect failed is not used again.
        const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (socket == INVALID_SOCKET)
        {
            LOG_ERROR(L"no socket, error " << ::WSAGetLastError());
            return INVALID_SOCKET;
        }
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (session.Stopping())
            {
                ::closesocket(socket);
                return INVALID_SOCKET;
            }
            session.socket = socket;
        }
        ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&bound), sizeof(bound));
        if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return socket;
        CloseSocket(session, socket);
        if (::WaitForSingleObject(session.stopEvent.get(), kConnectRetryMs) != WAIT_TIMEOUT) return INVALID_SOCKET;
    }
}

void VmDataClient::CloseSocket(Session& session, uintptr_t socket)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // stop may have closed it already.
    if (socket == INVALID_SOCKET || session.socket != socket) return;
    ::closesocket(session.socket);
    session.socket = INVALID_SOCKET;
}

bool VmDataClient::Exchange(Session& session, uintptr_t socket, QueuedRequest& entry, VmData::Reply& reply)
{
    std::string bytes;
    // The runtime serialises a message that lacks required fields; the agent would not.
    if (!entry.message || !entry.message->IsInitialized() || !entry.message->SerializePartialToString(&bytes) ||
        bytes.size() > static_cast<size_t>(INT_MAX))
    {
        LOG_WARN(L"a request without its required fields is dropped");
        return true;
    }
    if (::send(socket, bytes.data(), static_cast<int>(bytes.size()), 0) <= 0)
    {
        LOG_DEBUG(L"send failed, error " << ::WSAGetLastError() << L": request dropped");
        return false;
    }
    char buffer[kReplyBytes + 1] = {};
    const int received = ::recv(socket, buffer, kReplyBytes, 0);
    if (received <= 0)
    {
        LOG_WARN(L"no reply (" << received << L", error " << ::WSAGetLastError()
                               << L"): the connection is given up, later requests are dropped");
        return false;
    }
    if (!entry.callback) return true;
    std::lock_guard<std::mutex> dispatch(m_dispatch);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_inFlightRemoved) return true;
    }
    reply.Clear();
    // An incomplete or broken reply still goes to the callback, as far as it was read.
    if (!reply.ParsePartialFromArray(buffer, received) || !reply.IsInitialized())
        LOG_DEBUG(L"reply of " << received << L" bytes is incomplete or broken");
    entry.callback->OnReply(*entry.message, reply);
    return true;
}

} // namespace maindesk
