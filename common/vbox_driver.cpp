#include "common/vbox_driver.h"

#include <atlstr.h>

#include "common/elevated_launch.h"
#include "common/file_mgr.h"
#include "common/handles.h"
#include "common/logging.h"
#include "common/os_version.h"
#include "common/service_control.h"
#include "common/shared_names.h"
#include "common/special_folders.h"
#include "common/ini.h"

namespace common
{

namespace
{
struct VBoxDriver
{
    DECLARE_CLASS_LOGGER(VBoxDriver)
};
} // namespace

WaitResult UninstallVBoxDriverPackage(bool vistaOrLater, DWORD boundMs)
{
    auto& log = VBoxDriver::_Logger();
    const ATL::CStringW programFiles = GetNativeProgramFilesDir();
    if (programFiles.IsEmpty() || !IsAbsolutePath(programFiles.GetString()))
    {
        LOG4CPLUS_ERROR(log, L"no usable Program Files folder: \"" << LogSafe(programFiles.GetString()) << L"\"");
        return WaitResult::Failed;
    }
    const ATL::CStringW folder = programFiles + names::kVBoxDriverPackageFolder;
    if (!CreateFolderPath(folder)) LOG4CPLUS_WARN(log, L"cannot make " << LogSafe(folder.GetString()));
    const ATL::CStringW package =
        folder + (Is64BitWindows() ? names::kVBoxDriverPackage64 : names::kVBoxDriverPackage32);

    const int state = GetServiceState(names::kMsiService);
    if (state != SERVICE_RUNNING && state != -1) suplibOsStartService(names::kMsiService);

    const ATL::CStringW msiexec = SystemToolPath(names::kMsiexecExe);
    ATL::CStringW params;
    params.Format(names::kMsiexecUninstallFormat, package.GetString());
    unique_handle process;
    if (msiexec.IsEmpty() ||
        !ShellStart(msiexec, params, vistaOrLater ? L"runas" : nullptr, SW_HIDE, nullptr, nullptr, &process))
    {
        LOG4CPLUS_ERROR(log, L"msiexec not started: " << LogSafe(msiexec.GetString()));
        return WaitResult::Failed;
    }
    DWORD exitCode = 0;
    const WaitResult result = WaitProcess(process.get(), boundMs, exitCode);
    switch (result)
    {
    case WaitResult::Ended: LOG4CPLUS_INFO(log, L"msiexec ended with " << exitCode); break;
    case WaitResult::TimedOut: LOG4CPLUS_WARN(log, L"msiexec still runs after " << boundMs << L" ms; left running"); break;
    case WaitResult::Failed: LOG4CPLUS_WARN(log, L"msiexec cannot be waited for"); break;
    }
    return result;
}

} // namespace common
