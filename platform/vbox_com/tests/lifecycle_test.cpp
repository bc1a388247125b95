// When changes last, and how media are opened, re-identified and closed.
#include "platform/vbox_com/model/text.h"
#include "platform/vbox_com/tests/world.h"

#include <windows.h>

namespace vboxcom::tests
{
namespace
{

std::string FileText(const std::wstring& path)
{
    std::string text;
    ReadFileBytes(path, text);
    return text;
}

bool HasController(const MachineSettings& settings, const wchar_t* name)
{
    for (const StorageController& c : settings.controllers)
        if (c.name == name) return true;
    return false;
}

TEST(StandinLifecycle, UnsavedSessionChangesVanishAtUnlock)
{
    ComApartment apartment;
    World w;
    const std::string before = FileText(w.settingsFile);
    CComPtr<IDispatch> spare = w.OpenSpareDisk(L"spare.vdi");
    {
        CComPtr<IDispatch> machine = w.Locked(2);
        ASSERT_TRUE(machine);
        EXPECT_TRUE(Call(machine, L"AddStorageController", {Str(L"SATA"), CComVariant(1)}).ok());
        EXPECT_TRUE(Call(machine, L"AttachDevice", {Str(L"IDE"), CComVariant(1), CComVariant(1), CComVariant(3),
                                                    Obj(spare)})
                        .ok());
        EXPECT_TRUE(Call(machine, L"RemoveSharedFolder", {Str(L"ShareFolder")}).ok());
        EXPECT_EQ(ListOf(Get(machine, L"mediumAttachments").value).size(), 4u);
        ASSERT_TRUE(Call(w.session, L"UnlockMachine").ok());
        // The session machine is gone with the lock.
        EXPECT_FALSE(Get(machine, L"mediumAttachments").ok());
    }
    EXPECT_EQ(FileText(w.settingsFile), before);
    EXPECT_FALSE(FileExists(w.settingsFile + L"-prev"));
    CComPtr<IDispatch> again = w.Locked(2);
    EXPECT_EQ(ListOf(Get(again, L"mediumAttachments").value).size(), 3u);
    EXPECT_EQ(ListOf(Get(again, L"sharedFolders").value).size(), 1u);
}

TEST(StandinLifecycle, SavedChangesLastAndLeavePrev)
{
    ComApartment apartment;
    World w;
    const std::string before = FileText(w.settingsFile);
    CComPtr<IDispatch> machine = w.Locked(2);
    ASSERT_TRUE(Call(machine, L"AddStorageController", {Str(L"SATA"), CComVariant(1)}).ok());
    ASSERT_TRUE(Call(machine, L"SaveSettings").ok());
    // A change after the save is lost at the unlock.
    ASSERT_TRUE(Call(machine, L"DetachDevice", {Str(L"IDE"), CComVariant(0), CComVariant(0)}).ok());
    ASSERT_TRUE(Call(w.session, L"UnlockMachine").ok());

    MachineSettings saved = testkit::ReadSettings(w.settingsFile);
    EXPECT_TRUE(HasController(saved, L"SATA"));
    EXPECT_EQ(saved.attachments.size(), 3u);
    EXPECT_EQ(FileText(w.settingsFile + L"-prev"), before);
    // Other processes and later clients see the saved machine.
    w.Connect();
    EXPECT_EQ(ListOf(Get(w.Machine(), L"mediumAttachments").value).size(), 3u);
}

// The order a repair uses: open a settings file, add the IDE controller to the
// unregistered machine, register it without saving, then attach the disks and
// set up the shared folder through write-locked sessions, saving each time.
TEST(StandinLifecycle, RegisterMachineKeepsWhatWasAddedBefore)
{
    ComApartment apartment;
    World w(false);
    MachineSettings bare;
    bare.id = kDefaultMachineId;
    bare.name = L"v1";
    w.tree.WriteSettings(L"v1.vbox", bare);
    const std::string before = FileText(w.settingsFile);

    CComPtr<IDispatch> opened(Call(w.vbox, L"OpenMachine", {Str(w.settingsFile)}).object());
    ASSERT_TRUE(opened);
    ASSERT_TRUE(Call(opened, L"AddStorageController", {Str(L"IDE"), CComVariant(1)}).ok());
    EXPECT_EQ(FileText(w.settingsFile), before); // pending until registered
    ASSERT_TRUE(Call(w.vbox, L"RegisterMachine", {Obj(opened)}).ok());
    EXPECT_TRUE(HasController(testkit::ReadSettings(w.settingsFile), L"IDE"));
    // Registered now: it changes only through a session.
    EXPECT_FALSE(Call(opened, L"AddStorageController", {Str(L"SATA"), CComVariant(1)}).ok());

    const LONG places[3][2] = {{0, 0}, {0, 1}, {1, 0}};
    for (int i = 0; i < 3; ++i)
    {
        CComPtr<IDispatch> medium(Call(w.vbox, L"OpenMedium", {Str(w.disks[i]), CComVariant(3), CComVariant(2),
                                                               CComVariant(0)})
                                      .object());
        CComPtr<IDispatch> machine = w.Locked(2);
        ASSERT_TRUE(machine);
        ASSERT_TRUE(Call(machine, L"AttachDevice", {Str(L"IDE"), CComVariant(places[i][0]), CComVariant(places[i][1]),
                                                    CComVariant(3), Obj(medium)})
                        .ok());
        ASSERT_TRUE(Call(machine, L"SaveSettings").ok());
        ASSERT_TRUE(Call(w.session, L"UnlockMachine").ok());
    }
    CComPtr<IDispatch> machine = w.Locked(2);
    EXPECT_FALSE(Call(machine, L"RemoveSharedFolder", {Str(L"ShareFolder")}).ok());
    ASSERT_TRUE(Call(machine, L"CreateSharedFolder", {Str(L"ShareFolder"), Str(w.tree.AppData()), CComVariant(1),
                                                      CComVariant(1)})
                    .ok());
    ASSERT_TRUE(Call(machine, L"SaveSettings").ok());
    ASSERT_TRUE(Call(w.session, L"UnlockMachine").ok());

    MachineSettings final = testkit::ReadSettings(w.settingsFile);
    MachineSettings expected = testkit::GuestMachine(w.tree, kDefaultMachineId, L"v1", {w.disks[0], w.disks[1], w.disks[2]});
    EXPECT_EQ(final.Serialize(), expected.Serialize());
    StateFile state = w.standin.ReadState();
    ASSERT_EQ(state.machines.size(), 1u);
    EXPECT_EQ(state.machines[0].settingsFile, w.settingsFile);
    EXPECT_EQ(state.media.size(), 3u);
    EXPECT_TRUE(state.locks.empty());
}

// What an unregistered machine (after Unregister) does with SaveSettings: the
// settings file loses the hard disks and keeps the old one as -prev.
TEST(StandinLifecycle, UnregisteredMachineSavesWithoutItsDisks)
{
    ComApartment apartment;
    World w;
    const std::string before = FileText(w.settingsFile);
    CComPtr<IDispatch> machine = w.Machine();
    Reply unregistered = Call(machine, L"Unregister", {CComVariant(3)});
    ASSERT_TRUE(unregistered.ok());
    for (auto& medium : ListOf(unregistered.value)) ASSERT_TRUE(Call(medium, L"Close").ok());
    ASSERT_TRUE(Call(machine, L"SaveSettings").ok());
    EXPECT_TRUE(testkit::ReadSettings(w.settingsFile).attachments.empty());
    EXPECT_EQ(FileText(w.settingsFile + L"-prev"), before);
    EXPECT_EQ(Number(machine, L"state"), kStatePoweredOff);
}

TEST(StandinLifecycle, OpeningMediaAndTheirIds)
{
    ComApartment apartment;
    World w;
    const std::wstring original = ReadDiskId(w.disks[0]);
    const std::wstring copy = w.tree.AndroidImg() + L"\\copy.vdi";
    ASSERT_TRUE(::CopyFileW(w.disks[0].c_str(), copy.c_str(), FALSE));
    auto open = [&](const std::wstring& path, LONG forceNewId) {
        return Call(w.vbox, L"OpenMedium", {Str(path), CComVariant(3), CComVariant(2), CComVariant(forceNewId)});
    };

    // The copy carries the open disk's id: refused without a new id...
    EXPECT_FALSE(open(copy, 0).ok());
    EXPECT_EQ(ReadDiskId(copy), original);
    // ...and given a new one, written into the file, with the flag.
    Reply reopened = open(copy, 1);
    ASSERT_TRUE(reopened.ok());
    const std::wstring fresh = ReadDiskId(copy);
    EXPECT_NE(fresh, original);
    EXPECT_EQ(w.standin.ReadState().media.back().id, fresh);
    // An open location gives that medium again (full paths without case), whatever the flag.
    std::wstring upper = copy;
    ::CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    Reply again = open(upper, 1);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(Text(again.object(), L"location"), copy);
    EXPECT_EQ(ReadDiskId(copy), fresh);
    EXPECT_EQ(w.standin.ReadState().media.size(), 4u);

    // SetIds changes the id in the registry and in the file, keeping the content.
    ASSERT_TRUE(Call(reopened.object(), L"SetIds", {CComVariant(1), Str(L""), CComVariant(0), Str(L"")}).ok());
    EXPECT_NE(ReadDiskId(copy), fresh);
    EXPECT_EQ(w.standin.ReadState().media.back().id, ReadDiskId(copy));
    EXPECT_NE(FileText(copy).find("disk image"), std::string::npos);

    // A file without an id line has an id derived from its path, the same every time.
    const std::wstring plain = w.tree.AddPlainDisk(L"plain.vdi");
    ASSERT_TRUE(open(plain, 0).ok());
    EXPECT_EQ(w.standin.ReadState().media.back().id, DerivedDiskId(FullPath(plain)));
    EXPECT_EQ(ReadDiskId(plain), DerivedDiskId(FullPath(plain)));

    // Close is refused while attached to a registered machine; the file always stays.
    CComPtr<IDispatch> attached = ListOf(Get(w.vbox, L"hardDisks").value).at(0);
    EXPECT_FALSE(Call(attached, L"Close").ok());
    EXPECT_TRUE(Call(reopened.object(), L"Close").ok());
    EXPECT_TRUE(FileExists(copy));
    EXPECT_TRUE(FileExists(w.disks[0]));
}

} // namespace
} // namespace vboxcom::tests
