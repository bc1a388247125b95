// Small rules about task states and sizes shared by the engine's files.
#pragma once

#include <FileDownloadManager.h>

#include <climits>
#include <cstdint>

namespace fetchworks
{

inline bool IsFinished(int state)
{
    return state == DOWNLOAD_COMPLETED || state == DOWNLOAD_CANCELLED || state == DOWNLOAD_FAILED;
}

// Sizes in the records are 32-bit ints: larger values are reported as INT_MAX.
inline int ClampToInt(uint64_t value)
{
    return value > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

} // namespace fetchworks
