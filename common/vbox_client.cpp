#include "common/vbox_client.h"

#include <shlwapi.h>

#include "common/elevated_launch.h"
#include "common/format.h"
#include "common/handles.h"
#include "common/ini.h"
#include "common/module_path.h"
#include "common/os_version.h"
#include "common/shared_names.h"

namespace
{
// The machine's folder, relative to the host program's full path.
constexpr wchar_t kAndroidImgFromHost[] = L"..\\..\\AndroidImg\\";
} // namespace

CVBox::CVBox() : CVBox(VBoxToolSetup())
{
}

CVBox::CVBox(const VBoxToolSetup& setup) : m_setup(setup)
{
    Init();
}

void CVBox::Init()
{
    const ATL::CStringW host =
        m_setup.hostProgramPath.IsEmpty() ? common::GetModulePath(nullptr) : m_setup.hostProgramPath;
    const ATL::CStringW config = common::CombinePath(host, names::kConfigIniBesideModule);
    if (config.IsEmpty() || !::PathFileExistsW(config)) return;

    const ATL::CStringW image = common::ReadIniString(config, names::kSectionApkInfo, names::kKeyAndroidImagePath,
                                                      L"", names::kConfigValueChars);
    m_strVmPath = common::CombinePath(host, kAndroidImgFromHost + image);
    if (m_strVmPath.IsEmpty())
        LOG_ERROR(Prefix(L"CVBox::Init").GetString() << L"the machine path does not fit: " << image.GetString());
}

int CVBox::Close()
{
    return RunTool(names::kGuestctlVerbClose, L"CVBox::Close", L"Close", m_setup.closeAndCheckWaitMs);
}

int CVBox::Check()
{
    return RunTool(names::kGuestctlVerbCheck, L"CVBox::Check", L"Check", m_setup.closeAndCheckWaitMs);
}

int CVBox::Repair()
{
    return RunTool(names::kGuestctlVerbRepair, L"CVBox::Repair", L"Repair", m_setup.repairWaitMs);
}

ATL::CStringW CVBox::Prefix(const wchar_t* operation) const
{
    return common::FormatW(L"[%p][%s] ", static_cast<const void*>(this), operation);
}

int CVBox::RunTool(const wchar_t* verb, const wchar_t* operation, const wchar_t* failurePrefix, DWORD waitMs)
{
    const ATL::CStringW prefix = Prefix(operation);
    LOG_DEBUG(prefix.GetString() << L"begin");

    // The 64-bit tool drives the 64-bit VirtualBox service of 64-bit Windows,
    // whichever build this is.
    const wchar_t* tool = Is64BitWindows() ? names::kGuestctlX64Exe : names::kGuestctlX86Exe;
    const ATL::CStringW folder = m_setup.toolFolder.IsEmpty() ? GetModuleDir() : m_setup.toolFolder;
    const ATL::CStringW toolPath = folder + tool;

    // The path comes from a file and goes onto an elevated command line: a
    // quote in it could end the argument and add others.
    if (m_strVmPath.Find(L'"') >= 0)
    {
        LOG_ERROR(prefix.GetString() << L"the machine path holds a double quote; not starting the tool: "
                                     << m_strVmPath.GetString());
        return 0;
    }
    const ATL::CStringW params = common::QuoteArg(verb) + L" " + common::QuoteArg(m_strVmPath);
    LOG_DEBUG(prefix.GetString() << L"start szPro: " << toolPath.GetString() << L", szParam: "
                                 << params.GetString());

    const HANDLE started = ExecuteAsAdminEx(toolPath, params, FALSE);
    if (started == INVALID_HANDLE_VALUE)
    {
        LOG_ERROR(prefix.GetString() << failurePrefix
                                     << L" return FALSE because StartExe return INVALID_HANDLE_VALUE");
        return 0;
    }
    const common::unique_handle process(started);

    const DWORD wait = ::WaitForSingleObject(process.get(), waitMs);
    if (wait == WAIT_TIMEOUT)
    {
        // Ending it could leave the machine half repaired; it ends by itself.
        LOG_ERROR(prefix.GetString() << tool << L" still runs after " << waitMs
                                     << L" ms; no longer waiting for it, it is left running");
        return 0;
    }
    DWORD exitCode = names::kGuestctlExitFailure;
    if (wait != WAIT_OBJECT_0 || !::GetExitCodeProcess(process.get(), &exitCode))
    {
        LOG_ERROR(prefix.GetString() << L"cannot wait for " << tool << L" or read its exit code, error "
                                     << ::GetLastError());
        return 0;
    }
    LOG_DEBUG(prefix.GetString() << L"end");
    return exitCode == names::kGuestctlExitSuccess ? 1 : 0;
}

DWORD WINAPI CloseVBoxVm(LPVOID)
{
    CVBox vbox;
    vbox.Close();
    return 0;
}
