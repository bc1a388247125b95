// The VirtualBox stand-in's own test seams, beside the product's VirtualBox
// names (common/vbox_names.h), which it shares with Guestctl and the tests.
#pragma once

#include "common/vbox_names.h"

namespace vboxcom
{

// Test seams of the stand-in (environment variables, inherited by child processes).
// The state file; unset: vboxcom_state.json beside the stand-in DLL.
inline constexpr wchar_t kStateFileEnv[] = L"VBOXCOM_STANDIN_STATE";
// The service stand-in's marker file; unset: VBoxSVC.marker beside VBoxSVC.exe.
inline constexpr wchar_t kMarkerFileEnv[] = L"VBOXCOM_STANDIN_MARKER";
// Milliseconds the service stand-in waits before it writes the marker.
inline constexpr wchar_t kServiceDelayEnv[] = L"VBOXCOM_STANDIN_SVC_DELAY_MS";

} // namespace vboxcom
