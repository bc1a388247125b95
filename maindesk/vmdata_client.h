// The client of the agent inside the guest machine: one per process. It queues
// VmData requests, sends them one at a time over TCP to 127.0.0.1 and the port
// it was started with, and hands each reply to the request's callback on its
// worker thread. Until `start` it refuses every request; nothing in the
// product starts it yet (the agent's port is not known).
//
// The wire has no framing: one request per send, one reply per receive of at
// most 1,023 bytes, in order. A lost connection (a failed send, a receive that
// fails, ends or outlasts its bound) is not rebuilt: later requests are
// dropped until the client is stopped and started again.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "common/logging.h"

namespace google::protobuf
{
class Message;
}

namespace VmData
{
class Reply;
}

namespace maindesk
{

// A receiver of replies. Its destructor removes its queued requests and waits
// for an OnReply that is running for it, so that no reply reaches a destroyed
// object. A derived class whose OnReply uses its own members calls
// VmDataClient::Instance().removeCallback(this) first in its own destructor.
class IVmDataCallback
{
public:
    virtual ~IVmDataCallback();
    // On the client's worker thread: `reply` as parsed from the received bytes,
    // possibly incomplete. Must not touch the hub's UI state.
    virtual void OnReply(const google::protobuf::Message& request, const VmData::Reply& reply) {}

protected:
    IVmDataCallback() = default;
    IVmDataCallback(const IVmDataCallback&) = default;
    IVmDataCallback& operator=(const IVmDataCallback&) = default;
};

class VmDataClient
{
public:
    DECLARE_CLASS_LOGGER(VmDataClient)

    // The process's client, made at the first call.
    static VmDataClient& Instance();

    // Starts the worker that connects to 127.0.0.1:`port` (1 to 65535). True
    // when started now or already; false, with nothing left running, when the
    // port is out of range or a handle or the thread cannot be made.
    bool start(int port) noexcept;
    // Ends the worker (it is waited for at most 2 s, never terminated) and drops
    // every queued request. Requests are refused again afterwards.
    void stop() noexcept;
    // Queues `request` for `callback` (may be null). With `copy` the client
    // queues and owns a copy; without, the caller's message must live until it
    // was handled. False, with nothing queued, for a null request, a client not
    // started, or a full queue (10,000 waiting).
    bool post(const google::protobuf::Message* request, IVmDataCallback* callback, bool copy) noexcept;
    // Removes every queued request of `callback`; waits for its running OnReply
    // unless called from that OnReply.
    void removeCallback(IVmDataCallback* callback) noexcept;

    bool Started() const;
    // 1 once the worker has connected, 0 before and after stop.
    int Connected() const noexcept { return m_connected.load(); }
    size_t QueuedCount() const;

    VmDataClient() = default;
    ~VmDataClient();
    VmDataClient(const VmDataClient&) = delete;
    VmDataClient& operator=(const VmDataClient&) = delete;

private:
    struct Session;
    struct QueuedRequest
    {
        const google::protobuf::Message* message = nullptr;
        std::unique_ptr<google::protobuf::Message> owned; // the client's copy, when it made one
        IVmDataCallback* callback = nullptr;
    };

    // The worker's loop.
    DWORD run(const std::shared_ptr<Session>& session);
    // A connected socket, or INVALID_SOCKET once stopped or when no socket can be made.
    uintptr_t Connect(Session& session);
    // Sends one request and reads its reply; false when the connection is lost.
    bool Exchange(Session& session, uintptr_t socket, QueuedRequest& entry, VmData::Reply& reply);
    void CloseSocket(Session& session, uintptr_t socket);

    mutable std::mutex m_lock;             // the queue, the session and its socket, the request in flight
    std::shared_ptr<Session> m_session;    // null until started, and after stop
    std::deque<QueuedRequest> m_queue;
    IVmDataCallback* m_inFlight = nullptr; // callback of the request the worker has taken
    bool m_inFlightRemoved = false;        // ... whose callback was removed meanwhile
    std::mutex m_dispatch;                 // held around each OnReply
    std::atomic<DWORD> m_workerThread{0};
    std::atomic<int> m_connected{0};
};

// A hub's share in the client, held from its construction: the last hub to
// release its share stops a started client, on its own thread (never in
// DllMain, where waiting for the worker would deadlock).
class VmDataClientUse
{
public:
    VmDataClientUse() noexcept;
    ~VmDataClientUse() { Release(); }
    VmDataClientUse(const VmDataClientUse&) = delete;
    VmDataClientUse& operator=(const VmDataClientUse&) = delete;
    void Release() noexcept;

private:
    bool m_held = true;
};

} // namespace maindesk
