// A private interface (not in the type library) by which a Typecrate object
// tells which loaded copy of the library made it. Only an object of this very
// module may be treated as its implementation: a copy of the library loaded
// from another folder answers the same interface with another module handle.
#pragma once

#include <windows.h>
#include <unknwn.h>

namespace typecrate_com
{

// {B0977841-061C-47AF-A57D-D57F764C580D}
static const IID IID_ITypecrateIdentity = {0xb0977841, 0x061c, 0x47af, {0xa5, 0x7d, 0xd5, 0x7f, 0x76, 0x4c, 0x58, 0x0d}};

struct ITypecrateIdentity : public IUnknown
{
    // The module whose code implements the object.
    virtual HMODULE STDMETHODCALLTYPE OwnerModule() = 0;
};

} // namespace typecrate_com
