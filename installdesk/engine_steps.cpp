// The engine and runtime steps of the install thread: the VirtualBox 4.3 test,
// the VirtualBox driver package, the BlueStacks tools, the runtime
// redistributable and the web page plug-in's registration. The thread calls
// them in their order already; their work is not built yet, so each logs one
// line and does nothing (the test answers "not installed").
#include "installdesk/install_thread.h"
#include "installdesk/installdesk_settings.h"

namespace installdesk
{

int CInstallThread::IsVirtualBox43Installed()
{
    StepNotBuilt(L"IsVirtualBox43Installed");
    return 0;
}

void CInstallThread::InstallVBoxDriver()
{
    StepNotBuilt(L"InstallVBoxDriver");
}

void CInstallThread::RunSignTool()
{
    StepNotBuilt(L"RunSignTool");
}

void CInstallThread::RunBstInstHelper()
{
    StepNotBuilt(L"RunBstInstHelper");
}

void CInstallThread::InstallVcRedist()
{
    StepNotBuilt(L"InstallVcRedist");
}

void CInstallThread::RegisterPagectl()
{
    StepNotBuilt(L"RegisterPagectl");
}

} // namespace installdesk
