// The shared-memory bus between the system's processes (main hub, update hub,
// installer hub, starter, the outside game player).
//
// Each participant ("peer") has a name of at most 11 characters and a 4 KB
// outgoing slot in a 64 KB named file mapping. A sender writes its message into
// its own slot, posts the thread message code + 5000 to the receiver's bus
// thread (wParam the kind, lParam the sender's bus thread id), and waits until
// the receiver sets the shared release event. The layout, the names and the
// notification are an interface with separately built programs and are kept to
// the byte.
//
// What this end adds, without changing what outside peers see:
// - payloads, names and registrations that would not fit are refused (nothing
//   is written, nothing posted); a receiver reads at most to the end of a slot
//   and checks every slot offset it reads from the mapping;
// - a peer that joins again reuses its dead record, and messages go to the
//   newest live record of a name;
// - senders of this system take the "<mapping>SEND" mutex from writing their
//   slot until their release, and wait at most a bound (10 s by default);
//   registration runs under "<mapping>REG";
// - a handler is stored with its kind and, optionally, the sender it expects; a
//   notification of another kind or sender, or from an unknown sender, is
//   dropped and the sender released;
// - shared objects carry a descriptor that lets an elevated and an unelevated
//   peer open them (common/named_object_security.h).
//
// Threads: handlers run on the channel's bus thread while the sender waits.
// Do not send from a handler: the sender being served holds the send mutex, so
// such a send waits out its bound. Close ends the bus thread with a bound; a
// bus thread that does not end in time keeps the view mapped (and its module
// loaded) until it does.
#pragma once

#include <windows.h>

#include <atlstr.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "common/handles.h"
#include "common/shared_names.h"

namespace common::ipc
{

// ---------------------------------------------------------------------------
// Mapping layout (little-endian, fixed width; never pointers or size_t).
// ---------------------------------------------------------------------------

inline constexpr DWORD kMappingSize = 0x10000;
inline constexpr int kSlotSize = 4096;
inline constexpr int kRecordSize = 32;
inline constexpr int kMaxPeers = 15;     // slots 1..15 follow the 4 KB header page
inline constexpr int kMaxNameChars = 11; // plus the terminating zero
inline constexpr int kMaxTextChars = 2047;       // kind 3
inline constexpr int kMaxParamsTextChars = 2041; // kind 2
inline constexpr int kMaxDataBytes = 4096;       // kind 1

struct BusHeader
{
    int32_t peerCount;        // registrations since the mapping was created
    int32_t lastRecordOffset; // 32 x peerCount
    int32_t sequence;         // bumped by every registration, never read
    uint8_t reserved[20];
};

struct PeerRecord // record k lies at 32 x k, k = 1 ... peerCount
{
    wchar_t name[kMaxNameChars + 1]; // UTF-16, zero-terminated
    int32_t slotOffset;              // 4096 x k
    uint32_t threadId;               // the peer's bus thread
};

struct ParamsSlot // kind 2
{
    int32_t n1;
    int32_t n2;
    int32_t n3;
    wchar_t text[(kSlotSize - 12) / 2];
};

static_assert(sizeof(wchar_t) == 2, "the bus carries UTF-16");
static_assert(sizeof(BusHeader) == 32 && offsetof(BusHeader, peerCount) == 0 &&
                  offsetof(BusHeader, lastRecordOffset) == 4 && offsetof(BusHeader, sequence) == 8 &&
                  offsetof(BusHeader, reserved) == 12,
              "header layout");
static_assert(sizeof(PeerRecord) == kRecordSize && offsetof(PeerRecord, name) == 0 &&
                  offsetof(PeerRecord, slotOffset) == 24 && offsetof(PeerRecord, threadId) == 28,
              "peer record layout");
static_assert(sizeof(ParamsSlot) == kSlotSize && offsetof(ParamsSlot, n2) == 4 && offsetof(ParamsSlot, n3) == 8 &&
                  offsetof(ParamsSlot, text) == 12,
              "kind-2 slot layout");
static_assert(kRecordSize * (kMaxPeers + 1) <= kSlotSize, "records fit in the header page");
static_assert(kSlotSize * (kMaxPeers + 1) == static_cast<int>(kMappingSize), "slots fill the mapping");
static_assert(kMaxTextChars + 1 == kSlotSize / 2 && kMaxParamsTextChars + 1 == (kSlotSize - 12) / 2,
              "texts fit their slot with the terminator");

enum Kind : int
{
    KindData = 1,   // bytes; sender and receiver agree on their length per code
    KindParams = 2, // three int32 and a text
    KindText = 3,   // a text
};

} // namespace common::ipc

// Three numbers and a text: a kind-2 payload inside a process.
struct IpcParams
{
    int n1 = 0;
    int n2 = 0;
    int n3 = 0;
    ATL::CStringW text;
};

// A peer record as read from the mapping (a copy, checked).
struct IpcPeerInfo
{
    int index = 0; // record number k
    ATL::CStringW name;
    int32_t slotOffset = 0;
    DWORD threadId = 0;
    bool running = false; // its bus thread ran when the record was read (FindPeer only)
};

// The bus objects' names and the bounds: the seams tests use.
struct IpcChannelOptions
{
    ATL::CStringW mappingName = names::kBusMappingName;
    ATL::CStringW backingFileName = names::kBusBackingFileName; // in the temporary folder
    DWORD sendTimeoutMs = 10000;  // for the send mutex, and again for the release
    DWORD closeTimeoutMs = 5000;  // for the bus thread to end

    // A bus of its own: the event, the mutexes and the backing file follow the name.
    static IpcChannelOptions ForBus(const wchar_t* mappingName);
};

namespace common
{
// Test seam: the options of every channel this module builds from a peer name
// alone (the hubs build theirs that way); std::nullopt restores the product's
// own. Answers the options it took the place of.
std::optional<IpcChannelOptions> SetDefaultIpcChannelOptionsForTest(std::optional<IpcChannelOptions> options);
} // namespace common

enum class IpcSendResult
{
    Delivered,  // the receiver handled (or dropped) it and released the sender
    Stored,     // empty peer name: the own slot was written, nobody told
    NotPosted,  // no such peer, its bus thread has ended, or the posts failed
    TimedOut,   // no release (or no send mutex) within the bound
    Refused,    // the payload does not fit its slot: nothing written
    NotJoined,  // this channel reaches nobody (no view, name too long, bus full)
};

typedef std::function<void(const void* data)> IpcDataHandler; // kind 1: the sender's slot, 4096 bytes
typedef std::function<void(int n1, int n2, int n3, ATL::CStringW text)> IpcParamsHandler; // kind 2
typedef std::function<void(ATL::CStringW text)> IpcTextHandler;                           // kind 3

namespace common::ipc
{
class BusPeer;
}

// One peer's end of the bus.
class CIpcChannel
{
public:
    // Joins the bus under `peerName`: opens the release event, the mutexes and
    // the mapping (creating what does not exist), starts the bus thread, waits
    // until its message queue exists and registers. A channel that cannot join
    // logs why once and then reaches nobody.
    // Without options: the module's default options (the product's own unless
    // a test set others).
    explicit CIpcChannel(const ATL::CStringW& peerName);
    CIpcChannel(const ATL::CStringW& peerName, const IpcChannelOptions& options);
    ~CIpcChannel();
    CIpcChannel(const CIpcChannel&) = delete;
    CIpcChannel& operator=(const CIpcChannel&) = delete;

    // Ends the bus thread (bounded), unmaps the view, closes the handles and
    // deletes the backing file when nobody else uses it. Handlers stop being
    // called from here on. While it waits for the bus thread, messages sent to
    // the calling thread are handled, so a handler waiting in a SendMessage to
    // that thread's window is let through. Always 1; the record stays behind
    // for a later join.
    int Close();

    bool IsJoined() const noexcept;
    const ATL::CStringW& PeerName() const noexcept { return m_peerName; }
    // The bus thread's id; 0xFFFFFFFF when there is none.
    DWORD BusThreadId() const noexcept { return m_threadId; }

    // Store a handler for `code` unless one is stored already (the first stays).
    // With `expectedSender`, notifications from any other peer are dropped.
    // Always 0.
    int RegisterHandler(int code, IpcTextHandler handler, const wchar_t* expectedSender = nullptr);
    int RegisterParamsHandler(int code, IpcParamsHandler handler, const wchar_t* expectedSender = nullptr);
    int RegisterDataHandler(int code, IpcDataHandler handler, const wchar_t* expectedSender = nullptr);
    // Calls the text handler of `code` on the calling thread: 1, or 0 when there is none.
    int InvokeHandler(int code, const ATL::CStringW& text);
    // Inside a handler, on the bus thread: the name of the peer whose message it
    // handles (empty elsewhere).
    ATL::CStringW CurrentSender() const;

    // Kind 3: at most 2047 characters. Kind 2: a text of at most 2041. Kind 1:
    // at most 4096 bytes. An empty peer name only writes the own slot.
    IpcSendResult SendText(const ATL::CStringW& text, const ATL::CStringW& peerName, int code);
    IpcSendResult SendParams(const IpcParams& params, const ATL::CStringW& peerName, int code);
    IpcSendResult SendData(const void* data, size_t size, const ATL::CStringW& peerName, int code);

    // The newest record of `name` whose bus thread runs, else the newest of that name.
    std::optional<IpcPeerInfo> FindPeer(const ATL::CStringW& name) const;
    // The newest record with this bus thread id.
    std::optional<IpcPeerInfo> FindPeerByThread(DWORD threadId) const;
    // Posts the notification only (up to 10 tries, 100 ms apart, to a running
    // bus thread): 1 when posted. Senders use Send*, which also write and wait.
    int PostToPeer(const ATL::CStringW& peerName, int kind, int code);
    // The named peer's slot as mapped here (the own slot for an empty name);
    // the outputs stay unchanged for an unknown name or a channel without view.
    void GetSlotData(const void*& data, const ATL::CStringW& peerName) const;
    void GetSlotParams(const ATL::CStringW& peerName, IpcParams& params) const;
    void GetSlotText(ATL::CStringW& text, const ATL::CStringW& peerName) const;

private:
    ATL::CStringW m_peerName;
    DWORD m_threadId = 0xFFFFFFFF;
    common::unique_handle m_thread;
    DWORD m_closeTimeoutMs = 5000;
    std::shared_ptr<common::ipc::BusPeer> m_peer; // shared with the bus thread
};
