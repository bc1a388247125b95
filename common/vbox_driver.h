// The VirtualBox driver package that the installer puts in the native Program
// Files folder: removed with msiexec by the uninstaller and by the main hub in
// uninstall mode.
#pragma once

#include <windows.h>

#include "common/process_wait.h"

namespace common
{

// How long the uninstallers wait for msiexec: the package's removal may stop
// and delete a driver, and msiexec may wait for other installations.
inline constexpr DWORD kMsiexecWaitMs = 120 * 1000;

// Uninstalls "<native Program Files>\Brisko\VIDov\vboxdrv64.msi" (vboxdrv32.msi
// on 32-bit Windows) silently and without a restart: the folder is made when
// missing, the Windows Installer service started when it is stopped, and
// msiexec started by its full path in the system folder, hidden, with "runas"
// when `vistaOrLater`. Waits at most `boundMs` for msiexec (left running past
// the bound). Answers how the wait ended: Failed when msiexec did not start
// or no usable Program Files folder exists. Each outcome is logged.
WaitResult UninstallVBoxDriverPackage(bool vistaOrLater, DWORD boundMs);

} // namespace common
