// The download SDK's stand-in, fetching over the network, as the download
// engine of the test's own process: for the hub's SDK downloads.
#pragma once

#include "atl/testing/script_host.h"
#include "common/handles.h"
#include "fetchworks/TestHooks.h"
#include "platform/download_sdk/sdk_standin.h"

#include <windows.h>

namespace maindesk_test
{

class NetworkSdk
{
public:
    NetworkSdk()
    {
        const std::wstring folder = atl_testing::ProgramFolder() + L"download_sdk";
        m_module.reset(::LoadLibraryW((folder + L"\\download_interface.dll").c_str()));
        if (!m_module) return;
        auto network = reinterpret_cast<SdkStandin_SetNetworkMode_t>(
            reinterpret_cast<void*>(::GetProcAddress(m_module.get(), "SdkStandin_SetNetworkMode")));
        if (!network) return;
        network(1);
        FetchworksTest_SetElevated(0); // the stand-in's digest is no release's
        ready = FetchworksTest_SetSdkFolder(folder.c_str()) == 0;
    }
    bool ready = false;

private:
    common::unique_hmodule m_module;
};

} // namespace maindesk_test
