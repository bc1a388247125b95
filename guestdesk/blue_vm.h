// CBlueVm: the BlueStacks-based engine (any mgrtype but 0). A placeholder in
// this build; the engine's own code replaces this file.
#pragma once

#include "guestdesk/placeholder_vm.h"

class CBlueVm final : public guestdesk::PlaceholderVm
{
public:
    CBlueVm() : PlaceholderVm(L"CBlueVm") {}
};
