#include "common/ipc_channel.h"

#include "common/logging.h"
#include "common/module_thread.h"
#include "common/named_object_security.h"
#include "common/process_wait.h"
#include "common/seam.h"

#include <atomic>
#include <cstring>
#include <cwchar>
#include <exception>
#include <map>
#include <mutex>

namespace common::ipc
{
namespace
{
constexpr DWORD kJoinTimeoutMs = 5000; // register mutex, bus thread start
constexpr int kPostTries = 10;
constexpr DWORD kPostRetryMs = 100;
constexpr DWORD kNoThread = 0xFFFFFFFF;

// Another process writes the mapping at any time: read and write its integers
// once each, through volatile accesses.
int32_t LoadInt(const BYTE* p) noexcept
{
    return *reinterpret_cast<const volatile int32_t*>(p);
}
void StoreInt(BYTE* p, int32_t value) noexcept
{
    *reinterpret_cast<volatile int32_t*>(p) = value;
}

bool IsValidSlotOffset(int32_t offset) noexcept
{
    return offset >= kSlotSize && offset <= kSlotSize * kMaxPeers && offset % kSlotSize == 0;
}

bool IsThreadRunning(DWORD threadId) noexcept
{
    if (threadId == 0 || threadId == kNoThread) return false;
    HANDLE raw = ::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, threadId);
    if (!raw) raw = ::OpenThread(THREAD_QUERY_INFORMATION, FALSE, threadId);
    if (!raw) return false;
    unique_handle thread(raw);
    DWORD code = 0;
    return ::GetExitCodeThread(thread.get(), &code) && code == STILL_ACTIVE;
}

// Abandoned counts as taken: the previous owner died, the mutex is ours now.
bool TakeMutex(HANDLE mutex, DWORD timeoutMs) noexcept
{
    const DWORD wait = ::WaitForSingleObject(mutex, timeoutMs);
    return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

// A text of at most `maxChars` characters (terminator included) at `p`; a
// missing terminator ends it at the limit.
ATL::CStringW ReadBoundedText(const BYTE* p, int maxChars)
{
    wchar_t buffer[kSlotSize / 2];
    std::memcpy(buffer, p, static_cast<size_t>(maxChars) * sizeof(wchar_t));
    return ATL::CStringW(buffer, static_cast<int>(wcsnlen(buffer, static_cast<size_t>(maxChars))));
}

// The kind-3 text of a slot.
ATL::CStringW ReadText(const BYTE* slot)
{
    return ReadBoundedText(slot, kMaxTextChars + 1);
}

// The kind-2 fields of a slot.
IpcParams ReadParams(const BYTE* slot)
{
    IpcParams params;
    params.n1 = LoadInt(slot + offsetof(ParamsSlot, n1));
    params.n2 = LoadInt(slot + offsetof(ParamsSlot, n2));
    params.n3 = LoadInt(slot + offsetof(ParamsSlot, n3));
    params.text = ReadBoundedText(slot + offsetof(ParamsSlot, text), kMaxParamsTextChars + 1);
    return params;
}

struct Handler
{
    Kind kind = KindText;
    IpcDataHandler data;
    IpcParamsHandler params;
    IpcTextHandler text;
    ATL::CStringW expectedSender; // empty: any sender
};
} // namespace

// The state that the channel and its bus thread share. When the channel closes
// before the thread has ended, the thread keeps it (and the view) alive.
class BusPeer
{
public:
    DECLARE_CLASS_LOGGER(CIpcChannel)

    BusPeer(const ATL::CStringW& name, const IpcChannelOptions& options) : m_name(name), m_options(options) {}
    ~BusPeer();
    BusPeer(const BusPeer&) = delete;
    BusPeer& operator=(const BusPeer&) = delete;

    // Opens the release event, the mutexes and the mapping. False (logged) when
    // the channel cannot reach anybody.
    bool OpenObjects();
    HANDLE RegisterMutex() const noexcept { return m_registerMutex.get(); }
    HANDLE ReadyEvent() const noexcept { return m_ready.get(); }
    // Register mutex held: opens (or creates) the mapping and maps the view.
    // False (logged) when that fails.
    bool OpenMapping();
    // Register mutex held. False (logged) for a full bus or a broken header.
    bool Register(DWORD busThreadId);
    bool IsJoined() const noexcept { return m_ownSlotOffset != 0; }

    // The bus thread's body.
    DWORD Run();
    // From Close on, no handler is called any more; their functions are freed.
    void BeginClose();

    void AddHandler(int code, Handler handler);
    std::optional<IpcTextHandler> TextHandler(int code);

    IpcSendResult Send(Kind kind, const ATL::CStringW& peerName, int code, const std::function<void(BYTE*)>& write);
    std::optional<IpcPeerInfo> FindPeer(const ATL::CStringW& name) const;
    std::optional<IpcPeerInfo> FindPeerByThread(DWORD threadId) const;
    bool Post(DWORD threadId, int kind, int code) const;
    // The slot offset of a named peer, or the own one for an empty name; 0 for none.
    int32_t SlotOffsetOf(const ATL::CStringW& peerName) const;
    const BYTE* View() const noexcept { return static_cast<const BYTE*>(m_view.get()); }
    // Bus thread only.
    const ATL::CStringW& CurrentSender() const noexcept { return m_currentSender; }

private:
    int PeerCount() const noexcept;
    std::optional<IpcPeerInfo> ReadRecord(int index) const;
    void Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    ATL::CStringW ObjectName(const wchar_t* suffix) const { return m_options.mappingName + suffix; }

    const ATL::CStringW m_name;
    const IpcChannelOptions m_options;
    unique_handle m_releaseEvent;
    unique_handle m_sendMutex;
    unique_handle m_registerMutex;
    unique_handle m_ready{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    unique_handle m_mapping;
    unique_hfile m_backingFile; // only in the process that created the mapping
    ATL::CStringW m_backingPath;
    unique_mapview m_view;
    std::atomic<int32_t> m_ownSlotOffset{0}; // 0: not registered
    std::atomic<DWORD> m_threadId{kNoThread};
    std::atomic<bool> m_closing{false};
    std::mutex m_handlersLock;
    std::map<int, Handler> m_handlers; // by code + 5000
    ATL::CStringW m_currentSender;     // while a handler runs
};

BusPeer::~BusPeer()
{
    m_view.reset();
    m_mapping.reset();
    m_backingFile.reset();
    // Fails while another process still maps it: the last one to close deletes it.
    if (!m_backingPath.IsEmpty()) ::DeleteFileW(m_backingPath);
}

bool BusPeer::OpenObjects()
{
    m_releaseEvent = OpenOrCreateSharedEvent(ObjectName(names::kBusReleaseEventSuffix), false, false);
    m_sendMutex = OpenOrCreateSharedMutex(ObjectName(names::kBusSendMutexSuffix));
    m_registerMutex = OpenOrCreateSharedMutex(ObjectName(names::kBusRegisterMutexSuffix));
    if (!m_releaseEvent || !m_sendMutex || !m_registerMutex || !m_ready)
    {
        LOG_ERROR(L"peer " << m_name.GetString() << L": the bus objects of " << m_options.mappingName.GetString()
                           << L" cannot be opened (error " << ::GetLastError() << L"); it reaches nobody");
        return false;
    }
    return true;
}

// Register mutex held, so no other peer of this system creates the mapping or
// its backing file meanwhile.
bool BusPeer::OpenMapping()
{
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
    if (n > 0 && n <= MAX_PATH) m_backingPath = ATL::CStringW(temp) + m_options.backingFileName;
    m_mapping = OpenSharedMapping(m_options.mappingName);
    if (!m_mapping && ::GetLastError() == ERROR_FILE_NOT_FOUND)
    {
        if (!m_backingPath.IsEmpty())
        {
            ::DeleteFileW(m_backingPath); // a leftover of an earlier mapping
            m_backingFile.reset(::CreateFileW(m_backingPath, GENERIC_READ | GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
        }
        bool created = false;
        if (m_backingFile)
            m_mapping = CreateSharedMapping(m_backingFile.get(), kMappingSize, m_options.mappingName, &created);
        else
            m_mapping = OpenSharedMapping(m_options.mappingName); // an outside peer may have made it meanwhile
        if (!created) m_backingFile.reset();
    }
    if (m_mapping)
        m_view.reset(::MapViewOfFile(m_mapping.get(), kSharedMappingRights, 0, 0, kMappingSize));
    if (!m_view)
    {
        LOG_ERROR(L"peer " << m_name.GetString() << L": the bus mapping " << m_options.mappingName.GetString()
                           << L" cannot be opened, created or mapped (error " << ::GetLastError()
                           << L"); it reaches nobody");
        m_mapping.reset();
        m_backingFile.reset();
        m_backingPath.Empty();
        return false;
    }
    return true;
}

int BusPeer::PeerCount() const noexcept
{
    const int32_t count = LoadInt(View() + offsetof(BusHeader, peerCount));
    return count < 0 ? 0 : (count > kMaxPeers ? kMaxPeers : count);
}

std::optional<IpcPeerInfo> BusPeer::ReadRecord(int index) const
{
    PeerRecord record;
    std::memcpy(&record, View() + kRecordSize * index, sizeof(record));
    if (!IsValidSlotOffset(record.slotOffset)) return std::nullopt;
    // A name must end within its 11 characters; a record whose name runs to
    // the end of its field was not written by a peer, and names nobody.
    const size_t nameLength = wcsnlen(record.name, kMaxNameChars + 1);
    if (nameLength > static_cast<size_t>(kMaxNameChars)) return std::nullopt;
    IpcPeerInfo info;
    info.index = index;
    info.name = ATL::CStringW(record.name, static_cast<int>(nameLength));
    info.slotOffset = record.slotOffset;
    info.threadId = record.threadId;
    return info;
}

bool BusPeer::Register(DWORD busThreadId)
{
    BYTE* view = static_cast<BYTE*>(m_view.get());
    const int32_t count = LoadInt(view + offsetof(BusHeader, peerCount));
    if (count < 0 || count > kMaxPeers)
    {
        LOG_ERROR(L"peer " << m_name.GetString() << L": the bus header holds " << count
                           << L" peers; it stays unregistered and reaches nobody");
        return false;
    }
    const int32_t sequence = LoadInt(view + offsetof(BusHeader, sequence));

    // A peer that joins again takes over its newest record whose thread has ended.
    for (int k = count; k >= 1; --k)
    {
        std::optional<IpcPeerInfo> record = ReadRecord(k);
        if (!record || record->name != m_name || IsThreadRunning(record->threadId)) continue;
        StoreInt(view + kRecordSize * k + offsetof(PeerRecord, threadId), static_cast<int32_t>(busThreadId));
        StoreInt(view + offsetof(BusHeader, sequence), sequence + 1);
        m_ownSlotOffset = record->slotOffset;
        LOG_INFO(L"peer " << m_name.GetString() << L" joined the bus again in record " << k);
        return true;
    }
    if (count == kMaxPeers)
    {
        LOG_ERROR(L"peer " << m_name.GetString() << L": the bus is full (" << kMaxPeers
                           << L" peers); it stays unregistered and reaches nobody");
        return false;
    }

    // The record first, then the header, so a reader never counts a record
    // that is not written yet.
    const int k = count + 1;
    PeerRecord record = {};
    std::memcpy(record.name, m_name.GetString(), sizeof(wchar_t) * static_cast<size_t>(m_name.GetLength()));
    record.slotOffset = kSlotSize * k;
    record.threadId = busThreadId;
    std::memcpy(view + kRecordSize * k, &record, sizeof(record));
    ::MemoryBarrier();
    StoreInt(view + offsetof(BusHeader, sequence), sequence + 1);
    StoreInt(view + offsetof(BusHeader, lastRecordOffset), kRecordSize * k);
    StoreInt(view + offsetof(BusHeader, peerCount), k);
    m_ownSlotOffset = kSlotSize * k;
    LOG_INFO(L"peer " << m_name.GetString() << L" joined the bus in record " << k);
    return true;
}

DWORD BusPeer::Run()
{
    m_threadId = ::GetCurrentThreadId();
    MSG msg;
    ::PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE); // the queue exists from here on
    ::SetEvent(m_ready.get());
    for (;;)
    {
        const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) return 0;
        if (got == -1) return static_cast<DWORD>(-2);
        Dispatch(msg.message, msg.wParam, msg.lParam);
    }
}

void BusPeer::BeginClose()
{
    m_closing = true;
    std::map<int, Handler> handlers;
    {
        std::lock_guard<std::mutex> guard(m_handlersLock);
        handlers.swap(m_handlers);
    } // freed outside the lock
}

void BusPeer::AddHandler(int code, Handler handler)
{
    std::lock_guard<std::mutex> guard(m_handlersLock);
    m_handlers.emplace(code + names::kBusMessageOffset, std::move(handler)); // the first one stays
}

std::optional<IpcTextHandler> BusPeer::TextHandler(int code)
{
    std::lock_guard<std::mutex> guard(m_handlersLock);
    auto found = m_handlers.find(code + names::kBusMessageOffset);
    if (found == m_handlers.end() || found->second.kind != KindText) return std::nullopt;
    return found->second.text;
}

void BusPeer::Dispatch(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Whatever happens below, the sender is released.
    auto release = scope_exit([this] { ::SetEvent(m_releaseEvent.get()); });
    if (m_closing || !IsJoined()) return;
    Handler handler;
    {
        std::lock_guard<std::mutex> guard(m_handlersLock);
        auto found = m_handlers.find(static_cast<int>(message));
        if (found == m_handlers.end()) return;
        handler = found->second;
    }
    const int kind = static_cast<int>(wParam);
    const DWORD senderThread = static_cast<DWORD>(lParam);
    const int code = static_cast<int>(message) - names::kBusMessageOffset;
    std::optional<IpcPeerInfo> sender = FindPeerByThread(senderThread);
    if (!sender)
    {
        LOG_WARN(L"peer " << m_name.GetString() << L": code " << code << L" from unknown thread " << senderThread
                          << L" dropped");
        return;
    }
    if (kind != handler.kind)
    {
        LOG_WARN(L"peer " << m_name.GetString() << L": code " << code << L" of kind " << kind << L" from "
                          << sender->name.GetString() << L" dropped; its handler takes kind " << handler.kind);
        return;
    }
    if (!handler.expectedSender.IsEmpty() && sender->name != handler.expectedSender)
    {
        LOG_WARN(L"peer " << m_name.GetString() << L": code " << code << L" from " << sender->name.GetString()
                          << L" dropped; only " << handler.expectedSender.GetString() << L" sends it");
        return;
    }
    const BYTE* slot = View() + sender->slotOffset;
    m_currentSender = sender->name;
    auto forget = scope_exit([this] { m_currentSender.Empty(); });
    try
    {
        switch (handler.kind)
        {
        case KindData:
            handler.data(slot);
            break;
        case KindParams:
        {
            IpcParams params = ReadParams(slot);
            handler.params(params.n1, params.n2, params.n3, std::move(params.text));
            break;
        }
        case KindText:
            handler.text(ReadText(slot));
            break;
        }
    }
    catch (const std::exception& ex)
    {
        LOG_ERROR(L"peer " << m_name.GetString() << L": the handler of code " << code << L" threw: " << ex.what());
    }
    catch (...)
    {
        LOG_ERROR(L"peer " << m_name.GetString() << L": the handler of code " << code << L" threw");
    }
}

std::optional<IpcPeerInfo> BusPeer::FindPeer(const ATL::CStringW& name) const
{
    if (!m_view) return std::nullopt;
    std::optional<IpcPeerInfo> newest;
    for (int k = PeerCount(); k >= 1; --k)
    {
        std::optional<IpcPeerInfo> record = ReadRecord(k);
        if (!record || record->name != name) continue;
        record->running = IsThreadRunning(record->threadId);
        if (record->running) return record;
        if (!newest) newest = std::move(record);
    }
    return newest;
}

std::optional<IpcPeerInfo> BusPeer::FindPeerByThread(DWORD threadId) const
{
    if (!m_view) return std::nullopt;
    for (int k = PeerCount(); k >= 1; --k)
    {
        std::optional<IpcPeerInfo> record = ReadRecord(k);
        if (record && record->threadId == threadId) return record;
    }
    return std::nullopt;
}

int32_t BusPeer::SlotOffsetOf(const ATL::CStringW& peerName) const
{
    if (!IsJoined()) return 0;
    if (peerName.IsEmpty()) return m_ownSlotOffset;
    std::optional<IpcPeerInfo> peer = FindPeer(peerName);
    return peer ? peer->slotOffset : 0;
}

bool BusPeer::Post(DWORD threadId, int kind, int code) const
{
    const UINT message = static_cast<UINT>(code + names::kBusMessageOffset);
    const LPARAM sender = static_cast<LPARAM>(static_cast<DWORD>(m_threadId.load()));
    for (int attempt = 0; attempt < kPostTries; ++attempt)
    {
        if (attempt > 0) ::Sleep(kPostRetryMs);
        if (::PostThreadMessageW(threadId, message, static_cast<WPARAM>(kind), sender)) return true;
    }
    return false;
}

IpcSendResult BusPeer::Send(Kind kind, const ATL::CStringW& peerName, int code,
                            const std::function<void(BYTE*)>& write)
{
    if (!IsJoined()) return IpcSendResult::NotJoined;
    BYTE* ownSlot = static_cast<BYTE*>(m_view.get()) + m_ownSlotOffset;
    if (peerName.IsEmpty())
    {
        write(ownSlot);
        return IpcSendResult::Stored;
    }
    // An absent peer costs nothing: no mutex, no write.
    std::optional<IpcPeerInfo> peer = FindPeer(peerName);
    if (!peer || !peer->running) return IpcSendResult::NotPosted;

    if (!TakeMutex(m_sendMutex.get(), m_options.sendTimeoutMs))
    {
        LOG_WARN(L"peer " << m_name.GetString() << L": code " << code << L" to " << peerName.GetString()
                          << L" not sent; another send held the bus for " << m_options.sendTimeoutMs << L" ms");
        return IpcSendResult::TimedOut;
    }
    auto unlock = scope_exit([this] { ::ReleaseMutex(m_sendMutex.get()); });
    ::WaitForSingleObject(m_releaseEvent.get(), 0); // a release meant for a sender that gave up
    write(ownSlot);
    if (!Post(peer->threadId, kind, code)) return IpcSendResult::NotPosted;
    if (::WaitForSingleObject(m_releaseEvent.get(), m_options.sendTimeoutMs) == WAIT_OBJECT_0)
        return IpcSendResult::Delivered;
    LOG_WARN(L"peer " << m_name.GetString() << L": code " << code << L" to " << peerName.GetString()
                      << L" not released within " << m_options.sendTimeoutMs << L" ms");
    return IpcSendResult::TimedOut;
}

} // namespace common::ipc

using common::ipc::BusPeer;
namespace ipc = common::ipc;

IpcChannelOptions IpcChannelOptions::ForBus(const wchar_t* mappingName)
{
    IpcChannelOptions options;
    options.mappingName = mappingName;
    options.backingFileName = options.mappingName + names::kBusBackingFileName;
    return options;
}

namespace
{
common::ValueSeam<IpcChannelOptions>& DefaultOptionsSeam()
{
    static common::ValueSeam<IpcChannelOptions> seam;
    return seam;
}
} // namespace

std::optional<IpcChannelOptions> common::SetDefaultIpcChannelOptionsForTest(std::optional<IpcChannelOptions> options)
{
    return DefaultOptionsSeam().Set(std::move(options));
}

CIpcChannel::CIpcChannel(const ATL::CStringW& peerName)
    : CIpcChannel(peerName, DefaultOptionsSeam().Get().value_or(IpcChannelOptions()))
{
}

CIpcChannel::CIpcChannel(const ATL::CStringW& peerName, const IpcChannelOptions& options)
    : m_peerName(peerName), m_closeTimeoutMs(options.closeTimeoutMs)
{
    auto peer = std::make_shared<BusPeer>(peerName, options);
    m_peer = peer;
    if (peerName.GetLength() > ipc::kMaxNameChars)
    {
        LOG4CPLUS_ERROR(BusPeer::_Logger(), L"peer name " << peerName.GetString() << L" is longer than "
                                                          << ipc::kMaxNameChars
                                                          << L" characters; it stays unregistered and reaches nobody");
        return;
    }
    if (!peer->OpenObjects()) return;

    // The whole join under the register mutex: two peers joining at once would
    // take the same record, or both create the mapping.
    if (!ipc::TakeMutex(peer->RegisterMutex(), ipc::kJoinTimeoutMs))
    {
        LOG4CPLUS_ERROR(BusPeer::_Logger(), L"peer " << peerName.GetString()
                                                     << L": the bus registration stayed busy; it reaches nobody");
        return;
    }
    auto unlock = common::scope_exit([&] { ::ReleaseMutex(peer->RegisterMutex()); });
    if (!peer->OpenMapping()) return;

    DWORD threadId = 0;
    m_thread = common::StartModuleThread([peer]() { return peer->Run(); }, &threadId);
    if (!m_thread)
    {
        LOG4CPLUS_ERROR(BusPeer::_Logger(), L"peer " << peerName.GetString() << L": no bus thread (error "
                                                     << ::GetLastError() << L"); it reaches nobody");
        return;
    }
    m_threadId = threadId;
    // Register only once the thread's queue exists, so the first posts land.
    HANDLE started[] = {peer->ReadyEvent(), m_thread.get()};
    if (::WaitForMultipleObjects(2, started, FALSE, ipc::kJoinTimeoutMs) != WAIT_OBJECT_0)
    {
        LOG4CPLUS_ERROR(BusPeer::_Logger(), L"peer " << peerName.GetString()
                                                     << L": the bus thread did not start; it reaches nobody");
        return;
    }
    peer->Register(threadId);
}

CIpcChannel::~CIpcChannel()
{
    Close();
}

int CIpcChannel::Close()
{
    std::shared_ptr<BusPeer> peer = std::move(m_peer);
    if (!peer) return 1;
    peer->BeginClose();
    if (m_thread)
    {
        ::PostThreadMessageW(m_threadId, WM_QUIT, 0, 0);
        // From a handler the thread ends once that handler returns.
        if (::GetCurrentThreadId() != m_threadId && !common::WaitLettingSendsThrough(m_thread.get(), m_closeTimeoutMs))
            LOG4CPLUS_WARN(BusPeer::_Logger(), L"peer " << m_peerName.GetString() << L": the bus thread did not end within "
                                                        << m_closeTimeoutMs
                                                        << L" ms; its view stays mapped until it does");
        m_thread.reset();
    }
    // The view goes with the last owner: here, or on the bus thread when it ends late.
    peer.reset();
    return 1;
}

ATL::CStringW CIpcChannel::CurrentSender() const
{
    return m_peer ? m_peer->CurrentSender() : ATL::CStringW();
}

bool CIpcChannel::IsJoined() const noexcept
{
    return m_peer && m_peer->IsJoined();
}

namespace
{
void Assign(ipc::Handler& entry, IpcTextHandler fn)
{
    entry.kind = ipc::KindText;
    entry.text = std::move(fn);
}
void Assign(ipc::Handler& entry, IpcParamsHandler fn)
{
    entry.kind = ipc::KindParams;
    entry.params = std::move(fn);
}
void Assign(ipc::Handler& entry, IpcDataHandler fn)
{
    entry.kind = ipc::KindData;
    entry.data = std::move(fn);
}

template <class Fn>
int AddHandler(BusPeer* peer, int code, Fn fn, const wchar_t* expectedSender)
{
    if (peer && fn)
    {
        ipc::Handler entry;
        Assign(entry, std::move(fn));
        entry.expectedSender = expectedSender;
        peer->AddHandler(code, std::move(entry));
    }
    return 0;
}
} // namespace

int CIpcChannel::RegisterHandler(int code, IpcTextHandler handler, const wchar_t* expectedSender)
{
    return AddHandler(m_peer.get(), code, std::move(handler), expectedSender);
}

int CIpcChannel::RegisterParamsHandler(int code, IpcParamsHandler handler, const wchar_t* expectedSender)
{
    return AddHandler(m_peer.get(), code, std::move(handler), expectedSender);
}

int CIpcChannel::RegisterDataHandler(int code, IpcDataHandler handler, const wchar_t* expectedSender)
{
    return AddHandler(m_peer.get(), code, std::move(handler), expectedSender);
}

int CIpcChannel::InvokeHandler(int code, const ATL::CStringW& text)
{
    if (!m_peer) return 0;
    std::optional<IpcTextHandler> handler = m_peer->TextHandler(code);
    if (!handler) return 0;
    (*handler)(text);
    return 1;
}

IpcSendResult CIpcChannel::SendText(const ATL::CStringW& text, const ATL::CStringW& peerName, int code)
{
    if (!m_peer) return IpcSendResult::NotJoined;
    if (text.GetLength() > ipc::kMaxTextChars)
    {
        LOG4CPLUS_WARN(BusPeer::_Logger(), L"peer " << m_peerName.GetString() << L": a text of " << text.GetLength()
                                                    << L" characters for code " << code << L" refused");
        return IpcSendResult::Refused;
    }
    return m_peer->Send(ipc::KindText, peerName, code, [&](BYTE* slot) {
        std::memcpy(slot, text.GetString(), sizeof(wchar_t) * (static_cast<size_t>(text.GetLength()) + 1));
    });
}

IpcSendResult CIpcChannel::SendParams(const IpcParams& params, const ATL::CStringW& peerName, int code)
{
    if (!m_peer) return IpcSendResult::NotJoined;
    if (params.text.GetLength() > ipc::kMaxParamsTextChars)
    {
        LOG4CPLUS_WARN(BusPeer::_Logger(), L"peer " << m_peerName.GetString() << L": a text of "
                                                    << params.text.GetLength() << L" characters for code " << code
                                                    << L" refused");
        return IpcSendResult::Refused;
    }
    return m_peer->Send(ipc::KindParams, peerName, code, [&](BYTE* slot) {
        ipc::StoreInt(slot + offsetof(ipc::ParamsSlot, n1), params.n1);
        ipc::StoreInt(slot + offsetof(ipc::ParamsSlot, n2), params.n2);
        ipc::StoreInt(slot + offsetof(ipc::ParamsSlot, n3), params.n3);
        std::memcpy(slot + offsetof(ipc::ParamsSlot, text), params.text.GetString(),
                    sizeof(wchar_t) * (static_cast<size_t>(params.text.GetLength()) + 1));
    });
}

IpcSendResult CIpcChannel::SendData(const void* data, size_t size, const ATL::CStringW& peerName, int code)
{
    if (!m_peer) return IpcSendResult::NotJoined;
    if (size > static_cast<size_t>(ipc::kMaxDataBytes) || (size && !data))
    {
        LOG4CPLUS_WARN(BusPeer::_Logger(), L"peer " << m_peerName.GetString() << L": " << size
                                                    << L" bytes for code " << code << L" refused");
        return IpcSendResult::Refused;
    }
    return m_peer->Send(ipc::KindData, peerName, code, [&](BYTE* slot) {
        if (size) std::memcpy(slot, data, size);
    });
}

std::optional<IpcPeerInfo> CIpcChannel::FindPeer(const ATL::CStringW& name) const
{
    return m_peer ? m_peer->FindPeer(name) : std::nullopt;
}

std::optional<IpcPeerInfo> CIpcChannel::FindPeerByThread(DWORD threadId) const
{
    return m_peer ? m_peer->FindPeerByThread(threadId) : std::nullopt;
}

int CIpcChannel::PostToPeer(const ATL::CStringW& peerName, int kind, int code)
{
    if (!IsJoined()) return 0;
    std::optional<IpcPeerInfo> peer = m_peer->FindPeer(peerName);
    if (!peer || !peer->running) return 0;
    return m_peer->Post(peer->threadId, kind, code) ? 1 : 0;
}

void CIpcChannel::GetSlotData(const void*& data, const ATL::CStringW& peerName) const
{
    if (!m_peer) return;
    if (int32_t offset = m_peer->SlotOffsetOf(peerName)) data = m_peer->View() + offset;
}

void CIpcChannel::GetSlotParams(const ATL::CStringW& peerName, IpcParams& params) const
{
    if (!m_peer) return;
    const int32_t offset = m_peer->SlotOffsetOf(peerName);
    if (!offset) return;
    params = ipc::ReadParams(m_peer->View() + offset);
}

void CIpcChannel::GetSlotText(ATL::CStringW& text, const ATL::CStringW& peerName) const
{
    if (!m_peer) return;
    if (int32_t offset = m_peer->SlotOffsetOf(peerName))
        text = ipc::ReadText(m_peer->View() + offset);
}
