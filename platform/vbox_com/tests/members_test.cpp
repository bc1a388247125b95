// The member table, object by object: each member's success rows and failure
// rows, driven late-bound the way Guestctl drives VirtualBox.
#include "platform/vbox_com/model/text.h"
#include "platform/vbox_com/tests/world.h"

#include <windows.h>

namespace vboxcom::tests
{
namespace
{

constexpr WORD M = DISPATCH_METHOD;
constexpr WORD G = DISPATCH_PROPERTYGET;

CComPtr<IDispatch> VBox(World& w)
{
    return w.vbox;
}
CComPtr<IDispatch> Client(World& w)
{
    return w.client;
}
CComPtr<IDispatch> Session(World& w)
{
    return w.session;
}
CComPtr<IDispatch> Machine(World& w)
{
    return w.Machine();
}
CComPtr<IDispatch> WriteLocked(World& w)
{
    return w.Locked(2);
}
CComPtr<IDispatch> Running(World& w)
{
    w.SetState(kStateRunning);
    return w.Machine();
}
CComPtr<IDispatch> LockedSession(World& w)
{
    w.Locked(2);
    return w.session;
}
CComPtr<IDispatch> SharedLockedSession(World& w)
{
    w.SetState(kStateRunning);
    w.Locked(1);
    return w.session;
}
CComPtr<IDispatch> Console(World& w)
{
    return CComPtr<IDispatch>(Get(SharedLockedSession(w), L"console").object());
}
CComPtr<IDispatch> Disk1(World& w)
{
    return ListOf(Get(w.vbox, L"hardDisks").value).at(0);
}

std::vector<CComVariant> None(World&)
{
    return {};
}
std::vector<CComVariant> WithSession(World& w, std::vector<CComVariant> rest)
{
    rest.insert(rest.begin(), Obj(w.session));
    return rest;
}
std::vector<CComVariant> EmptyStringArray()
{
    CComVariant array;
    array.vt = VT_ARRAY | VT_BSTR;
    array.parray = ::SafeArrayCreateVector(VT_BSTR, 0, 0);
    return {array};
}

int StateOfV1(World& w)
{
    for (const MachineEntry& m : w.standin.ReadState().machines)
        if (EqualNoCase(m.id, kDefaultMachineId)) return m.state;
    return -1;
}

size_t OpenMedia(World& w)
{
    return w.standin.ReadState().media.size();
}

TEST(StandinMembers, ClientAndVirtualBox)
{
    ComApartment apartment;
    RunTable({
        {"the client gives the VirtualBox object", Client, L"VirtualBox", G, None, true,
         [](World&, const Reply& r) { EXPECT_NE(r.object(), nullptr); }},
        {"the client gives a new, unlocked session", Client, L"Session", G, None, true,
         [](World&, const Reply& r) { EXPECT_FALSE(Call(r.object(), L"UnlockMachine").ok()); }},
        {"FindMachine by id with braces", VBox, L"FindMachine", M,
         [](World&) { return std::vector<CComVariant>{Str(kDefaultMachineId)}; }, true,
         [](World& w, const Reply& r) { EXPECT_EQ(Text(r.object(), L"settingsFilePath"), w.settingsFile); }},
        {"FindMachine by id without braces, in upper case", VBox, L"FindMachine", M,
         [](World&) { return std::vector<CComVariant>{Str(L"5FD73DA8-4D68-415C-AF29-3AEB75B6DDC6")}; }, true, nullptr},
        {"FindMachine by the exact name", VBox, L"FindMachine", M,
         [](World&) { return std::vector<CComVariant>{Str(L"v1")}; }, true, nullptr},
        {"FindMachine: the name in another case is not found", VBox, L"FindMachine", M,
         [](World&) { return std::vector<CComVariant>{Str(L"V1")}; }, false, nullptr},
        {"FindMachine: an id that is not registered", VBox, L"FindMachine", M,
         [](World&) { return std::vector<CComVariant>{Str(kOldMachineId)}; }, false, nullptr},
        {"OpenMachine gives an unregistered machine that may be changed without a lock", VBox, L"OpenMachine", M,
         [](World& w) { return std::vector<CComVariant>{Str(w.settingsFile)}; }, true,
         [](World&, const Reply& r) {
             EXPECT_EQ(Number(r.object(), L"state"), kStatePoweredOff);
             EXPECT_TRUE(Call(r.object(), L"AddStorageController", {Str(L"SATA"), CComVariant(1)}).ok());
         }},
        {"OpenMachine of a missing file", VBox, L"OpenMachine", M,
         [](World& w) { return std::vector<CComVariant>{Str(w.tree.AndroidImg() + L"\\none.vbox")}; }, false, nullptr},
        {"OpenMachine of a file that is no settings file", VBox, L"OpenMachine", M,
         [](World& w) { return std::vector<CComVariant>{Str(w.disks[0])}; }, false, nullptr},
        {"RegisterMachine registers an opened machine and opens its media", VBox, L"RegisterMachine", M,
         [](World& w) {
             const std::wstring disk = w.tree.AddDisk(L"vm2-disk1.vdi");
             const std::wstring missing = w.tree.AndroidImg() + L"\\vm2-disk2.vdi";
             const std::wstring path = w.tree.WriteSettings(
                 L"vm2.vbox", testkit::GuestMachine(w.tree, L"{0a4d9c8e-0000-4000-8000-000000000002}", L"vm2",
                                                    {disk, missing}));
             return std::vector<CComVariant>{Obj(Call(w.vbox, L"OpenMachine", {Str(path)}).object())};
         },
         true,
         [](World& w, const Reply&) {
             EXPECT_TRUE(Call(w.vbox, L"FindMachine", {Str(L"vm2")}).ok());
             EXPECT_EQ(OpenMedia(w), 5u);
             // The missing file is open as an inaccessible medium.
             auto media = ListOf(Get(w.vbox, L"hardDisks").value);
             EXPECT_EQ(Call(media.at(4), L"RefreshState").value.lVal, kMediumInaccessible);
         }},
        {"RegisterMachine of a machine whose id is registered", VBox, L"RegisterMachine", M,
         [](World& w) {
             return std::vector<CComVariant>{Obj(Call(w.vbox, L"OpenMachine", {Str(w.settingsFile)}).object())};
         },
         false, nullptr},
        {"RegisterMachine of an object that is no machine", VBox, L"RegisterMachine", M,
         [](World& w) { return std::vector<CComVariant>{Obj(w.session)}; }, false,
         [](World&, const Reply& r) { EXPECT_EQ(r.hr, E_INVALIDARG); }},
        {"OpenMedium of an open location gives that medium, whatever the flag", VBox, L"OpenMedium", M,
         [](World& w) {
             return std::vector<CComVariant>{Str(w.disks[0]), CComVariant(3), CComVariant(2), CComVariant(1)};
         },
         true,
         [](World& w, const Reply& r) {
             EXPECT_EQ(Text(r.object(), L"location"), w.disks[0]);
             EXPECT_EQ(OpenMedia(w), 3u);
         }},
        {"OpenMedium of a new file", VBox, L"OpenMedium", M,
         [](World& w) {
             return std::vector<CComVariant>{Str(w.tree.AddDisk(L"spare.vdi")), CComVariant(3), CComVariant(2),
                                             CComVariant(0)};
         },
         true, [](World& w, const Reply&) { EXPECT_EQ(OpenMedia(w), 4u); }},
        {"OpenMedium of another device type", VBox, L"OpenMedium", M,
         [](World& w) {
             return std::vector<CComVariant>{Str(w.disks[0]), CComVariant(2), CComVariant(2), CComVariant(0)};
         },
         false, [](World&, const Reply& r) { EXPECT_EQ(r.hr, E_INVALIDARG); }},
        {"OpenMedium read-only", VBox, L"OpenMedium", M,
         [](World& w) {
             return std::vector<CComVariant>{Str(w.disks[0]), CComVariant(3), CComVariant(1), CComVariant(0)};
         },
         false, [](World&, const Reply& r) { EXPECT_EQ(r.hr, E_INVALIDARG); }},
        {"OpenMedium of a missing file", VBox, L"OpenMedium", M,
         [](World& w) {
             return std::vector<CComVariant>{Str(w.tree.AndroidImg() + L"\\none.vdi"), CComVariant(3), CComVariant(2),
                                             CComVariant(0)};
         },
         false, nullptr},
        {"hardDisks lists the media registry", VBox, L"hardDisks", G, None, true,
         [](World& w, const Reply& r) {
             EXPECT_EQ(r.value.vt, VT_ARRAY | VT_DISPATCH);
             auto media = ListOf(r.value);
             ASSERT_EQ(media.size(), 3u);
             EXPECT_EQ(Text(media[2], L"location"), w.disks[2]);
         }},
    });
}

TEST(StandinMembers, Session)
{
    ComApartment apartment;
    RunTable({
        {"UnlockMachine of an unlocked session", Session, L"UnlockMachine", M, None, false, nullptr},
        {"UnlockMachine releases the lock", LockedSession, L"UnlockMachine", M, None, true,
         [](World& w, const Reply&) {
             EXPECT_TRUE(w.standin.ReadState().locks.empty());
             EXPECT_TRUE(Call(w.Machine(), L"LockMachine", {Obj(w.NewSession()), CComVariant(2)}).ok());
         }},
        {"machine of an unlocked session", Session, L"machine", G, None, false, nullptr},
        {"machine of a locked session", LockedSession, L"machine", G, None, true,
         [](World& w, const Reply& r) { EXPECT_EQ(Text(r.object(), L"settingsFilePath"), w.settingsFile); }},
        {"console under a write lock", LockedSession, L"console", G, None, false, nullptr},
        {"console of an unlocked session", Session, L"console", G, None, false, nullptr},
        {"console under a shared lock on a running machine", SharedLockedSession, L"console", G, None, true,
         [](World&, const Reply& r) { EXPECT_NE(r.object(), nullptr); }},
        {"a missing console as a null object (option)",
         [](World& w) {
             w.standin.Edit([](StateFile& s) { s.options.missingConsoleAsNull = true; });
             return w.session;
         },
         L"console", G, None, true,
         [](World&, const Reply& r) {
             EXPECT_EQ(r.value.vt, VT_DISPATCH);
             EXPECT_EQ(r.object(), nullptr);
         }},
    });
}

TEST(StandinMembers, MachineLocksAndPower)
{
    ComApartment apartment;
    auto lockArgs = [](LONG type) {
        return [type](World& w) { return WithSession(w, {CComVariant(type)}); };
    };
    auto launchArgs = [](std::vector<CComVariant> rest) {
        return [rest](World& w) { return WithSession(w, rest); };
    };
    RunTable({
        {"LockMachine 2 (write) on a machine that is off", Machine, L"LockMachine", M, lockArgs(2), true,
         [](World& w, const Reply&) {
             auto locks = w.standin.ReadState().locks;
             ASSERT_EQ(locks.size(), 1u);
             EXPECT_EQ(locks[0].type, LockType::Write);
             EXPECT_EQ(locks[0].pid, ::GetCurrentProcessId());
         }},
        {"LockMachine with a session that is locked already",
         [](World& w) {
             w.Locked(2);
             return w.Machine();
         },
         L"LockMachine", M, lockArgs(2), false, nullptr},
        {"LockMachine 2 while another session holds a lock",
         [](World& w) {
             w.LockByOther(2);
             return w.Machine();
         },
         L"LockMachine", M, lockArgs(2), false, nullptr},
        {"LockMachine 2 on a running machine", Running, L"LockMachine", M, lockArgs(2), false, nullptr},
        {"LockMachine 1 (shared) on a machine that is off", Machine, L"LockMachine", M, lockArgs(1), false, nullptr},
        {"LockMachine 1 on a running machine", Running, L"LockMachine", M, lockArgs(1), true, nullptr},
        {"LockMachine with another lock type", Machine, L"LockMachine", M, lockArgs(3), false,
         [](World&, const Reply& r) { EXPECT_EQ(r.hr, E_INVALIDARG); }},
        {"launchVMProcess with an empty string", Machine, L"launchVMProcess", M,
         launchArgs({Str(L"headless"), Str(L"")}), true,
         [](World& w, const Reply& r) {
             EXPECT_EQ(Call(r.object(), L"WaitForCompletion", {CComVariant(-1)}).hr, S_OK);
             EXPECT_EQ(StateOfV1(w), kStateRunning);
             // The launching session stays locked.
             EXPECT_FALSE(Call(w.Machine(), L"LockMachine", {Obj(w.session), CComVariant(1)}).ok());
         }},
        {"launchVMProcess with an empty array", Machine, L"launchVMProcess", M,
         [](World& w) {
             auto args = EmptyStringArray();
             args.insert(args.begin(), Str(L"headless"));
             return WithSession(w, args);
         },
         true, nullptr},
        {"launchVMProcess with another front end", Machine, L"launchVMProcess", M,
         launchArgs({Str(L"gui"), Str(L"")}), false, nullptr},
        {"launchVMProcess with an environment", Machine, L"launchVMProcess", M,
         launchArgs({Str(L"headless"), Str(L"A=1")}), false, nullptr},
        {"launchVMProcess of a running machine", Running, L"launchVMProcess", M,
         launchArgs({Str(L"headless"), Str(L"")}), false, nullptr},
        {"launchVMProcess of a locked machine",
         [](World& w) {
             w.LockByOther(2);
             return w.Machine();
         },
         L"launchVMProcess", M, launchArgs({Str(L"headless"), Str(L"")}), false, nullptr},
        {"launchVMProcess with a locked session",
         [](World& w) {
             w.Locked(2);
             w.standin.Edit([](StateFile& s) { s.locks[0].machineId = L"{00000000-0000-4000-8000-000000000001}"; });
             return w.Machine();
         },
         L"launchVMProcess", M, launchArgs({Str(L"headless"), Str(L"")}), false, nullptr},
        {"Unregister 3 detaches the hard disks and returns them, still open", Machine, L"Unregister", M,
         [](World&) { return std::vector<CComVariant>{CComVariant(3)}; }, true,
         [](World& w, const Reply& r) {
             auto media = ListOf(r.value);
             ASSERT_EQ(media.size(), 3u);
             EXPECT_EQ(Text(media[0], L"location"), w.disks[0]);
             EXPECT_FALSE(Call(w.vbox, L"FindMachine", {Str(kDefaultMachineId)}).ok());
             EXPECT_EQ(OpenMedia(w), 3u);
             // Closing them is allowed now; the files stay.
             for (auto& medium : media) EXPECT_TRUE(Call(medium, L"Close").ok());
             EXPECT_EQ(OpenMedia(w), 0u);
             EXPECT_TRUE(FileExists(w.disks[0]));
         }},
        {"Unregister with another cleanup mode", Machine, L"Unregister", M,
         [](World&) { return std::vector<CComVariant>{CComVariant(1)}; }, false,
         [](World&, const Reply& r) { EXPECT_EQ(r.hr, E_INVALIDARG); }},
        {"Unregister of a running machine", Running, L"Unregister", M,
         [](World&) { return std::vector<CComVariant>{CComVariant(3)}; }, false, nullptr},
        {"Unregister of a locked machine",
         [](World& w) {
             w.LockByOther(2);
             return w.Machine();
         },
         L"Unregister", M, [](World&) { return std::vector<CComVariant>{CComVariant(3)}; }, false, nullptr},
        {"state of a machine that is off", Machine, L"state", G, None, true,
         [](World&, const Reply& r) {
             EXPECT_EQ(r.value.vt, VT_I4);
             EXPECT_EQ(r.value.lVal, kStatePoweredOff);
         }},
        {"state as the test set it", [](World& w) { w.SetState(18); return w.Machine(); }, L"state", G, None, true,
         [](World&, const Reply& r) { EXPECT_EQ(r.value.lVal, 18); }},
        {"settingsFilePath as registered", Machine, L"settingsFilePath", G, None, true,
         [](World& w, const Reply& r) { EXPECT_STREQ(r.value.bstrVal, w.settingsFile.c_str()); }},
    });
}

TEST(StandinMembers, MachineSettings)
{
    ComApartment apartment;
    auto args = [](std::vector<CComVariant> list) { return [list](World&) { return list; }; };
    auto attach = [](LONG port, LONG device, LONG type, std::function<CComPtr<IDispatch>(World&)> medium,
                     const wchar_t* controller = L"IDE") {
        return [=](World& w) {
            return std::vector<CComVariant>{Str(controller), CComVariant(port), CComVariant(device),
                                            CComVariant(type), Obj(medium(w))};
        };
    };
    auto spare = [](World& w) { return w.OpenSpareDisk(L"spare.vdi"); };
    auto sharedLocked = [](World& w) {
        w.SetState(kStateRunning);
        return w.Locked(1);
    };
    RunTable({
        {"SaveSettings of a registered machine outside a session", Machine, L"SaveSettings", M, None, false, nullptr},
        {"SaveSettings of a write-locked session machine keeps -prev", WriteLocked, L"SaveSettings", M, None, true,
         [](World& w, const Reply&) { EXPECT_TRUE(FileExists(w.settingsFile + L"-prev")); }},
        {"SaveSettings under a shared lock", sharedLocked, L"SaveSettings", M, None, false, nullptr},
        {"AddStorageController with a new name", WriteLocked, L"AddStorageController", M,
         args({Str(L"SATA"), CComVariant(1)}), true, nullptr},
        {"AddStorageController with a name that exists", WriteLocked, L"AddStorageController", M,
         args({Str(L"IDE"), CComVariant(1)}), false, nullptr},
        {"AddStorageController on a registered machine outside a session", Machine, L"AddStorageController", M,
         args({Str(L"SATA"), CComVariant(1)}), false, nullptr},
        {"AddStorageController under a shared lock", sharedLocked, L"AddStorageController", M,
         args({Str(L"SATA"), CComVariant(1)}), false, nullptr},
        {"AttachDevice to a free slot", WriteLocked, L"AttachDevice", M, attach(1, 1, 3, spare), true,
         [](World& w, const Reply&) {
             CComPtr<IDispatch> sessionMachine(Get(w.session, L"machine").object());
             EXPECT_EQ(ListOf(Get(sessionMachine, L"mediumAttachments").value).size(), 4u);
             // Not saved: the machine as registered still has three.
             EXPECT_EQ(ListOf(Get(w.Machine(), L"mediumAttachments").value).size(), 3u);
         }},
        {"AttachDevice to a controller that does not exist", WriteLocked, L"AttachDevice", M,
         attach(1, 1, 3, spare, L"SATA"), false, nullptr},
        {"AttachDevice to a taken slot", WriteLocked, L"AttachDevice", M, attach(0, 0, 3, spare), false, nullptr},
        {"AttachDevice of a medium attached elsewhere", WriteLocked, L"AttachDevice", M, attach(1, 1, 3, Disk1), false,
         nullptr},
        {"AttachDevice of a medium attached to another registered machine",
         [](World& w) {
             const std::wstring path = w.tree.WriteSettings(
                 L"vm2.vbox", testkit::GuestMachine(w.tree, L"{0a4d9c8e-0000-4000-8000-000000000002}", L"vm2", {}));
             Call(w.vbox, L"RegisterMachine", {Obj(Call(w.vbox, L"OpenMachine", {Str(path)}).object())});
             Reply lock = Call(Call(w.vbox, L"FindMachine", {Str(L"vm2")}).object(), L"LockMachine",
                               {Obj(w.session), CComVariant(2)});
             return CComPtr<IDispatch>(Get(w.session, L"machine").object());
         },
         L"AttachDevice", M, attach(1, 1, 3, Disk1), false, nullptr},
        {"AttachDevice as another device type", WriteLocked, L"AttachDevice", M, attach(1, 1, 2, spare), false,
         [](World&, const Reply& r) { EXPECT_EQ(r.hr, E_INVALIDARG); }},
        {"AttachDevice to a slot an IDE bus does not have", WriteLocked, L"AttachDevice", M, attach(2, 0, 3, spare),
         false, nullptr},
        {"AttachDevice on a registered machine outside a session", Machine, L"AttachDevice", M,
         attach(1, 1, 3, spare), false, nullptr},
        {"DetachDevice of an attached slot", WriteLocked, L"DetachDevice", M,
         args({Str(L"IDE"), CComVariant(0), CComVariant(1)}), true, nullptr},
        {"DetachDevice of an empty slot", WriteLocked, L"DetachDevice", M,
         args({Str(L"IDE"), CComVariant(1), CComVariant(1)}), false, nullptr},
        {"DetachDevice on a registered machine outside a session", Machine, L"DetachDevice", M,
         args({Str(L"IDE"), CComVariant(0), CComVariant(1)}), false, nullptr},
        {"RemoveSharedFolder by its exact name", WriteLocked, L"RemoveSharedFolder", M, args({Str(L"ShareFolder")}),
         true, nullptr},
        {"RemoveSharedFolder: the name in another case is absent", WriteLocked, L"RemoveSharedFolder", M,
         args({Str(L"sharefolder")}), false, nullptr},
        {"RemoveSharedFolder on a registered machine outside a session", Machine, L"RemoveSharedFolder", M,
         args({Str(L"ShareFolder")}), false, nullptr},
        {"CreateSharedFolder with a new name", WriteLocked, L"CreateSharedFolder", M,
         args({Str(L"Other"), Str(L"C:\\x"), CComVariant(1), CComVariant(0)}), true, nullptr},
        {"CreateSharedFolder with a fifth argument", WriteLocked, L"CreateSharedFolder", M,
         args({Str(L"Other"), Str(L"C:\\x"), CComVariant(1), CComVariant(1), Str(L"")}), true, nullptr},
        {"CreateSharedFolder with a name that exists", WriteLocked, L"CreateSharedFolder", M,
         args({Str(L"ShareFolder"), Str(L"C:\\x"), CComVariant(1), CComVariant(1)}), false, nullptr},
        {"CreateSharedFolder on a registered machine outside a session", Machine, L"CreateSharedFolder", M,
         args({Str(L"Other"), Str(L"C:\\x"), CComVariant(1), CComVariant(1)}), false, nullptr},
        {"mediumAttachments in settings order", Machine, L"mediumAttachments", G, None, true,
         [](World& w, const Reply& r) {
             auto list = ListOf(r.value);
             ASSERT_EQ(list.size(), 3u);
             EXPECT_EQ(Number(list[2], L"port"), 1);
             EXPECT_EQ(Number(list[2], L"device"), 0);
             EXPECT_EQ(Text(list[2], L"controller"), L"IDE");
             EXPECT_EQ(Text(Get(list[2], L"medium").object(), L"location"), w.disks[2]);
         }},
        {"sharedFolders", Machine, L"sharedFolders", G, None, true,
         [](World& w, const Reply& r) {
             auto list = ListOf(r.value);
             ASSERT_EQ(list.size(), 1u);
             EXPECT_EQ(Text(list[0], L"name"), L"ShareFolder");
             EXPECT_EQ(Text(list[0], L"hostPath"), w.tree.AppData());
         }},
        {"an empty drive has a null medium",
         [](World& w) {
             w.standin.Edit([&](StateFile&) {
                 MachineSettings s = testkit::ReadSettings(w.settingsFile);
                 s.attachments[1].medium.clear();
                 w.tree.WriteSettings(L"v1.vbox", s);
             });
             return CComPtr<IDispatch>(ListOf(Get(w.Machine(), L"mediumAttachments").value).at(1));
         },
         L"medium", G, None, true,
         [](World&, const Reply& r) {
             EXPECT_EQ(r.value.vt, VT_DISPATCH);
             EXPECT_EQ(r.object(), nullptr);
         }},
    });
}

TEST(StandinMembers, ConsoleAndMedium)
{
    ComApartment apartment;
    RunTable({
        {"Reset of a running machine", Console, L"Reset", M, None, true, nullptr},
        {"Reset once the machine no longer runs",
         [](World& w) {
             CComPtr<IDispatch> console = Console(w);
             w.SetState(kStatePoweredOff);
             return console;
         },
         L"Reset", M, None, false, nullptr},
        {"PowerDown gives a progress; the machine is off once it completes", Console, L"PowerDown", M, None, true,
         [](World& w, const Reply& r) {
             EXPECT_EQ(Call(r.object(), L"WaitForCompletion", {CComVariant(-1)}).hr, S_OK);
             EXPECT_EQ(StateOfV1(w), kStatePoweredOff);
         }},
        {"name of a medium", Disk1, L"name", G, None, true,
         [](World&, const Reply& r) { EXPECT_STREQ(r.value.bstrVal, L"v1-disk1.vdi"); }},
        {"location of a medium", Disk1, L"location", G, None, true,
         [](World& w, const Reply& r) { EXPECT_STREQ(r.value.bstrVal, w.disks[0].c_str()); }},
        {"RefreshState of a present file", Disk1, L"RefreshState", M, None, true,
         [](World&, const Reply& r) { EXPECT_EQ(r.value.lVal, kMediumCreated); }},
        {"RefreshState of a missing file",
         [](World& w) {
             ::DeleteFileW(w.disks[0].c_str());
             return Disk1(w);
         },
         L"RefreshState", M, None, true, [](World&, const Reply& r) { EXPECT_EQ(r.value.lVal, kMediumInaccessible); }},
        {"RefreshState of a medium forced inaccessible",
         [](World& w) {
             w.standin.Edit([](StateFile& s) { s.media[0].forcedState = kMediumInaccessible; });
             return Disk1(w);
         },
         L"RefreshState", M, None, true, [](World&, const Reply& r) { EXPECT_EQ(r.value.lVal, kMediumInaccessible); }},
        {"Close of a medium attached to a registered machine", Disk1, L"Close", M, None, false,
         [](World& w, const Reply&) { EXPECT_EQ(OpenMedia(w), 3u); }},
        {"Close of a free medium; the file stays", [](World& w) { return w.OpenSpareDisk(L"spare.vdi"); }, L"Close", M,
         None, true,
         [](World& w, const Reply&) {
             EXPECT_EQ(OpenMedia(w), 3u);
             EXPECT_TRUE(FileExists(w.tree.AndroidImg() + L"\\spare.vdi"));
         }},
        {"Close of a medium that is not open",
         [](World& w) {
             CComPtr<IDispatch> medium = w.OpenSpareDisk(L"spare.vdi");
             Call(medium, L"Close");
             return medium;
         },
         L"Close", M, None, false, nullptr},
        {"SetIds(1, \"\", 0, \"\") gives a new random id", Disk1, L"SetIds", M,
         [](World&) { return std::vector<CComVariant>{CComVariant(1), Str(L""), CComVariant(0), Str(L"")}; }, true,
         [](World& w, const Reply&) {
             const std::wstring id = ReadDiskId(w.disks[0]);
             EXPECT_NE(id, w.standin.State().media[0].id);
             EXPECT_EQ(w.standin.ReadState().media[0].id, id);
         }},
        {"SetIds with a parent id", Disk1, L"SetIds", M,
         [](World&) { return std::vector<CComVariant>{CComVariant(1), Str(L""), CComVariant(1), Str(L"")}; }, false,
         [](World&, const Reply& r) { EXPECT_EQ(r.hr, E_INVALIDARG); }},
    });
}

} // namespace
} // namespace vboxcom::tests
