// GuestctlX86 / GuestctlX64: one verb on the product's guest machine.
#include "guestctl/entry.h"

int wmain()
{
    try
    {
        return guestctl::RunGuestctl();
    }
    catch (...)
    {
        return -1;
    }
}
