// A test DLL that holds a bus channel, for the unload tests: the channel's bus
// thread must keep the DLL loaded until Close, and let it go after.
#include "common/ipc_channel.h"

#include <memory>

namespace
{
std::unique_ptr<CIpcChannel> g_channel;
}

extern "C" int __cdecl BusProbeOpen(const wchar_t* bus, const wchar_t* peer)
{
    if (!bus || !peer) return 0;
    try
    {
        g_channel = std::make_unique<CIpcChannel>(peer, IpcChannelOptions::ForBus(bus));
        g_channel->RegisterHandler(0x100, [](ATL::CStringW) {});
        return g_channel->IsJoined() ? 1 : 0;
    }
    catch (...)
    {
        return 0;
    }
}

extern "C" int __cdecl BusProbeClose()
{
    if (!g_channel) return 0;
    g_channel->Close();
    g_channel.reset();
    return 1;
}
