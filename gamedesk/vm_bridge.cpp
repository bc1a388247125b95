#include "gamedesk/vm_bridge.h"

#include "common/class_loader.h"
#include "common/file_io.h"
#include "gamedesk/log_prefix.h"

namespace gamedesk
{

CVmBridge::CVmBridge(const wchar_t* libraryPath, BridgeCallback callback)
    : CBridgeInterface<IVmMgr>(libraryPath ? libraryPath : L"", callback, DIID__IVmMgrEvents),
      m_comInit(::CoInitialize(nullptr))
{
    Initialize();
}

CVmBridge::~CVmBridge()
{
    ReleaseHub();
    if (SUCCEEDED(m_comInit)) ::CoUninitialize();
}

bool CVmBridge::Initialize()
{
    if (m_libraryPath.IsEmpty() || !IsFileExist(m_libraryPath))
    {
        GAMEDESK_LOG(WARN, L"no guest machine hub library at \"" << common::LogSafe(m_libraryPath.GetString())
                                                                  << L"\"");
        return false;
    }
    const int slash = m_libraryPath.ReverseFind(L'\\');
    const ATL::CStringW folder = slash > 0 ? m_libraryPath.Left(slash) : ATL::CStringW();

    // The library's own dependencies are found beside it, without changing
    // the search path of the rest of the process. It stays loaded.
    if (!::LoadLibraryExW(m_libraryPath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH))
    {
        GAMEDESK_LOG(WARN, L"cannot load " << common::LogSafe(m_libraryPath.GetString()) << L": "
                                           << ::GetLastError());
        return false;
    }
    const HRESULT created = common::CoCreateInstanceFromDll(&m_hub, m_libraryPath, CLSID_VmMgr);
    if (FAILED(created) || !m_hub)
    {
        m_hub.Release();
        GAMEDESK_LOG(WARN, L"cannot create the guest machine hub: " << L"0x" << std::hex << static_cast<unsigned long>(created) << std::dec);
        return false;
    }

    call(L"SetProDir", ATL::CComVariant(folder), ATL::CComVariant(L""));
    call(L"Init", ATL::CComVariant(L""), ATL::CComVariant(L""));

    if (!m_callback) return true;
    HRESULT hr = m_hub.QueryInterface(&m_container);
    if (SUCCEEDED(hr)) hr = m_container->FindConnectionPoint(DIID__IVmMgrEvents, &m_point);
    if (SUCCEEDED(hr)) hr = m_point->Advise(static_cast<IDispatch*>(this), &m_cookie);
    if (FAILED(hr))
    {
        m_cookie = 0;
        m_point.Release();
        m_container.Release();
        GAMEDESK_LOG(WARN, L"no events from the guest machine hub: " << L"0x" << std::hex << static_cast<unsigned long>(hr) << std::dec);
    }
    return true;
}

HRESULT CVmBridge::call(const wchar_t* method, const VARIANT& param1, const VARIANT& param2)
{
    if (!m_hub) return S_OK;
    // The previous answer is cleared, not leaked.
    m_lastResult.Clear();
    return m_hub->call(ATL::CComBSTR(method), ATL::CComVariant(param1), ATL::CComVariant(param2), &m_lastResult);
}

} // namespace gamedesk
