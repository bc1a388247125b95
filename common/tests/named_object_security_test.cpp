// The descriptor of shared named objects, read back with the ACL functions
// (Wine cannot show integrity levels), and objects made through the helpers
// opened with the minimum rights from a second process.
#include "common/named_object_security.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/tests/bus_test_util.h"

using namespace bustest;

namespace
{
std::vector<BYTE> TokenUserSid()
{
    HANDLE raw = nullptr;
    EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw));
    common::unique_handle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    EXPECT_TRUE(::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size));
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    return std::vector<BYTE>(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + ::GetLengthSid(sid));
}

std::vector<BYTE> WellKnown(WELL_KNOWN_SID_TYPE type)
{
    std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    EXPECT_TRUE(::CreateWellKnownSid(type, nullptr, sid.data(), &size));
    sid.resize(size);
    return sid;
}

const wchar_t kChildVariable[] = L"DESKSHELL_NAMED_OBJECT_TEST";
} // namespace

TEST(NamedObjectSecurity, DaclGrantsTheLogonUserSystemAndAdministratorsTheRightsUsed)
{
    const ACCESS_MASK rights[] = {common::kSharedEventRights, common::kSharedMutexRights,
                                  common::kSharedMappingRights};
    std::vector<BYTE> expectedSids[] = {TokenUserSid(), WellKnown(WinLocalSystemSid),
                                        WellKnown(WinBuiltinAdministratorsSid)};
    for (ACCESS_MASK mask : rights)
    {
        std::optional<common::NamedObjectSecurity> security = common::NamedObjectSecurity::Build(mask, true);
        ASSERT_TRUE(security.has_value());
        ASSERT_TRUE(::IsValidSecurityDescriptor(security->Descriptor()));
        BOOL present = FALSE, defaulted = FALSE;
        PACL dacl = nullptr;
        ASSERT_TRUE(::GetSecurityDescriptorDacl(security->Descriptor(), &present, &dacl, &defaulted));
        ASSERT_TRUE(present && dacl);
        ASSERT_EQ(dacl->AceCount, 3);
        for (DWORD i = 0; i < 3; ++i)
        {
            void* raw = nullptr;
            ASSERT_TRUE(::GetAce(dacl, i, &raw));
            auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
            EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
            EXPECT_EQ(ace->Mask, mask);
            EXPECT_TRUE(::EqualSid(&ace->SidStart, expectedSids[i].data())) << "ACE " << i;
        }
        SECURITY_ATTRIBUTES* sa = security->Attributes();
        EXPECT_EQ(sa->lpSecurityDescriptor, security->Descriptor());
        EXPECT_FALSE(sa->bInheritHandle);
    }
}

TEST(NamedObjectSecurity, SaclHoldsAMediumNoWriteUpLabelFromVistaOnOnly)
{
    struct Case
    {
        bool vistaOrLater;
        bool labelled;
    };
    for (const Case c : {Case{true, true}, Case{false, false}})
    {
        std::optional<common::NamedObjectSecurity> security =
            common::NamedObjectSecurity::Build(common::kSharedMutexRights, c.vistaOrLater);
        ASSERT_TRUE(security.has_value());
        BOOL present = FALSE, defaulted = FALSE;
        PACL sacl = nullptr;
        ASSERT_TRUE(::GetSecurityDescriptorSacl(security->Descriptor(), &present, &sacl, &defaulted));
        if (!c.labelled)
        {
            EXPECT_FALSE(present) << "no label before Vista";
            continue;
        }
        ASSERT_TRUE(present && sacl);
        ASSERT_EQ(sacl->AceCount, 1);
        void* raw = nullptr;
        ASSERT_TRUE(::GetAce(sacl, 0, &raw));
        auto* ace = static_cast<SYSTEM_MANDATORY_LABEL_ACE*>(raw);
        EXPECT_EQ(ace->Header.AceType, SYSTEM_MANDATORY_LABEL_ACE_TYPE);
        EXPECT_EQ(ace->Mask, static_cast<ACCESS_MASK>(SYSTEM_MANDATORY_LABEL_NO_WRITE_UP));
        EXPECT_TRUE(::EqualSid(&ace->SidStart, WellKnown(WinMediumLabelSid).data()));
    }
}

TEST(NamedObjectSecurity, ExistingObjectIsOpenedNotCreated)
{
    const std::wstring name = UniqueName(L"mutex");
    bool created = false;
    common::unique_handle first = common::OpenOrCreateSharedMutex(name.c_str(), &created);
    ASSERT_TRUE(first);
    EXPECT_TRUE(created);
    common::unique_handle second = common::OpenOrCreateSharedMutex(name.c_str(), &created);
    ASSERT_TRUE(second);
    EXPECT_FALSE(created);
    // The second handle carries the minimum rights and works.
    EXPECT_EQ(::WaitForSingleObject(second.get(), 0), WAIT_OBJECT_0);
    EXPECT_TRUE(::ReleaseMutex(second.get()));

    // Another kind of object under the name: no handle, and the reason.
    common::unique_handle event = common::OpenOrCreateSharedEvent(name.c_str(), true, false);
    EXPECT_FALSE(event);
    EXPECT_NE(::GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
}

// The parent makes an event, a mutex and a mapping through the helpers; this
// program, started again with the names, opens them with the minimum rights.
TEST(NamedObjectSecurity, ObjectsMadeThroughTheHelpersOpenWithTheMinimumRightsElsewhere)
{
    const std::wstring prefix = UniqueName(L"objects");
    bool created = false;
    common::unique_handle event = common::OpenOrCreateSharedEvent((prefix + L"E").c_str(), true, true, &created);
    ASSERT_TRUE(event && created);
    common::unique_handle mutex = common::OpenOrCreateSharedMutex((prefix + L"M").c_str(), &created);
    ASSERT_TRUE(mutex && created);
    common::unique_handle mapping =
        common::CreateSharedMapping(INVALID_HANDLE_VALUE, 4096, (prefix + L"S").c_str(), &created);
    ASSERT_TRUE(mapping && created);
    common::unique_mapview view(::MapViewOfFile(mapping.get(), common::kSharedMappingRights, 0, 0, 4096));
    ASSERT_TRUE(view);
    std::memcpy(view.get(), "marker", 7);

    ASSERT_TRUE(::SetEnvironmentVariableW(kChildVariable, prefix.c_str()));
    testsupport::ChildProcess child;
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring args[] = {L"--gtest_filter=NamedObjectChild.*"};
    ASSERT_TRUE(child.Start(self, args));
    ::SetEnvironmentVariableW(kChildVariable, nullptr);
    ASSERT_TRUE(child.Wait(30000));
    EXPECT_EQ(child.ExitCode(), 0u);
    EXPECT_EQ(std::string(static_cast<const char*>(view.get())), "written");
}

TEST(NamedObjectChild, OpensTheParentsObjects)
{
    wchar_t prefix[128] = {};
    if (!::GetEnvironmentVariableW(kChildVariable, prefix, 128)) GTEST_SKIP() << "runs as the child of a test";
    const std::wstring p = prefix;
    common::unique_handle event(::OpenEventW(common::kSharedEventRights, FALSE, (p + L"E").c_str()));
    ASSERT_TRUE(event);
    EXPECT_EQ(::WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
    EXPECT_TRUE(::ResetEvent(event.get()));
    EXPECT_TRUE(::SetEvent(event.get()));

    common::unique_handle mutex(::OpenMutexW(common::kSharedMutexRights, FALSE, (p + L"M").c_str()));
    ASSERT_TRUE(mutex);
    EXPECT_EQ(::WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);
    EXPECT_TRUE(::ReleaseMutex(mutex.get()));

    common::unique_handle mapping(::OpenFileMappingW(common::kSharedMappingRights, FALSE, (p + L"S").c_str()));
    ASSERT_TRUE(mapping);
    common::unique_mapview view(::MapViewOfFile(mapping.get(), common::kSharedMappingRights, 0, 0, 4096));
    ASSERT_TRUE(view);
    EXPECT_EQ(std::string(static_cast<const char*>(view.get())), "marker");
    std::memcpy(view.get(), "written", 8);
}
