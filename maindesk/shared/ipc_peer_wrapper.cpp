#include "maindesk/shared/ipc_peer_wrapper.h"

#include <new>

#include "common/module_path.h"
#include "common/seam.h"

namespace maindesk
{
namespace
{
#if defined(DESKSHELL_HUB_TEST_HOOKS)
common::ValueSeam<ATL::CStringW>& LibrarySeam()
{
    static common::ValueSeam<ATL::CStringW> seam;
    return seam;
}
#endif
} // namespace

ATL::CStringW PeerlinkLibraryPath()
{
#if defined(DESKSHELL_HUB_TEST_HOOKS)
    if (std::optional<ATL::CStringW> path = LibrarySeam().Get()) return *path;
#endif
    return common::ModuleRelativePath(peerlink::kLibraryBesideModule);
}

#if defined(DESKSHELL_HUB_TEST_HOOKS)
void SetPeerlinkLibraryForTest(const ATL::CStringW& path)
{
    LibrarySeam().Set(path.IsEmpty() ? std::nullopt : std::optional<ATL::CStringW>(path));
}
#endif

IPCPeerWrapper::~IPCPeerWrapper()
{
    Disconnect();
}

void IPCPeerWrapper::Disconnect()
{
    m_peer.Release();
    m_sink.Release();
}

int IPCPeerWrapper::CreateIPCPeer(LONG ownId, const std::vector<LONG>& targetIds, IUnknown* sink,
                                  const ATL::CStringW& library)
{
    if (targetIds.empty() || m_peer) return 1;
    if (!sink) return 0;
    const ATL::CStringW path = library.IsEmpty() ? PeerlinkLibraryPath() : library;
    // Never freed: Peerlink's delivery thread may run as long as the process.
    const HMODULE module = path.IsEmpty() ? nullptr : ::LoadLibraryW(path);
    if (!module) return 0;
    std::vector<LONG> ids;
    try
    {
        ids = targetIds;
    }
    catch (const std::bad_alloc&)
    {
        ::OutputDebugStringW(L"IPCPeerWrapper::CreateIPCPeer - Alloc Memory(pIDs) failed!");
        return 0;
    }
    const auto create =
        reinterpret_cast<peerlink::CreateIPCPeerArrayFn>(::GetProcAddress(module, peerlink::kCreatePeerExport));
    if (!create) return 0;
    const LONG count = static_cast<LONG>(ids.size());
    CComPtr<peerlink::IPeerlinkPeer> peer;
    if (FAILED(create(ownId, 1, 1, ids.data(), count, ids.data(), count, 0, &peer)) || !peer) return 0;
    CComPtr<peerlink::IPeerlinkEvent> events;
    if (FAILED(sink->QueryInterface(peerlink::IID_IPeerlinkEvent, reinterpret_cast<void**>(&events))) || !events)
        return 0;
    if (FAILED(peer->Advise(events))) return 0; // the peer is released here
    m_sink = events;
    m_peer = peer;
    return 1;
}

HRESULT IPCPeerWrapper::Send(LONG target, const void* data, LONG length, DWORD flags)
{
    if (!m_peer) return E_UNEXPECTED;
    return m_peer->Send(target, data, length, flags);
}

} // namespace maindesk
