// Bounds of the engine that tests may shorten: the HTTP timeouts, the wait of a
// call from another thread and the largest body kept in memory. Read by the
// exports and the HTTP workers, so they are atomics of their own and no engine
// state.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

namespace fetchworks
{

struct EngineSettings
{
    static constexpr DWORD kDefaultHttpTimeoutMs = 30 * 1000;
    static constexpr DWORD kDefaultCallTimeoutMs = 10 * 1000;
    static constexpr uint64_t kDefaultBodyCap = 256ull * 1024 * 1024;

    std::atomic<DWORD> httpTimeoutMs{kDefaultHttpTimeoutMs}; // connect, send and receive
    std::atomic<DWORD> callTimeoutMs{kDefaultCallTimeoutMs}; // a call from another thread
    std::atomic<uint64_t> bodyCap{kDefaultBodyCap};
    std::atomic<long> fetchAttempts{0}; // every attempt of an HTTP fetch, for tests
};

// The one instance (constant-initialised, never destroyed).
EngineSettings& Settings() noexcept;

} // namespace fetchworks
