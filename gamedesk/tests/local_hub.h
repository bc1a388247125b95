// The hub class in the test's own process (gamedesk_core): one object with a
// recording event sink, released at the end of the scope.
#pragma once

#include "gamedesk/app_mgr.h"

#include "atl/testing/script_host.h"
#include "common/handles.h"
#include "common/ini.h"
#include "fetchworks/TestHooks.h"
#include "platform/download_sdk/sdk_standin.h"
#include "platform/hubprobe/event_recorder.h"
#include "platform/hubprobe/hubhost.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace gamedesk_test
{

using Event = hubhost::SinkEvent;

inline std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes the bytes, making the folders first.
inline void WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// One value of section AppInfo of an information file; "<none>" when missing.
inline std::wstring IniValue(const std::filesystem::path& ini, const wchar_t* key)
{
    const ATL::CStringW value = common::ReadIniString(ini.wstring().c_str(), L"AppInfo", key, L"<none>", 4096);
    return std::wstring(value.GetString(), static_cast<size_t>(value.GetLength()));
}

class EventRecorder final : public hubhost::EventRecorder
{
public:
    EventRecorder() : hubhost::EventRecorder(DIID__IAppMgrEvents) {}
};

class LocalHub
{
public:
    LocalHub()
    {
        hr = CComObject<gamedesk::CAppMgr>::CreateInstance(&hub);
        if (!hub) return;
        hub->AddRef();
        CComQIPtr<IConnectionPointContainer> container(static_cast<IAppMgr*>(hub));
        if (container && SUCCEEDED(container->FindConnectionPoint(DIID__IAppMgrEvents, &m_point)))
            m_point->Advise(&sink, &m_cookie);
    }
    ~LocalHub()
    {
        if (m_point && m_cookie) m_point->Unadvise(m_cookie);
        m_point.Release();
        if (hub) hub->Release();
    }
    LocalHub(const LocalHub&) = delete;
    LocalHub& operator=(const LocalHub&) = delete;

    HRESULT Call(const wchar_t* word, const VARIANT& param1 = hubhost::Missing(),
                 const VARIANT& param2 = hubhost::Missing(), VARIANT* result = nullptr)
    {
        return hub->call(CComBSTR(word), param1, param2, result);
    }
    HRESULT SetProDir(const std::wstring& folder) { return Call(L"SETPRODIR", CComVariant(folder.c_str())); }

    HRESULT hr = E_FAIL;
    CComObject<gamedesk::CAppMgr>* hub = nullptr;
    EventRecorder sink;

private:
    CComPtr<IConnectionPoint> m_point;
    DWORD m_cookie = 0;
};

// Points the download engine at the SDK stand-in beside the test program and
// has the stand-in keep every task of `host` running until it is stopped. The
// stand-in stays loaded while the answer lives (null when it cannot be set up).
inline common::unique_hmodule HoldSdkTasks(const char* host)
{
    const std::wstring sdkFolder = atl_testing::ProgramFolder() + L"download_sdk";
    common::unique_hmodule sdk(::LoadLibraryW((sdkFolder + L"\\download_interface.dll").c_str()));
    if (!sdk) return sdk;
    auto script = reinterpret_cast<SdkStandin_Script_t>(
        reinterpret_cast<void*>(::GetProcAddress(sdk.get(), "SdkStandin_Script")));
    if (!script) return common::unique_hmodule();
    SdkStandinScript forever;
    forever.total = 0;
    forever.queries = UINT32_MAX;
    forever.fileWhere = 0;
    script(host, &forever);
    FetchworksTest_SetElevated(0); // the stand-in's digest is no release's
    if (FetchworksTest_SetSdkFolder(sdkFolder.c_str()) != 0) return common::unique_hmodule();
    return sdk;
}

} // namespace gamedesk_test
