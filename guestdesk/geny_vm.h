// CGenyVm: the VirtualBox-based engine (mgrtype 0). A placeholder in this
// build; the engine's own code replaces this file.
#pragma once

#include "guestdesk/placeholder_vm.h"

class CGenyVm final : public guestdesk::PlaceholderVm
{
public:
    CGenyVm() : PlaceholderVm(L"CGenyVm") {}
};
