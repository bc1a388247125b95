// The check, the repair, disk replacement and cloning are not built yet: each
// operation writes one record and fails, so their verbs exit -1.
#include "guestctl/guestctl.h"

#include "guestctl/guestctl_log.h"

int CGuestctl::CheckVm()
{
    GUESTCTL_LOG(ERROR, L"not available");
    return 0;
}

int CGuestctl::Repair(const ATL::CStringW& name)
{
    GUESTCTL_LOG(ERROR, L"not available");
    return 0;
}

int CGuestctl::Repairhdd(const ATL::CStringW& diskNumber)
{
    GUESTCTL_LOG(ERROR, L"not available");
    return 0;
}

int CGuestctl::CopyHdd(const ATL::CStringW& source, const ATL::CStringW& destination)
{
    GUESTCTL_LOG(ERROR, L"not available");
    return 0;
}
