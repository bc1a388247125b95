#include "common/named_object_security.h"

#include "common/system_proc.h"

namespace common
{
namespace
{
typedef BOOL(WINAPI* AddMandatoryAceFn)(PACL, DWORD, DWORD, DWORD, PSID);

std::vector<BYTE> WellKnownSid(WELL_KNOWN_SID_TYPE type)
{
    std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    if (!::CreateWellKnownSid(type, nullptr, sid.data(), &size)) return {};
    sid.resize(size);
    return sid;
}

std::vector<BYTE> ProcessUserSid()
{
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
    unique_handle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return {};
    std::vector<BYTE> buffer(size);
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    if (!::IsValidSid(sid)) return {};
    const BYTE* first = static_cast<const BYTE*>(sid);
    return std::vector<BYTE>(first, first + ::GetLengthSid(sid));
}

// Rights of the access-allowed ACEs, with SYNCHRONIZE kept as a standard right.
bool BuildDacl(ACCESS_MASK rights, std::vector<BYTE>& dacl)
{
    std::vector<BYTE> sids[] = {ProcessUserSid(), WellKnownSid(WinLocalSystemSid),
                                WellKnownSid(WinBuiltinAdministratorsSid)};
    DWORD size = sizeof(ACL);
    for (const auto& sid : sids)
    {
        if (sid.empty()) return false;
        size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + static_cast<DWORD>(sid.size());
    }
    dacl.assign(size, 0);
    PACL acl = reinterpret_cast<PACL>(dacl.data());
    if (!::InitializeAcl(acl, size, ACL_REVISION)) return false;
    for (auto& sid : sids)
    {
        if (!::AddAccessAllowedAce(acl, ACL_REVISION, rights, sid.data())) return false;
    }
    return true;
}

bool BuildLabelSacl(AddMandatoryAceFn addMandatoryAce, std::vector<BYTE>& sacl)
{
    std::vector<BYTE> medium = WellKnownSid(WinMediumLabelSid);
    if (medium.empty()) return false;
    const DWORD size = sizeof(ACL) + sizeof(SYSTEM_MANDATORY_LABEL_ACE) - sizeof(DWORD) +
                       static_cast<DWORD>(medium.size());
    sacl.assign(size, 0);
    PACL acl = reinterpret_cast<PACL>(sacl.data());
    return ::InitializeAcl(acl, size, ACL_REVISION) &&
           addMandatoryAce(acl, ACL_REVISION, 0, SYSTEM_MANDATORY_LABEL_NO_WRITE_UP, medium.data());
}

// Open, else create with the descriptor, else (a racing creator's object that
// refuses full access) open again.
template <class OpenFn, class CreateFn>
unique_handle OpenOrCreate(ACCESS_MASK rights, OpenFn open, CreateFn create, bool* created)
{
    if (created) *created = false;
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        if (HANDLE h = open()) return unique_handle(h);
        if (::GetLastError() != ERROR_FILE_NOT_FOUND) return unique_handle();
        std::optional<NamedObjectSecurity> security = NamedObjectSecurity::Build(rights);
        HANDLE h = create(security ? security->Attributes() : nullptr);
        const DWORD error = ::GetLastError();
        if (h)
        {
            if (created) *created = error != ERROR_ALREADY_EXISTS;
            return unique_handle(h);
        }
        if (error != ERROR_ACCESS_DENIED) return unique_handle();
    }
    return unique_handle();
}
} // namespace

std::optional<NamedObjectSecurity> NamedObjectSecurity::Build(ACCESS_MASK rights, bool vistaOrLater)
{
    std::vector<BYTE> dacl, sacl;
    if (!BuildDacl(rights, dacl)) return std::nullopt;
    const AddMandatoryAceFn addMandatoryAce =
        vistaOrLater ? GetSystemProc<AddMandatoryAceFn>(L"advapi32.dll", "AddMandatoryAce") : nullptr;
    if (addMandatoryAce && !BuildLabelSacl(addMandatoryAce, sacl)) return std::nullopt;

    SECURITY_DESCRIPTOR absolute;
    if (!::InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&absolute, TRUE, reinterpret_cast<PACL>(dacl.data()), FALSE))
        return std::nullopt;
    if (!sacl.empty() && !::SetSecurityDescriptorSacl(&absolute, TRUE, reinterpret_cast<PACL>(sacl.data()), FALSE))
        return std::nullopt;

    DWORD size = 0;
    ::MakeSelfRelativeSD(&absolute, nullptr, &size);
    if (size == 0) return std::nullopt;
    NamedObjectSecurity result;
    result.m_descriptor.resize(size);
    if (!::MakeSelfRelativeSD(&absolute, result.m_descriptor.data(), &size)) return std::nullopt;
    return result;
}

SECURITY_ATTRIBUTES* NamedObjectSecurity::Attributes() noexcept
{
    m_attributes.nLength = sizeof(m_attributes);
    m_attributes.lpSecurityDescriptor = m_descriptor.data();
    m_attributes.bInheritHandle = FALSE;
    return &m_attributes;
}

unique_handle OpenOrCreateSharedEvent(const wchar_t* name, bool manualReset, bool initialState, bool* created)
{
    return OpenOrCreate(
        kSharedEventRights, [&] { return ::OpenEventW(kSharedEventRights, FALSE, name); },
        [&](SECURITY_ATTRIBUTES* sa) { return ::CreateEventW(sa, manualReset, initialState, name); }, created);
}

unique_handle OpenOrCreateSharedMutex(const wchar_t* name, bool* created)
{
    return OpenOrCreateSharedMutex(name, kSharedMutexRights, created);
}

unique_handle OpenOrCreateSharedMutex(const wchar_t* name, ACCESS_MASK rights, bool* created)
{
    return OpenOrCreate(
        rights, [&] { return ::OpenMutexW(rights, FALSE, name); },
        [&](SECURITY_ATTRIBUTES* sa) { return ::CreateMutexW(sa, FALSE, name); }, created);
}

unique_handle OpenSharedMapping(const wchar_t* name)
{
    return unique_handle(::OpenFileMappingW(kSharedMappingRights, FALSE, name));
}

unique_handle CreateSharedMapping(HANDLE file, DWORD size, const wchar_t* name, bool* created)
{
    // The open comes first here as well, so a mapping that appeared since the
    // caller looked is used as it is.
    return OpenOrCreate(
        kSharedMappingRights, [&] { return ::OpenFileMappingW(kSharedMappingRights, FALSE, name); },
        [&](SECURITY_ATTRIBUTES* sa) { return ::CreateFileMappingW(file, sa, PAGE_READWRITE, 0, size, name); },
        created);
}

} // namespace common
