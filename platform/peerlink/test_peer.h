// A Peerlink peer in a test's own process, through the stand-in's export
// (platform/peerlink/peerlink_standin.h): it records what it receives, with the
// thread it came on, and sends raw bytes or texts with their zero byte.
#pragma once

#include "maindesk/shared/ipc_peer_wrapper.h"
#include "platform/peerlink/peerlink_standin.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace peerlink_standin
{

struct Received
{
    LONG sender = 0;
    std::string data; // exactly the bytes delivered
    DWORD thread = 0;
};

// Records every message. The first one can be held for a while (a busy
// receiver).
class RecordingSink final : public maindesk::CIPCEvent<RecordingSink>
{
public:
    HRESULT OnPeerData(LONG sender, const char* data, LONG size)
    {
        entered = true;
        if (holdFirstMs && count.load() == 0) ::Sleep(holdFirstMs);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_received.push_back({sender, std::string(data, static_cast<size_t>(size)), ::GetCurrentThreadId()});
        }
        ++count;
        return 0;
    }

    // Slot 8: a send of this peer that was not delivered.
    STDMETHOD(OnSendFailed)(LONG offset, LONG target, LONG result) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_failed.push_back({offset, target, result, ::GetCurrentThreadId()});
        return 0;
    }
    struct SendFailure
    {
        LONG offset, target, result;
        DWORD thread;
    };
    std::vector<SendFailure> Failures()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_failed;
    }

    // Whether `n` messages arrived within the time.
    bool WaitFor(long n, DWORD timeoutMs) const
    {
        const DWORD start = ::GetTickCount();
        while (count.load() < n)
        {
            if (::GetTickCount() - start > timeoutMs) return false;
            ::Sleep(5);
        }
        return true;
    }
    std::vector<Received> Messages()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_received;
    }
    std::vector<std::string> Texts()
    {
        std::vector<std::string> texts;
        for (const Received& r : Messages()) texts.push_back(r.data);
        return texts;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_received.clear();
        count = 0;
    }

    DWORD holdFirstMs = 0;
    std::atomic<bool> entered{false};
    std::atomic<long> count{0};

private:
    std::mutex m_lock;
    std::vector<Received> m_received;
    std::vector<SendFailure> m_failed;
};

struct PeerRelease
{
    void operator()(peerlink::IPeerlinkPeer* peer) const
    {
        if (peer) peer->Release();
    }
};
using PeerPtr = std::unique_ptr<peerlink::IPeerlinkPeer, PeerRelease>;

// The stand-in's export from `library` (loaded once, never freed).
inline peerlink::CreateIPCPeerArrayFn CreateFunction(const std::wstring& library)
{
    const HMODULE module = ::LoadLibraryW(library.c_str());
    return module ? reinterpret_cast<peerlink::CreateIPCPeerArrayFn>(
                        ::GetProcAddress(module, peerlink::kCreatePeerExport))
                  : nullptr;
}

// Peer `id` talking to `targets`, made as the hubs make theirs.
inline HRESULT MakePeer(const std::wstring& library, LONG id, const std::vector<LONG>& targets, PeerPtr& out)
{
    const auto create = CreateFunction(library);
    if (!create) return E_NOINTERFACE;
    peerlink::IPeerlinkPeer* peer = nullptr;
    const LONG count = static_cast<LONG>(targets.size());
    const HRESULT hr = create(id, 1, 1, targets.data(), count, targets.data(), count, 0, &peer);
    out.reset(peer);
    return hr;
}
inline HRESULT MakePeer(const std::wstring& library, LONG id, LONG target, PeerPtr& out)
{
    return MakePeer(library, id, std::vector<LONG>{target}, out);
}

// A peer with its recording sink advised.
class TestPeer
{
public:
    TestPeer(const std::wstring& library, LONG id, LONG target) : TestPeer(library, id, std::vector<LONG>{target}) {}
    // Sends go to the first target unless told otherwise.
    TestPeer(const std::wstring& library, LONG id, const std::vector<LONG>& targets)
        : m_target(targets.empty() ? 0 : targets.front())
    {
        hr = MakePeer(library, id, targets, peer);
        if (SUCCEEDED(hr)) hr = peer->Advise(&sink);
    }
    ~TestPeer() { peer.reset(); } // before the sink goes

    // The bytes as they stand.
    HRESULT SendBytes(const std::string& bytes, LONG target = 0)
    {
        return peer->Send(target ? target : m_target, bytes.data(), static_cast<LONG>(bytes.size()), 0);
    }
    // A text with its terminating zero byte, as the hubs and the player send.
    HRESULT SendText(const std::string& text, LONG target = 0)
    {
        return SendBytes(std::string(text.c_str(), text.size() + 1), target);
    }

    HRESULT hr = E_FAIL;
    RecordingSink sink;
    PeerPtr peer;

private:
    LONG m_target;
};

} // namespace peerlink_standin
