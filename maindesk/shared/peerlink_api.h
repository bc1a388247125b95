// Peerlink, the outside messaging library between the hubs and the game player,
// as the hubs use it. Every program is a numbered peer; a peer object sends
// byte messages to other peers by id and hands the messages it receives to an
// advised sink, on a thread of Peerlink's own (the delivery thread).
//
// Only the entries below are used; the other slots are placeholders that keep
// the slot numbers. The calling conventions (WINAPI for the export,
// STDMETHODCALLTYPE for every slot, as COM interfaces have them: on i686 the
// compiler's default for member functions differs), the argument widths and
// the placeholders' arguments are fixed here for the project's stand-in
// (platform/peerlink/) and are to be checked against the real library before
// the product uses it.
#pragma once

#include <windows.h>

#include <unknwn.h>

namespace peerlink
{

// The library lies beside the module that uses it (this is combined with the
// module's own full path), and is never unloaded.
inline constexpr wchar_t kLibraryBesideModule[] = L"..\\Peerlink.dll";
inline constexpr char kCreatePeerExport[] = "CreateIPCPeerArray";

// {DCF17584-06B8-4D54-90E0-A0D8E545DFB0}
inline constexpr IID IID_IPeerlinkEvent = {
    0xDCF17584, 0x06B8, 0x4D54, {0x90, 0xE0, 0xA0, 0xD8, 0xE5, 0x45, 0xDF, 0xB0}};

// The sink a peer is advised with, slots 0 to 8. Peerlink calls it on its
// delivery thread, and slot 8 also on the sending thread.
struct IPeerlinkEvent : public IUnknown
{
    // Slots 3 to 5: notifications the hubs do not use.
    virtual HRESULT STDMETHODCALLTYPE OnPeerNotice2(LONG first, LONG second) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnPeerNotice1(LONG first) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnPeerNotice3(LONG first, LONG second, LONG third) = 0;
    // Slot 6: a message of `size` bytes from peer `sender`; `data` is valid
    // during the call only and need not end in a zero byte.
    virtual HRESULT STDMETHODCALLTYPE OnReceiveData(LONG sender, const char* data, LONG size) = 0;
    // Slot 7: a notification the hubs do not use.
    virtual HRESULT STDMETHODCALLTYPE OnPeerNotice3b(LONG first, LONG second, LONG third) = 0;
    // Slot 8: a message that did not reach `target`; `result` is the send's.
    virtual HRESULT STDMETHODCALLTYPE OnSendFailed(LONG offset, LONG target, LONG result) = 0;
};

// The peer object, slots 0 to 18; the hubs use Release (2), Advise (10) and
// Send (18).
struct IPeerlinkPeer : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Unused3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused4() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused5() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused6() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused7() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused8() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused9() = 0;
    // Slot 10: from now on received messages go to `sink`.
    virtual HRESULT STDMETHODCALLTYPE Advise(IPeerlinkEvent* sink) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused11() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused12() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused13() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused14() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused15() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused16() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused17() = 0;
    // Slot 18: `length` bytes at `data` to peer `target`.
    virtual HRESULT STDMETHODCALLTYPE Send(LONG target, const void* data, LONG length, DWORD flags) = 0;
};

// CreateIPCPeerArray(own id, 1, 1, ids, count, ids, count, 0, &peer): a peer
// with id `ownId` that talks to the listed peers; the constants are passed as
// they stand. A result of 0 or more is success, with the peer written.
using CreateIPCPeerArrayFn = HRESULT(WINAPI*)(LONG ownId, LONG first, LONG second, const LONG* ids, LONG count,
                                              const LONG* sameIds, LONG sameCount, LONG last, IPeerlinkPeer** peer);

} // namespace peerlink
