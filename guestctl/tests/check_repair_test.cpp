// GuestctlX64.exe's check, repair, media cleanup, disk replacement and disk
// cloning against stand-in scenarios: each row arranges machines, media and
// files, runs one verb and checks the exit code, the final state, the key
// records and, where it matters, the order of the calls.
#include "guestctl/tests/guestctl_world.h"

#include "platform/vbox_com/model/text.h"

#include "common/shared_names.h"

#include <gtest/gtest.h>

#include <atlconv.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

using namespace guestctl_tests;
using namespace vboxcom;

namespace
{
constexpr DWORD kOk = names::kGuestctlExitSuccess;
constexpr DWORD kFail = names::kGuestctlExitFailure;

const wchar_t* const kDefaultDisks[] = {L"android_system_disk.vdi", L"android_data_disk.vdi", L"sdcard.vdi"};

// "@vbox" in an argument stands for the world's settings file, "@img\" for
// the AndroidImg folder.
std::wstring Expand(const GuestctlWorld& w, std::wstring arg)
{
    if (arg == L"@vbox") return w.settingsFile;
    if (arg.rfind(L"@img\\", 0) == 0) return w.tree.AndroidImg() + arg.substr(4);
    return arg;
}

struct Scenario
{
    const char* what;
    std::function<void(GuestctlWorld&)> arrange; // writes the state itself
    std::vector<std::wstring> args;
    DWORD exitCode;
    std::vector<const char*> records; // each must be in the log
    std::function<void(GuestctlWorld&, const RunResult&)> check;
    // Files and the state byte-identical, and no changing call in the journal.
    bool unchanged = false;
};

void RunScenarios(const std::vector<Scenario>& rows)
{
    for (const Scenario& row : rows)
    {
        SCOPED_TRACE(row.what);
        GuestctlWorld w;
        if (row.arrange) row.arrange(w);
        const auto before = w.Snapshot();
        std::vector<std::wstring> args;
        for (const std::wstring& arg : row.args) args.push_back(Expand(w, arg));
        RunResult r = w.Run(args);
        EXPECT_EQ(r.exitCode, row.exitCode);
        for (const char* record : row.records) EXPECT_TRUE(w.Logged(record)) << record;
        if (row.unchanged)
        {
            EXPECT_TRUE(w.Snapshot() == before) << "files or state changed";
            EXPECT_EQ(ChangingCalls(w.standin.Journal()), std::vector<std::string>{});
        }
        if (row.check) row.check(w, r);
    }
}

std::wstring FileNameOf(const std::wstring& path)
{
    return path.substr(path.find_last_of(L'\\') + 1);
}

// The default machine (named v1, settings AndroidImg\v1.vbox) over the disk
// files `disks` (created with fresh ids), edited by `edit`, registered in
// `state` (0: not registered) with its disks open.
void Machine(GuestctlWorld& w, int state, const std::vector<std::wstring>& disks,
             const std::function<void(MachineSettings&)>& edit = nullptr)
{
    std::vector<std::wstring> paths;
    for (const std::wstring& disk : disks) paths.push_back(w.tree.AddDisk(disk));
    MachineSettings settings = testkit::GuestMachine(w.tree, kDefaultMachineId, L"v1", paths);
    if (edit) edit(settings);
    w.settingsFile = w.tree.WriteSettings(L"v1.vbox", settings);
    if (state)
    {
        w.standin.RegisterMachine(w.settingsFile, state);
        for (const std::wstring& path : paths) w.standin.OpenMedium(path);
    }
    w.standin.Write();
}

std::vector<std::wstring> MachineDisks(const std::wstring& machine)
{
    return {machine + L"-disk1.vdi", machine + L"-disk2.vdi", machine + L"-disk3.vdi"};
}

std::vector<std::wstring> DefaultDisks()
{
    return {std::begin(kDefaultDisks), std::end(kDefaultDisks)};
}

void Inject(GuestctlWorld& w, const Injection& injection)
{
    w.standin.State().injections.push_back(injection);
    w.standin.Write();
}

void NoVirtualBox(GuestctlWorld& w)
{
    w.standin.State().options.clientCreation.failures = -1;
    w.standin.Write();
}

// A disk file of the test outside AndroidImg (for media named like the
// product's disks that belong elsewhere).
std::wstring OtherDisk(GuestctlWorld& w, const std::wstring& name)
{
    const std::wstring folder = w.tree.Root() + L"\\Other";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring path = folder + L"\\" + name;
    EXPECT_TRUE(CreateDiskFile(path, NewGuidText()));
    return path;
}

// "port/device name" of each attachment, in settings order.
std::vector<std::wstring> Attached(const std::wstring& settingsFile)
{
    std::vector<std::wstring> attached;
    for (const Attachment& a : testkit::ReadSettings(settingsFile).attachments)
        attached.push_back(std::to_wstring(a.port) + L"/" + std::to_wstring(a.device) + L" " + FileNameOf(a.medium));
    return attached;
}

std::vector<std::wstring> Expected(const std::vector<std::wstring>& names)
{
    static const wchar_t* const kPlaces[] = {L"0/0 ", L"0/1 ", L"1/0 "};
    std::vector<std::wstring> expected;
    for (size_t i = 0; i < names.size(); ++i) expected.push_back(kPlaces[i] + names[i]);
    return expected;
}

// "name hostPath" of each shared folder.
std::vector<std::wstring> SharedFolders(const std::wstring& settingsFile)
{
    std::vector<std::wstring> folders;
    for (const SharedFolder& f : testkit::ReadSettings(settingsFile).sharedFolders)
        folders.push_back(f.name + L" " + f.hostPath + (f.writable && f.autoMount ? L"" : L" (not rw/auto)"));
    return folders;
}

std::vector<std::wstring> RegisteredFiles(GuestctlWorld& w)
{
    std::vector<std::wstring> files;
    for (const MachineEntry& m : w.standin.ReadState().machines) files.push_back(m.settingsFile);
    return files;
}

std::set<std::wstring> OpenMedia(GuestctlWorld& w)
{
    std::set<std::wstring> media;
    for (const MediumEntry& m : w.standin.ReadState().media) media.insert(m.location);
    return media;
}

int MachineState(GuestctlWorld& w)
{
    const StateFile state = w.standin.ReadState();
    return state.machines.empty() ? -1 : state.machines[0].state;
}

bool Exists(const std::wstring& path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string Content(const std::wstring& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string all = ss.str();
    return all.substr(std::min(all.size(), all.find('\n') + 1)); // after the id line
}

std::string Narrow(const std::wstring& text)
{
    return std::string(CW2A(text.c_str(), CP_UTF8));
}

std::wstring Img(GuestctlWorld& w, const std::wstring& name)
{
    return w.tree.AndroidImg() + L"\\" + name;
}

// The repaired default machine: registered from v1.vbox, `disks` at their
// places, "ShareFolder" on AppData, off.
void ExpectRepaired(GuestctlWorld& w, const std::vector<std::wstring>& disks)
{
    EXPECT_EQ(RegisteredFiles(w), std::vector<std::wstring>{w.settingsFile});
    EXPECT_EQ(MachineState(w), kStatePoweredOff);
    const MachineSettings settings = testkit::ReadSettings(w.settingsFile);
    ASSERT_EQ(settings.controllers.size(), 1u);
    EXPECT_EQ(settings.controllers[0].name, L"IDE");
    EXPECT_EQ(settings.controllers[0].bus, 1);
    EXPECT_EQ(Attached(w.settingsFile), Expected(disks));
    EXPECT_EQ(SharedFolders(w.settingsFile), std::vector<std::wstring>{L"ShareFolder " + w.tree.AppData()});
    EXPECT_TRUE(w.standin.ReadState().locks.empty());
}
} // namespace

// --- Check --------------------------------------------------------------------

TEST(GuestctlCheck, Scenarios)
{
    const std::wstring elsewhere = L"Elsewhere";
    RunScenarios({
        {"a healthy machine passes and nothing changes",
         [](GuestctlWorld& w) { Machine(w, kStatePoweredOff, MachineDisks(L"v1")); }, {L"check", L""}, kOk,
         {"[CGuestctl::CheckShareFolder] CheckShareFolder Success!"}, nullptr, true},
        {"no VirtualBox",
         [](GuestctlWorld& w) {
             Machine(w, kStatePoweredOff, MachineDisks(L"v1"));
             NoVirtualBox(w);
         },
         {L"check", L""}, kFail,
         {"[CGuestctl::CheckVm] CheckVm return false because m_dpVirtualBox==NULL----May be InitCom failed"}},
        {"an unregistered machine", [](GuestctlWorld& w) { Machine(w, 0, MachineDisks(L"v1")); }, {L"check", L""},
         kFail, {"CheckVm return false because FindMachine return NUll, Maybe the VM not exists"}, nullptr, true},
        {"registered from outside AndroidImg, whatever the command line names",
         [&](GuestctlWorld& w) {
             std::vector<std::wstring> disks;
             for (const std::wstring& d : MachineDisks(L"v1")) disks.push_back(w.tree.AddDisk(d));
             const std::wstring folder = w.tree.Root() + L"\\" + elsewhere;
             ::CreateDirectoryW(folder.c_str(), nullptr);
             ASSERT_TRUE(testkit::GuestMachine(w.tree, kDefaultMachineId, L"v1", disks).Save(folder + L"\\v1.vbox"));
             w.settingsFile = w.tree.WriteSettings(L"v1.vbox",
                                                   testkit::GuestMachine(w.tree, kDefaultMachineId, L"v1", disks));
             w.standin.RegisterMachine(folder + L"\\v1.vbox");
             for (const std::wstring& d : disks) w.standin.OpenMedium(d);
             w.standin.Write();
         },
         {L"check", L"@vbox"}, kFail,
         {"CheckVm return false because CheckRegedVmPath return FALSE, Current register VM is not below install dir"},
         nullptr, true},
        {"the AndroidImg folder in another letter case passes",
         [](GuestctlWorld& w) {
             Machine(w, 0, MachineDisks(L"v1"));
             std::wstring upper = w.settingsFile;
             const size_t at = upper.rfind(L"\\AndroidImg\\");
             upper.replace(at, 12, L"\\ANDROIDIMG\\");
             w.standin.RegisterMachine(upper);
             for (const std::wstring& d : MachineDisks(L"v1")) w.standin.OpenMedium(Img(w, d));
             w.standin.Write();
         },
         {L"check", L""}, kOk, {"[CGuestctl::CheckShareFolder] CheckShareFolder Success!"}},
        {"two attachments: HDD lost",
         [](GuestctlWorld& w) { Machine(w, kStatePoweredOff, {L"v1-disk1.vdi", L"v1-disk2.vdi"}); },
         {L"check", L""}, kFail, {"CheckVmDiskList return false because HDD lost!"}, nullptr, true},
        {"three attachments, one disk file missing",
         [](GuestctlWorld& w) {
             Machine(w, kStatePoweredOff, MachineDisks(L"v1"));
             ::DeleteFileW(Img(w, L"v1-disk2.vdi").c_str());
         },
         {L"check", L""}, kFail, {"CheckVmDiskList return false becuse has Invalid Disk", "State:4"}},
        {"an empty drive among three passes",
         [](GuestctlWorld& w) {
             Machine(w, kStatePoweredOff, MachineDisks(L"v1"), [](MachineSettings& s) { s.attachments[2].medium.clear(); });
         },
         {L"check", L""}, kOk, {"GetMediumInfo failed, because pMedium==NULL"}},
        {"a medium that cannot be read fails the check",
         [](GuestctlWorld& w) {
             Machine(w, kStatePoweredOff, MachineDisks(L"v1"));
             Inject(w, testkit::Inject(L"MediumAttachment", L"medium", E_FAIL, L"medium unreadable"));
         },
         {L"check", L""}, kFail, {"[CGuestctl::CheckVmDiskList] Get medium failed"},
         [](GuestctlWorld&, const RunResult& r) {
             EXPECT_NE(r.out.find("medium unreadable"), std::string::npos);
         }},
        {"\"sharefolder\" does not count: \"ShareFolder\" is added beside it",
         [](GuestctlWorld& w) {
             Machine(w, kStatePoweredOff, MachineDisks(L"v1"),
                     [](MachineSettings& s) { s.sharedFolders[0].name = L"sharefolder"; });
         },
         {L"check", L""}, kOk, {"[CGuestctl::AddShareFolder] RemoveSharedFolder failed", "SetShareFolder Success!"},
         [](GuestctlWorld& w, const RunResult&) {
             EXPECT_EQ(SharedFolders(w.settingsFile),
                       (std::vector<std::wstring>{L"sharefolder " + w.tree.AppData(), L"ShareFolder " + w.tree.AppData()}));
         }},
        {"\"ShareFolder\" on another host path is replaced",
         [](GuestctlWorld& w) {
             Machine(w, kStatePoweredOff, MachineDisks(L"v1"),
                     [&](MachineSettings& s) { s.sharedFolders[0].hostPath = w.tree.Root(); });
         },
         {L"check", L""}, kOk, {"CheckShareFolder Failed!", "SetShareFolder Success!"},
         [](GuestctlWorld& w, const RunResult&) {
             EXPECT_EQ(SharedFolders(w.settingsFile), std::vector<std::wstring>{L"ShareFolder " + w.tree.AppData()});
             EXPECT_FALSE(w.Logged("RemoveSharedFolder failed"));
         }},
        {"no shared folder at all gets one",
         [](GuestctlWorld& w) {
             Machine(w, kStatePoweredOff, MachineDisks(L"v1"), [](MachineSettings& s) { s.sharedFolders.clear(); });
         },
         {L"check", L""}, kOk, {"Unfind ShareFolders", "SetShareFolder Success!"},
         [](GuestctlWorld& w, const RunResult&) {
             EXPECT_EQ(SharedFolders(w.settingsFile), std::vector<std::wstring>{L"ShareFolder " + w.tree.AppData()});
         }},
        {"a running machine with a wrong folder is powered off and stays off",
         [](GuestctlWorld& w) {
             Machine(w, kStateRunning, MachineDisks(L"v1"), [](MachineSettings& s) { s.sharedFolders.clear(); });
         },
         {L"check", L""}, kOk, {"SetShareFolder Success!"},
         [](GuestctlWorld& w, const RunResult&) {
             EXPECT_EQ(MachineState(w), kStatePoweredOff);
             EXPECT_EQ(SharedFolders(w.settingsFile), std::vector<std::wstring>{L"ShareFolder " + w.tree.AppData()});
             EXPECT_TRUE(InOrder(Members(w.standin.Journal()), {"Console.PowerDown", "Machine.CreateSharedFolder"}));
             EXPECT_TRUE(w.standin.Calls(L"Machine", L"launchVMProcess").empty());
         }},
        {"a missing AppData is created",
         [](GuestctlWorld& w) {
             Machine(w, kStatePoweredOff, MachineDisks(L"v1"));
             ASSERT_TRUE(::RemoveDirectoryW(w.tree.AppData().c_str()));
         },
         {L"check", L""}, kOk, {"begin create Share Folder", "CheckShareFolder Success!"},
         [](GuestctlWorld& w, const RunResult&) { EXPECT_TRUE(Exists(w.tree.AppData())); }},
        {"a failing CreateSharedFolder fails the check",
         [](GuestctlWorld& w) {
             Machine(w, kStatePoweredOff, MachineDisks(L"v1"), [](MachineSettings& s) { s.sharedFolders.clear(); });
             Inject(w, testkit::Inject(L"Machine", L"CreateSharedFolder", E_FAIL));
         },
         {L"check", L""}, kFail,
         {"[CGuestctl::AddShareFolder] SetShareFolder Failed!", "CheckVm return false because AddShareFolder failed"},
         [](GuestctlWorld& w, const RunResult&) { EXPECT_TRUE(SharedFolders(w.settingsFile).empty()); }},
    });
}

TEST(GuestctlCheck, CheckAndStart)
{
    RunScenarios({
        {"a passing check ends with the machine running",
         [](GuestctlWorld& w) { Machine(w, kStatePoweredOff, MachineDisks(L"v1")); }, {L"check&start", L"@vbox"}, kOk,
         {"StartMachine success!"}, [](GuestctlWorld& w, const RunResult&) { EXPECT_EQ(MachineState(w), kStateRunning); }},
        {"a failing check is repaired, not started",
         [](GuestctlWorld& w) { Machine(w, 0, DefaultDisks()); }, {L"check&start", L"@vbox"}, kOk,
         {"CheckVm return false because FindMachine return NUll", "AddMachine return TRUE"},
         [](GuestctlWorld& w, const RunResult&) {
             ExpectRepaired(w, DefaultDisks());
             EXPECT_TRUE(w.standin.Calls(L"Machine", L"launchVMProcess").empty());
         }},
    });
}

// --- Repair -------------------------------------------------------------------

TEST(GuestctlRepair, RegisteredDefaultMachineIsRebuiltInOrder)
{
    for (int state : {kStatePoweredOff, kStateRunning})
    {
        SCOPED_TRACE(state);
        GuestctlWorld w;
        Machine(w, state, DefaultDisks());
        RunResult r = w.Run({L"repair", w.settingsFile});
        EXPECT_EQ(r.exitCode, kOk);
        ExpectRepaired(w, DefaultDisks());
        EXPECT_TRUE(w.Logged("[CGuestctl::Repair] find Exists QV Machine"));
        EXPECT_TRUE(w.Logged("[CGuestctl::AddIDEController] AddIDEController return false because "
                             "AddStorageController failed!"));
        EXPECT_TRUE(w.Logged("[CGuestctl::AddMachine] AddMachine return TRUE"));

        std::vector<std::string> order = {"Machine.LockMachine"};
        if (state == kStateRunning) order.push_back("Console.PowerDown");
        for (const char* call :
             {"Machine.Unregister", "Medium.Close", "Medium.Close", "Medium.Close", "Machine.SaveSettings",
              "VirtualBox.hardDisks", "VirtualBox.OpenMachine", "Machine.AddStorageController",
              "VirtualBox.RegisterMachine", "Machine.AttachDevice", "Machine.SaveSettings", "Machine.AttachDevice",
              "Machine.SaveSettings", "Machine.AttachDevice", "Machine.SaveSettings", "Machine.RemoveSharedFolder",
              "Machine.CreateSharedFolder", "Machine.SaveSettings", "Session.UnlockMachine"})
            order.push_back(call);
        EXPECT_TRUE(InOrder(Members(w.standin.Journal()), order));
    }
}

TEST(GuestctlRepair, Scenarios)
{
    RunScenarios({
        {"a lost settings file is restored from -prev",
         [](GuestctlWorld& w) {
             Machine(w, 0, DefaultDisks());
             w.tree.WritePrev(L"v1.vbox", testkit::ReadSettings(w.settingsFile));
             ASSERT_TRUE(::DeleteFileW(w.settingsFile.c_str()));
         },
         {L"repair", L"@vbox"}, kOk, {"Vm setting file lost, try to copy it from prev!", "AddMachine return TRUE"},
         [](GuestctlWorld& w, const RunResult&) { ExpectRepaired(w, DefaultDisks()); }},
        {"settings file and -prev both lost",
         [](GuestctlWorld& w) {
             Machine(w, 0, DefaultDisks());
             ASSERT_TRUE(::DeleteFileW(w.settingsFile.c_str()));
         },
         {L"repair", L"@vbox"}, kFail,
         {"AddMachine  return FALSE because TryRepairVmSettingFile failed! May be the pre Vm Setting file also lost!"},
         [](GuestctlWorld& w, const RunResult&) {
             EXPECT_TRUE(RegisteredFiles(w).empty());
             EXPECT_TRUE(w.standin.Calls(L"VirtualBox", L"RegisterMachine").empty());
         }},
        {"no machine under either id: nothing unregistered, registered all the same",
         [](GuestctlWorld& w) { Machine(w, 0, DefaultDisks()); }, {L"repair", L"@vbox"}, kOk,
         {"Not find Exists QV Machine"},
         [](GuestctlWorld& w, const RunResult&) {
             EXPECT_TRUE(w.standin.Calls(L"Machine", L"Unregister").empty());
             EXPECT_FALSE(w.Logged("but find Exists old QV Machine"));
             ExpectRepaired(w, DefaultDisks());
         }},
        {"only the older id registered: unregistered and its disks closed",
         [](GuestctlWorld& w) {
             Machine(w, 0, DefaultDisks());
             const std::wstring old = OtherDisk(w, L"old-system.vdi");
             MachineSettings oldSettings = testkit::GuestMachine(w.tree, kOldMachineId, L"old", {old});
             w.standin.RegisterMachine(w.tree.WriteSettings(L"old.vbox", oldSettings));
             w.standin.OpenMedium(old);
             w.standin.Write();
         },
         {L"repair", L"@vbox"}, kOk, {"but find Exists old QV Machine", "find HDD and close it success!"},
         [](GuestctlWorld& w, const RunResult&) {
             ExpectRepaired(w, DefaultDisks());
             EXPECT_EQ(OpenMedia(w).count(w.tree.Root() + L"\\Other\\old-system.vdi"), 0u);
         }},
        {"a name and path vm2 attach vm2's own disks",
         [](GuestctlWorld& w) {
             std::vector<std::wstring> paths;
             for (const std::wstring& d : MachineDisks(L"vm2")) paths.push_back(w.tree.AddDisk(d));
             for (const std::wstring& d : DefaultDisks()) w.tree.AddDisk(d);
             w.settingsFile = w.tree.WriteSettings(L"vm2.vbox", testkit::GuestMachine(w.tree, kDefaultMachineId,
                                                                                     L"vm2", paths));
             w.standin.RegisterMachine(w.settingsFile);
             for (const std::wstring& p : paths) w.standin.OpenMedium(p);
             w.standin.Write();
         },
         {L"repair", L"@vbox", L"vm2"}, kOk, {"[CGuestctl::Repair] find Exists QV Machine"},
         [](GuestctlWorld& w, const RunResult&) { ExpectRepaired(w, MachineDisks(L"vm2")); }},
        {"an attachment whose file is missing is detached and the file skipped",
         [](GuestctlWorld& w) {
             Machine(w, 0, DefaultDisks());
             ASSERT_TRUE(::DeleteFileW(Img(w, L"sdcard.vdi").c_str()));
         },
         {L"repair", L"@vbox"}, kOk,
         {"AddVirtualHardDisk failed because diskFilePath not exists!", "[CGuestctl::CloseMedium] CloseMedium Failed"},
         [](GuestctlWorld& w, const RunResult& r) {
             EXPECT_NE(r.out.find("disk status:1\ndisk status:1\ndisk status:4\n"), std::string::npos);
             EXPECT_EQ(w.standin.Calls(L"Machine", L"DetachDevice").size(), 1u);
             ExpectRepaired(w, {L"android_system_disk.vdi", L"android_data_disk.vdi"});
         }},
        {"a failing OpenMachine",
         [](GuestctlWorld& w) {
             Machine(w, 0, DefaultDisks());
             Inject(w, testkit::Inject(L"VirtualBox", L"OpenMachine", E_FAIL));
         },
         {L"repair", L"@vbox"}, kFail, {"AddMachine return FALSE because OpenMachine failed!"},
         [](GuestctlWorld& w, const RunResult&) { EXPECT_TRUE(RegisteredFiles(w).empty()); }},
        {"a RegisterMachine that meets a duplicate id",
         [](GuestctlWorld& w) {
             // The default id is registered under the name v1 from another
             // file; a repair under the name vm2 finds nothing to unregister.
             Machine(w, kStatePoweredOff, DefaultDisks());
             const std::wstring registered = w.settingsFile;
             w.settingsFile = w.tree.WriteSettings(L"vm2.vbox", testkit::GuestMachine(w.tree, kDefaultMachineId,
                                                                                     L"vm2", {}));
             w.standin.Write();
             ASSERT_EQ(RegisteredFiles(w), std::vector<std::wstring>{registered});
         },
         {L"repair", L"@vbox", L"vm2"}, kFail, {"AddMachine return FALSE because RegisterMachine failed!"},
         [](GuestctlWorld& w, const RunResult&) {
             EXPECT_EQ(RegisteredFiles(w), std::vector<std::wstring>{Img(w, L"v1.vbox")});
         }},
    });
}

TEST(GuestctlRepair, RefusedMachineNamesChangeNothing)
{
    const std::wstring longName(250, L'a');
    for (const std::wstring& name :
         {std::wstring(L"..\\evil"), std::wstring(L"a/b"), std::wstring(L"C:x"), std::wstring(L"."),
          std::wstring(L".."), std::wstring(L"con"), std::wstring(L"NUL.txt"), std::wstring(L"lpt1"), longName})
    {
        SCOPED_TRACE(Narrow(name));
        GuestctlWorld w;
        Machine(w, kStatePoweredOff, DefaultDisks());
        const auto before = w.Snapshot();
        RunResult r = w.Run({L"repair", w.settingsFile, name});
        EXPECT_EQ(r.exitCode, kFail);
        EXPECT_TRUE(w.Logged("Repair failed because the machine name is not one plain name"));
        EXPECT_TRUE(w.Snapshot() == before);
        EXPECT_EQ(ChangingCalls(w.standin.Journal()), std::vector<std::string>{});
    }
}

// --- Cleanup of the media registry --------------------------------------------

TEST(GuestctlCleanup, Scenarios)
{
    RunScenarios({
        {"inaccessible media are closed and their files stay",
         [](GuestctlWorld& w) {
             Machine(w, kStatePoweredOff, DefaultDisks());
             w.standin.OpenMedium(OtherDisk(w, L"stale.vdi"), kMediumInaccessible);
             w.standin.Write();
         },
         {L"repair", L"@vbox"}, kOk, {"find inaccessible hdd and Closed it!"},
         [](GuestctlWorld& w, const RunResult&) {
             const std::wstring stale = w.tree.Root() + L"\\Other\\stale.vdi";
             EXPECT_EQ(OpenMedia(w).count(stale), 0u);
             EXPECT_TRUE(Exists(stale));
         }},
        {"media named like the default disks are closed; other names stay open",
         [](GuestctlWorld& w) {
             Machine(w, 0, DefaultDisks());
             w.standin.OpenMedium(OtherDisk(w, L"android_data_disk.vdi"));
             w.standin.OpenMedium(OtherDisk(w, L"vm2-disk1.vdi"));
             w.standin.Write();
         },
         {L"repair", L"@vbox"}, kOk, {"find a hdd which name is the same as qv hdds and Closed it!"},
         [](GuestctlWorld& w, const RunResult&) {
             const std::set<std::wstring> open = OpenMedia(w);
             EXPECT_EQ(open.count(w.tree.Root() + L"\\Other\\android_data_disk.vdi"), 0u);
             EXPECT_EQ(open.count(w.tree.Root() + L"\\Other\\vm2-disk1.vdi"), 1u);
         }},
        {"a medium whose refresh fails stays open",
         [](GuestctlWorld& w) {
             Machine(w, 0, DefaultDisks());
             w.standin.OpenMedium(OtherDisk(w, L"stale.vdi"), kMediumInaccessible);
             w.standin.Write();
             Inject(w, testkit::Inject(L"Medium", L"RefreshState", E_FAIL, L"refresh refused", -1,
                                       ErrorForm::ErrorInfo, L"stale.vdi"));
         },
         {L"repair", L"@vbox"}, kOk, {"ClearInValidHardDisk end!"},
         [](GuestctlWorld& w, const RunResult&) {
             EXPECT_EQ(OpenMedia(w).count(w.tree.Root() + L"\\Other\\stale.vdi"), 1u);
             EXPECT_FALSE(w.Logged("find inaccessible hdd"));
         }},
        {"an inaccessible medium attached to another registered machine is not closed",
         [](GuestctlWorld& w) {
             Machine(w, 0, DefaultDisks());
             const std::wstring lost = OtherDisk(w, L"lost.vdi");
             w.standin.RegisterMachine(w.tree.WriteSettings(
                 L"other.vbox", testkit::GuestMachine(w.tree, L"{0b0b0b0b-0000-4000-8000-000000000001}", L"other",
                                                      {lost})));
             w.standin.OpenMedium(lost);
             w.standin.Write();
             ASSERT_TRUE(::DeleteFileW(lost.c_str()));
         },
         {L"repair", L"@vbox"}, kOk, {"find inaccessible hdd but not Close it!"},
         [](GuestctlWorld& w, const RunResult&) {
             EXPECT_EQ(OpenMedia(w).count(w.tree.Root() + L"\\Other\\lost.vdi"), 1u);
             EXPECT_EQ(RegisteredFiles(w).size(), 2u);
         }},
        {"after repairhd on vm2.vbox the vm2 disk names are the product's own",
         [](GuestctlWorld& w) {
             std::vector<std::wstring> paths;
             for (const std::wstring& d : MachineDisks(L"vm2")) paths.push_back(w.tree.AddDisk(d));
             w.tree.AddDisk(L"android_data_disk.vdi");
             w.settingsFile = w.tree.WriteSettings(L"vm2.vbox", testkit::GuestMachine(w.tree, kDefaultMachineId,
                                                                                     L"vm2", paths));
             w.standin.OpenMedium(OtherDisk(w, L"vm2-disk3.vdi"));
             w.standin.OpenMedium(OtherDisk(w, L"sdcard.vdi"));
             w.standin.Write();
         },
         {L"repairhd", L"@vbox", L"2"}, kOk, {"find a hdd which name is the same as qv hdds and Closed it!"},
         [](GuestctlWorld& w, const RunResult&) {
             const std::set<std::wstring> open = OpenMedia(w);
             EXPECT_EQ(open.count(w.tree.Root() + L"\\Other\\vm2-disk3.vdi"), 0u);
             EXPECT_EQ(open.count(w.tree.Root() + L"\\Other\\sdcard.vdi"), 1u);
             EXPECT_EQ(Attached(w.settingsFile), Expected(MachineDisks(L"vm2")));
         }},
    });
}

// --- Disk replacement and cloning ---------------------------------------------

TEST(GuestctlDisks, RepairhddReplacesOneDiskWithAFreshCopy)
{
    GuestctlWorld w;
    Machine(w, kStatePoweredOff, MachineDisks(L"v1"));
    const std::wstring source = w.tree.AddDisk(L"android_system_disk.vdi");
    ASSERT_TRUE(CreateDiskFile(source, ReadDiskId(source), "system image\n"));
    const std::wstring d1 = Img(w, L"v1-disk1.vdi"), d2 = Img(w, L"v1-disk2.vdi"), d3 = Img(w, L"v1-disk3.vdi");
    const std::wstring oldId1 = ReadDiskId(d1), id2 = ReadDiskId(d2), id3 = ReadDiskId(d3);

    RunResult r = w.Run({L"repairhd", w.settingsFile, L"1"});
    EXPECT_EQ(r.exitCode, kOk);
    EXPECT_EQ(Content(d1), "system image\n");
    EXPECT_NE(ReadDiskId(d1), ReadDiskId(source));
    EXPECT_NE(ReadDiskId(d1), oldId1);
    EXPECT_EQ(ReadDiskId(d2), id2);
    EXPECT_EQ(ReadDiskId(d3), id3);
    ExpectRepaired(w, MachineDisks(L"v1"));
    EXPECT_TRUE(w.Logged("[CGuestctl::Repairhdd] srcHddPath:" + Narrow(source) + " destHddPath:" + Narrow(d1)));
    EXPECT_TRUE(w.Logged("[CGuestctl::DetachMachine] find Exist Machine"));
    EXPECT_TRUE(InOrder(Members(w.standin.Journal()),
                        {"Machine.Unregister", "VirtualBox.OpenMedium", "Medium.SetIds", "VirtualBox.RegisterMachine"}));
}

TEST(GuestctlDisks, Scenarios)
{
    const auto v1 = [](GuestctlWorld& w) {
        Machine(w, kStatePoweredOff, MachineDisks(L"v1"));
        w.tree.AddDisk(L"android_system_disk.vdi");
    };
    RunScenarios({
        {"repairhd 4", v1, {L"repairhd", L"@vbox", L"4"}, kFail, {"Repairhdd failed because srcHddPath==NULL"}, nullptr,
         true},
        {"repairhd 01", v1, {L"repairhd", L"@vbox", L"01"}, kFail, {"Repairhdd failed because srcHddPath==NULL"},
         nullptr, true},
        {"repairhd without a number", v1, {L"repairhd", L"@vbox"}, kFail,
         {"Repairhdd failed because srcHddPath==NULL"}, nullptr, true},
        // The title of the settings file names the disk to overwrite: it must
        // be one plain name whose disk files fit under the folder.
        {"repairhd on a settings file titled \".\"",
         [&](GuestctlWorld& w) {
             v1(w);
             w.settingsFile = w.tree.WriteSettings(L"..vbox", testkit::ReadSettings(w.settingsFile));
         },
         {L"repairhd", L"@vbox", L"1"}, kFail, {"Repairhdd failed because the machine name is not one plain name"},
         nullptr, true},
        {"repairhd on a title whose disk files would not fit under the folder",
         [&](GuestctlWorld& w) {
             v1(w);
             const size_t room = MAX_PATH - (w.tree.AndroidImg().size() + 1) - std::wstring(L"-disk1.vdi").size();
             w.settingsFile = w.tree.WriteSettings(std::wstring(room, L'v') + L".vbox",
                                                   testkit::ReadSettings(w.settingsFile));
         },
         {L"repairhd", L"@vbox", L"1"}, kFail, {"Repairhdd failed because the machine name is not one plain name"},
         nullptr, true},
        {"clonehdd overwrites an existing destination, which stays open with a new id",
         [](GuestctlWorld& w) {
             const std::wstring src = w.tree.AddDisk(L"src.vdi");
             ASSERT_TRUE(CreateDiskFile(src, ReadDiskId(src), "source image\n"));
             w.tree.AddDisk(L"dst.vdi");
         },
         {L"clonehdd", L"@img\\src.vdi", L"@img\\dst.vdi"}, kOk, {},
         [](GuestctlWorld& w, const RunResult&) {
             const std::wstring src = Img(w, L"src.vdi"), dst = Img(w, L"dst.vdi");
             EXPECT_EQ(Content(dst), "source image\n");
             EXPECT_NE(ReadDiskId(dst), ReadDiskId(src));
             const StateFile state = w.standin.ReadState();
             ASSERT_EQ(state.media.size(), 1u);
             EXPECT_EQ(state.media[0].location, dst);
             EXPECT_EQ(state.media[0].id, ReadDiskId(dst));
         }},
        {"clonehdd with a missing source", nullptr, {L"clonehdd", L"@img\\none.vdi", L"@img\\dst.vdi"}, kFail,
         {"CloneHdd failed because src Disk not exists!"},
         [](GuestctlWorld& w, const RunResult&) { EXPECT_FALSE(Exists(Img(w, L"dst.vdi"))); }},
        {"clonehdd without VirtualBox copies the file and fails",
         [](GuestctlWorld& w) {
             w.tree.AddDisk(L"src.vdi");
             NoVirtualBox(w);
         },
         {L"clonehdd", L"@img\\src.vdi", L"@img\\dst.vdi"}, kFail, {"CopyHdd failed because OpenMedium failed!"},
         [](GuestctlWorld& w, const RunResult&) {
             EXPECT_EQ(Content(Img(w, L"dst.vdi")), Content(Img(w, L"src.vdi")));
         }},
        {"a failing SetIds",
         [](GuestctlWorld& w) {
             w.tree.AddDisk(L"src.vdi");
             Inject(w, testkit::Inject(L"Medium", L"SetIds", E_FAIL));
         },
         {L"clonehdd", L"@img\\src.vdi", L"@img\\dst.vdi"}, kFail, {"CopyHdd failed because setIds failed!"}},
    });
}
