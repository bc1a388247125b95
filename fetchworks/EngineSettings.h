// Bounds and settings of the engine that tests may change: the HTTP timeouts,
// the wait of a call from another thread, the largest body kept in memory, the
// download SDK's archive address and digests, the elevation question and the
// clock. Read by the exports, the HTTP workers and the engine's thread, so they
// live outside the engine.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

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
    std::atomic<int> elevation{-1};     // -1: ask the process token; 0 or 1: given
    std::atomic<uint64_t> fixedTicks{0}; // non-zero: the clock stands at this value
    // Test builds: what the next export throws behind its barrier (0 nothing,
    // 1 bad_alloc, 2 length_error, 3 a carried HRESULT, 4 an int).
    std::atomic<int> exportFault{0};
};

// The one instance (constant-initialised, never destroyed).
EngineSettings& Settings() noexcept;

// Milliseconds of the engine's clock (GetTickCount64 unless fixed).
uint64_t NowTicks() noexcept;

// Whether the process runs elevated (the token's elevation unless given).
bool IsProcessElevated() noexcept;

// The download SDK's archive: "http://" + the dependency host + "/pcdeps/tp.zip".
std::string SdkArchiveUrl();
// Its SHA-256 (hex); empty refuses every archive.
std::string SdkArchiveSha256();
// SHA-256 values of SDK libraries that an elevated process may load.
std::vector<std::string> AcceptedSdkSha256();

// Test overrides of the three values above.
void OverrideSdkArchiveUrl(const std::string& url);
void OverrideSdkArchiveSha256(const std::string& hex);
void OverrideAcceptedSdkSha256(const std::vector<std::string>& list);

} // namespace fetchworks
