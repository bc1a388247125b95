// The installer's shortcut steps: the desktop and program-menu shortcuts the UI
// asks for, the drop folder's game icons (install thread), the bundling
// edition's list and icon (after SetupFinish) and the partner-store edition's
// clean-up (the thread's last step). Their callers are in place; their work is
// not built yet, so each logs one line and does nothing.
#include "installdesk/install_thread.h"
#include "installdesk/installdesk_settings.h"
#include "installdesk/setup_core.h"

namespace installdesk
{

void CInstallThread::CreateDropFolderLinks()
{
    StepNotBuilt(L"CreateDropFolderLinks");
}

void CInstallThread::RemoveEditionLinks()
{
    StepNotBuilt(L"RemoveEditionLinks");
}

} // namespace installdesk

void CSetupCore::CreateBundleLinks()
{
    installdesk::StepNotBuilt(L"CreateBundleLinks");
}

HRESULT CSetupCore::CreateDesktopLink(const VARIANT&, const VARIANT&, VARIANT*)
{
    installdesk::StepNotBuilt(L"CreateDesktopLink for " + std::wstring(strProductName));
    return S_OK;
}

HRESULT CSetupCore::CreateProgramsLinks(const VARIANT&, const VARIANT&, VARIANT*)
{
    installdesk::StepNotBuilt(L"CreateProgramsLinks for " + std::wstring(strProductName));
    return S_OK;
}
