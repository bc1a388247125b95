// Named kernel objects that processes of different integrity share: the bus
// mapping and its events and mutexes, the start-up order events, the statistics
// ownership mutex.
//
// The updater runs elevated and may create a shared object first. With default
// security such an object carries a high label and a DACL for the elevated
// token only, so the unelevated main hub cannot open it. So every shared object
// is created with one descriptor: a DACL that grants the logon user (the same
// SID in the elevated and the unelevated token), SYSTEM and Administrators the
// few rights the peers use, and from Vista on a medium mandatory label with
// no-write-up. Objects are opened first, with those rights only, and created
// only when nothing exists: Create* on an existing object asks for full access,
// which a lower-integrity process does not get.
#pragma once

#include <windows.h>

#include <optional>
#include <vector>

#include "common/handles.h"
#include "common/os_version.h"

namespace common
{

// The rights each kind of shared object is opened with, and granted.
inline constexpr ACCESS_MASK kSharedEventRights = EVENT_MODIFY_STATE | SYNCHRONIZE;
inline constexpr ACCESS_MASK kSharedMutexRights = SYNCHRONIZE | MUTEX_MODIFY_STATE;
inline constexpr ACCESS_MASK kSharedMappingRights = FILE_MAP_READ | FILE_MAP_WRITE;

// A self-relative security descriptor for shared named objects.
class NamedObjectSecurity
{
public:
    // Grants `rights` to the logon user, SYSTEM and Administrators; adds the
    // medium no-write-up label when `vistaOrLater` and the system has
    // AddMandatoryAce (resolved at run time: older systems lack it). Empty when
    // the process token or an ACL call fails.
    static std::optional<NamedObjectSecurity> Build(ACCESS_MASK rights, bool vistaOrLater);
    static std::optional<NamedObjectSecurity> Build(ACCESS_MASK rights)
    {
        return Build(rights, ::IsVistaOrLater() != FALSE);
    }

    PSECURITY_DESCRIPTOR Descriptor() noexcept { return m_descriptor.data(); }
    // Not inheritable; valid while this object lives and is not moved.
    SECURITY_ATTRIBUTES* Attributes() noexcept;

private:
    std::vector<BYTE> m_descriptor;
    SECURITY_ATTRIBUTES m_attributes = {};
};

// Each opens the named object with the rights above, and creates it with the
// labelled descriptor only when the open reports ERROR_FILE_NOT_FOUND; a create
// that finds an object it may not open with full access opens it again.
// `created` tells whether this call made the object. A null handle leaves the
// reason in GetLastError (e.g. ERROR_INVALID_HANDLE: the name belongs to an
// object of another type).
unique_handle OpenOrCreateSharedEvent(const wchar_t* name, bool manualReset, bool initialState,
                                      bool* created = nullptr);
unique_handle OpenOrCreateSharedMutex(const wchar_t* name, bool* created = nullptr);
// The same with other rights (opened with and granted), e.g. SYNCHRONIZE alone
// for a mutex that is only ever waited for.
unique_handle OpenOrCreateSharedMutex(const wchar_t* name, ACCESS_MASK rights, bool* created = nullptr);
// Opens an existing mapping only (callers prepare a backing file before they create).
unique_handle OpenSharedMapping(const wchar_t* name);
// Creates a read-write mapping of `size` bytes over `file` (INVALID_HANDLE_VALUE:
// the paging file), or opens the one that a racing creator made.
unique_handle CreateSharedMapping(HANDLE file, DWORD size, const wchar_t* name, bool* created = nullptr);

} // namespace common
