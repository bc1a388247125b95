// Peerlink.dll stand-in (platform/peerlink/peerlink_standin.h): peers numbered
// by id, one mailslot inbox each, delivery on a thread per advised peer.
// Written from what the hubs expect of the library, not from the library.
#include "maindesk/shared/peerlink_api.h"
#include "platform/peerlink/peerlink_standin.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
using peerlink::IPeerlinkEvent;
using peerlink::IPeerlinkPeer;
using peerlink_standin::Record;

HMODULE g_module = nullptr;

bool Failing(const wchar_t* what)
{
    return peerlink_standin::Environment(peerlink_standin::kFailVariable) == what;
}

std::string Hex(HRESULT hr)
{
    char text[16] = {};
    std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// One line appended to the journal, when one is asked for; processes that
// share the file append whole lines.
void Journal(const std::string& line)
{
    const std::wstring path = peerlink_standin::Environment(peerlink_standin::kJournalVariable);
    if (path.empty()) return;
    const HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::string text = line + "\n";
    DWORD written = 0;
    ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(file);
}

// What the delivery thread shares with its peer object, so the object may go
// while the thread ends.
struct Inbox
{
    HANDLE slot = INVALID_HANDLE_VALUE;
    std::mutex lock;
    IPeerlinkEvent* sink = nullptr; // one reference, while advised
    bool stopping = false;

    ~Inbox()
    {
        if (slot != INVALID_HANDLE_VALUE) ::CloseHandle(slot);
    }
};

// Reads whole messages until the peer stops; a read times out now and then, so
// a stop is seen even without the wake-up message.
void Deliver(std::shared_ptr<Inbox> inbox);

DWORD WINAPI DeliveryThread(void* param)
{
    {
        std::unique_ptr<std::shared_ptr<Inbox>> owned(static_cast<std::shared_ptr<Inbox>*>(param));
        Deliver(std::move(*owned));
    }
    // The inbox is closed by now, so its id is free again; the thread kept the
    // library loaded until here.
    ::FreeLibraryAndExitThread(g_module, 0);
    return 0;
}

void Deliver(std::shared_ptr<Inbox> inbox)
{
    std::vector<char> buffer(sizeof(Record) + peerlink_standin::kMaxMessageBytes);
    for (;;)
    {
        DWORD read = 0;
        const BOOL ok = ::ReadFile(inbox->slot, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr);
        IPeerlinkEvent* sink = nullptr;
        {
            std::lock_guard<std::mutex> lock(inbox->lock);
            if (inbox->stopping) break;
            sink = inbox->sink;
            if (sink) sink->AddRef();
        }
        Record record = {};
        if (ok && read >= sizeof(Record)) std::memcpy(&record, buffer.data(), sizeof(Record));
        if (sink && record.magic == peerlink_standin::kRecordMagic && record.length == read - sizeof(Record))
            sink->OnReceiveData(record.sender, buffer.data() + sizeof(Record), static_cast<LONG>(record.length));
        if (sink) sink->Release();
    }
}

class Peer final : public IPeerlinkPeer
{
public:
    Peer(LONG id, std::shared_ptr<Inbox> inbox) : m_id(id), m_inbox(std::move(inbox)) {}

    STDMETHOD(QueryInterface)(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!::InlineIsEqualGUID(iid, IID_IUnknown)) return E_NOINTERFACE;
        *out = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++m_refs; }
    STDMETHOD_(ULONG, Release)() override
    {
        const ULONG left = --m_refs;
        if (left == 0)
        {
            Journal("release " + std::to_string(m_id));
            Stop();
            delete this;
        }
        return left;
    }
    STDMETHOD(Unused3)() override { return E_NOTIMPL; }
    STDMETHOD(Unused4)() override { return E_NOTIMPL; }
    STDMETHOD(Unused5)() override { return E_NOTIMPL; }
    STDMETHOD(Unused6)() override { return E_NOTIMPL; }
    STDMETHOD(Unused7)() override { return E_NOTIMPL; }
    STDMETHOD(Unused8)() override { return E_NOTIMPL; }
    STDMETHOD(Unused9)() override { return E_NOTIMPL; }
    STDMETHOD(Advise)(IPeerlinkEvent* sink) override
    {
        const HRESULT hr = DoAdvise(sink);
        Journal("advise " + std::to_string(m_id) + " " + Hex(hr));
        return hr;
    }
    HRESULT DoAdvise(IPeerlinkEvent* sink)
    {
        if (!sink) return E_POINTER;
        if (Failing(peerlink_standin::kFailAdvise)) return E_FAIL;
        {
            std::lock_guard<std::mutex> lock(m_inbox->lock);
            sink->AddRef();
            if (m_inbox->sink) m_inbox->sink->Release();
            m_inbox->sink = sink;
        }
        if (m_thread) return S_OK;
        HMODULE pinned = nullptr;
        ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&DeliveryThread),
                             &pinned);
        auto* param = new std::shared_ptr<Inbox>(m_inbox);
        m_thread = ::CreateThread(nullptr, 0, &DeliveryThread, param, 0, &m_threadId);
        if (!m_thread)
        {
            delete param;
            if (pinned) ::FreeLibrary(pinned);
            return HRESULT_FROM_WIN32(::GetLastError());
        }
        return S_OK;
    }
    STDMETHOD(Unused11)() override { return E_NOTIMPL; }
    STDMETHOD(Unused12)() override { return E_NOTIMPL; }
    STDMETHOD(Unused13)() override { return E_NOTIMPL; }
    STDMETHOD(Unused14)() override { return E_NOTIMPL; }
    STDMETHOD(Unused15)() override { return E_NOTIMPL; }
    STDMETHOD(Unused16)() override { return E_NOTIMPL; }
    STDMETHOD(Unused17)() override { return E_NOTIMPL; }
    // One message into the target's inbox; never waits for the receiver.
    // A message that cannot be delivered (no inbox for the target) is also
    // told to the sender's sink (slot 8).
    STDMETHOD(Send)(LONG target, const void* data, LONG length, DWORD) override
    {
        HRESULT hr = S_OK;
        bool undelivered = false;
        if (length < 0 || static_cast<ULONG>(length) > peerlink_standin::kMaxMessageBytes)
            hr = E_INVALIDARG;
        else if (!data && length > 0)
            hr = E_POINTER;
        else
            undelivered = FAILED(hr = WriteMessage(target, m_id, data, static_cast<uint32_t>(length)));
        Journal("send " + std::to_string(m_id) + " " + std::to_string(target) + " " + std::to_string(length) + " " +
                Hex(hr));
        if (undelivered)
        {
            IPeerlinkEvent* sink = nullptr;
            {
                std::lock_guard<std::mutex> lock(m_inbox->lock);
                sink = m_inbox->sink;
                if (sink) sink->AddRef();
            }
            if (sink)
            {
                sink->OnSendFailed(0, target, hr);
                sink->Release();
            }
        }
        return hr;
    }

    static HRESULT WriteMessage(LONG target, LONG sender, const void* data, uint32_t length)
    {
        const HANDLE slot = ::CreateFileW(peerlink_standin::InboxName(target).c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (slot == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(::GetLastError());
        std::vector<char> message(sizeof(Record) + length);
        const Record record = {peerlink_standin::kRecordMagic, sender, length};
        std::memcpy(message.data(), &record, sizeof(record));
        if (length) std::memcpy(message.data() + sizeof(Record), data, length);
        DWORD written = 0;
        const BOOL ok = ::WriteFile(slot, message.data(), static_cast<DWORD>(message.size()), &written, nullptr);
        const DWORD error = ::GetLastError();
        ::CloseHandle(slot);
        if (!ok) return HRESULT_FROM_WIN32(error);
        return written == message.size() ? S_OK : E_FAIL;
    }

private:
    // No more deliveries once this returns (unless it runs on the delivery
    // thread itself, inside the sink). The wait is bounded: a sink that never
    // returns leaves its thread behind.
    void Stop()
    {
        IPeerlinkEvent* sink = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_inbox->lock);
            m_inbox->stopping = true;
            sink = m_inbox->sink;
            m_inbox->sink = nullptr;
        }
        if (m_thread)
        {
            WriteMessage(m_id, m_id, nullptr, 0); // wakes the reader at once
            if (::GetCurrentThreadId() != m_threadId) ::WaitForSingleObject(m_thread, 10000);
            ::CloseHandle(m_thread);
        }
        if (sink) sink->Release();
    }

    std::atomic<ULONG> m_refs{1};
    const LONG m_id;
    std::shared_ptr<Inbox> m_inbox;
    HANDLE m_thread = nullptr;
    DWORD m_threadId = 0;
};
} // namespace

extern "C" HRESULT WINAPI CreateIPCPeerArray(LONG ownId, LONG, LONG, const LONG* ids, LONG count, const LONG*, LONG,
                                             LONG, IPeerlinkPeer** peer)
{
    if (!peer) return E_POINTER;
    *peer = nullptr;
    if (count < 0 || (count > 0 && !ids)) return E_INVALIDARG;
    std::string list;
    for (LONG i = 0; i < count; ++i) list += (i ? "," : "") + std::to_string(ids[i]);
    HRESULT hr = S_OK;
    if (Failing(peerlink_standin::kFailCreate))
    {
        hr = E_FAIL;
    }
    else
    {
        auto inbox = std::make_shared<Inbox>();
        // A read waits this long at most, so a stopping reader notices.
        inbox->slot = ::CreateMailslotW(peerlink_standin::InboxName(ownId).c_str(), 0, 250, nullptr);
        if (inbox->slot == INVALID_HANDLE_VALUE)
            hr = HRESULT_FROM_WIN32(::GetLastError()); // the id is taken
        else
            *peer = new Peer(ownId, std::move(inbox));
    }
    Journal("create " + std::to_string(ownId) + " " + list + " " + Hex(hr));
    return hr;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*)
{
    if (reason == DLL_PROCESS_ATTACH)
    {
        g_module = instance;
        ::DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}
