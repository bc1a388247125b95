// The Peerlink stand-in (Peerlink.dll, tests and development only; nothing
// installs it): what its users, its test peer peerlinkpeer.exe and the tests
// share. The library itself follows maindesk/shared/peerlink_api.h.
//
// Transport: one mailslot per peer id (its inbox), named
// \\.\mailslot\<prefix>peerlink\<id>. A message is a Record header followed by
// its bytes; a send writes one message into the target's inbox and never
// waits for the receiver. Each advised peer reads its inbox on a thread of its
// own (the delivery thread) and calls the sink's OnReceiveData there, in order.
//
// A peer is made with the list of its target ids and may send to any id. A
// send to an id without an inbox fails, and the sender's advised sink hears of
// it on the sending thread (slot 8, OnSendFailed(0, target, result)).
//
// Environment, read at each call:
//   PEERLINK_STANDIN_PREFIX  the inbox names' prefix, so that test processes
//                            running at the same time never share an inbox
//   PEERLINK_STANDIN_FAIL    "create": CreateIPCPeerArray fails (E_FAIL);
//                            "advise": the peer's Advise fails (E_FAIL)
//   PEERLINK_STANDIN_JOURNAL a file to which every call appends one line:
//                            "create <own> <id>,<id>,... 0x<hr>",
//                            "advise <own> 0x<hr>",
//                            "send <own> <target> <length> 0x<hr>",
//                            "release <own>"
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace peerlink_standin
{

inline constexpr wchar_t kPrefixVariable[] = L"PEERLINK_STANDIN_PREFIX";
inline constexpr wchar_t kFailVariable[] = L"PEERLINK_STANDIN_FAIL";
inline constexpr wchar_t kJournalVariable[] = L"PEERLINK_STANDIN_JOURNAL";
inline constexpr wchar_t kFailCreate[] = L"create";
inline constexpr wchar_t kFailAdvise[] = L"advise";
// Below the binaries' folder.
inline constexpr wchar_t kStandinFolder[] = L"peerlink_standin\\";
inline constexpr wchar_t kLibraryName[] = L"Peerlink.dll";

// The header of every message in an inbox.
struct Record
{
    uint32_t magic;
    int32_t sender;
    uint32_t length; // bytes that follow
};
inline constexpr uint32_t kRecordMagic = 0x4B4C5050; // "PPLK"
// The largest message a send takes: Wine's mailslots carry 64 KiB at most.
inline constexpr uint32_t kMaxMessageBytes = 60 * 1024;

inline std::wstring Environment(const wchar_t* name)
{
    const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return std::wstring();
    std::wstring value(size, L'\0');
    const DWORD n = ::GetEnvironmentVariableW(name, &value[0], size);
    value.resize(n < size ? n : 0);
    return value;
}

inline std::wstring InboxName(long id)
{
    return L"\\\\.\\mailslot\\" + Environment(kPrefixVariable) + L"peerlink\\" + std::to_wstring(id);
}

} // namespace peerlink_standin
