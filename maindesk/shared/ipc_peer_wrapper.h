// The hubs' end of Peerlink (maindesk/shared/peerlink_api.h): the wrapper that
// loads the library beside the module and holds one connected peer, and the two
// roles a peer class takes on itself, CIPCPeerImpl (its wrapper, with the class
// as the sink) and CIPCEvent (the sink). The main hub's player link is peer 400,
// the guest machine hub's BlueStacks engine peer 101.
#pragma once

#include <windows.h>

#include <atlbase.h>
#include <atlstr.h>

#include <vector>

#include "maindesk/shared/peerlink_api.h"

namespace maindesk
{

class IPCPeerWrapper
{
public:
    IPCPeerWrapper() = default;
    ~IPCPeerWrapper();
    IPCPeerWrapper(const IPCPeerWrapper&) = delete;
    IPCPeerWrapper& operator=(const IPCPeerWrapper&) = delete;

    // Connects as peer `ownId` to `targetIds`, advising `sink` (queried for
    // IPeerlinkEvent and kept). 1 when connected, already connected or given no
    // ids; 0 when the library, its export, the peer or the advice fails (the
    // wrapper then holds no peer). Peerlink.dll is loaded from `library`, by
    // default PeerlinkLibraryPath(), and never unloaded, since its thread may
    // still deliver.
    int CreateIPCPeer(LONG ownId, const std::vector<LONG>& targetIds, IUnknown* sink,
                      const ATL::CStringW& library = ATL::CStringW());

    bool Connected() const noexcept { return m_peer != nullptr; }
    // Lets go of the peer and the sink: once it returns, Peerlink delivers
    // nothing more to the sink (unless called on the delivery thread).
    void Disconnect();
    // `length` bytes to peer `target` (slot 18); E_UNEXPECTED without a peer.
    HRESULT Send(LONG target, const void* data, LONG length, DWORD flags = 0);

private:
    CComPtr<peerlink::IPeerlinkPeer> m_peer;
    CComPtr<peerlink::IPeerlinkEvent> m_sink;
};

// The library's path: beside this module, or in the test build the path that a
// test put in place (test setting peerlink=).
ATL::CStringW PeerlinkLibraryPath();
#if defined(DESKSHELL_HUB_TEST_HOOKS)
// An empty path restores the one beside the module.
void SetPeerlinkLibraryForTest(const ATL::CStringW& path);
#endif

// The sink role: T answers OnPeerData(sender, data, size) on Peerlink's
// delivery thread. The object is owned by its class, so AddRef and Release
// count nothing; the notifications the hubs do not use answer 0. No exception
// leaves towards Peerlink: on its thread one would end the process.
template <class T>
class CIPCEvent : public peerlink::IPeerlinkEvent
{
public:
    STDMETHOD(QueryInterface)(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        if (::InlineIsEqualGUID(iid, IID_IUnknown) || ::InlineIsEqualGUID(iid, peerlink::IID_IPeerlinkEvent))
        {
            *out = static_cast<peerlink::IPeerlinkEvent*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return 1; }
    STDMETHOD_(ULONG, Release)() override { return 1; }
    STDMETHOD(OnPeerNotice2)(LONG, LONG) override { return 0; }
    STDMETHOD(OnPeerNotice1)(LONG) override { return 0; }
    STDMETHOD(OnPeerNotice3)(LONG, LONG, LONG) override { return 0; }
    STDMETHOD(OnReceiveData)(LONG sender, const char* data, LONG size) override
    {
        try
        {
            return static_cast<T*>(this)->OnPeerData(sender, data, size);
        }
        catch (...)
        {
            return 0;
        }
    }
    STDMETHOD(OnPeerNotice3b)(LONG, LONG, LONG) override { return 0; }
    // A peer class that follows failed sends overrides it.
    STDMETHOD(OnSendFailed)(LONG, LONG, LONG) override { return 0; }

protected:
    ~CIPCEvent() = default;
};

// The peer role: the class's wrapper, connected with the class itself as sink.
template <class T>
class CIPCPeerImpl
{
protected:
    ~CIPCPeerImpl() = default;

    int CreateIPCPeer(LONG ownId, const std::vector<LONG>& targetIds, const ATL::CStringW& library = ATL::CStringW())
    {
        return m_peer.CreateIPCPeer(ownId, targetIds, static_cast<peerlink::IPeerlinkEvent*>(static_cast<T*>(this)),
                                    library);
    }

    IPCPeerWrapper m_peer;
};

} // namespace maindesk
