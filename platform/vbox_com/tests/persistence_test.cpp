// What one process changes, another sees; locks outlive neither their session
// nor their process, except a foreign client's.
#include "platform/vbox_com/model/json_io.h"
#include "platform/vbox_com/model/text.h"
#include "platform/vbox_com/tests/world.h"

#include "common/handles.h"

#include <windows.h>

namespace vboxcom::tests
{
namespace
{

// Runs vboxcom_peer (beside this program) and gives its exit code.
DWORD RunPeer(const std::wstring& arguments)
{
    std::wstring command = L"\"" + ModuleFolder(nullptr) + L"\\vboxcom_peer.exe\" " + arguments;
    STARTUPINFOW si = {sizeof(si)};
    PROCESS_INFORMATION pi = {};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return 1000;
    common::unique_handle process(pi.hProcess), thread(pi.hThread);
    if (::WaitForSingleObject(process.get(), 30000) != WAIT_OBJECT_0) return 1001;
    DWORD code = 1002;
    ::GetExitCodeProcess(process.get(), &code);
    return code;
}

TEST(StandinPersistence, ASecondProcessSeesWhatTheFirstChanged)
{
    ComApartment apartment;
    World w;
    // First process: a second machine registered with a saved shared folder,
    // a spare disk opened, v1 launched.
    const std::wstring vm2 = w.tree.WriteSettings(
        L"vm2.vbox", testkit::GuestMachine(w.tree, L"{0a4d9c8e-0000-4000-8000-000000000002}", L"vm2", {}));
    ASSERT_TRUE(Call(w.vbox, L"RegisterMachine", {Obj(Call(w.vbox, L"OpenMachine", {Str(vm2)}).object())}).ok());
    CComPtr<IDispatch> other = w.NewSession();
    CComPtr<IDispatch> vm2Machine(Call(w.vbox, L"FindMachine", {Str(L"vm2")}).object());
    ASSERT_TRUE(Call(vm2Machine, L"LockMachine", {Obj(other), CComVariant(2)}).ok());
    CComPtr<IDispatch> sessionMachine(Get(other, L"machine").object());
    ASSERT_TRUE(Call(sessionMachine, L"CreateSharedFolder", {Str(L"Extra"), Str(L"C:\\x"), CComVariant(1), CComVariant(1)}).ok());
    ASSERT_TRUE(Call(sessionMachine, L"SaveSettings").ok());
    ASSERT_TRUE(Call(other, L"UnlockMachine").ok());
    w.OpenSpareDisk(L"spare.vdi");
    CComPtr<IDispatch> progress(
        Call(w.Machine(), L"launchVMProcess", {Obj(w.session), Str(L"headless"), Str(L"")}).object());
    ASSERT_TRUE(Call(progress, L"WaitForCompletion", {CComVariant(-1)}).ok());

    const std::wstring reportFile = w.tree.Root() + L"\\report.json";
    ASSERT_EQ(RunPeer(L"report \"" + reportFile + L"\""), 0u);
    std::string text;
    ASSERT_TRUE(ReadFileBytes(reportFile, text));
    Json::Value report;
    ASSERT_TRUE(ParseJson(text, report, nullptr));
    EXPECT_EQ(report["media"].size(), 4u);
    EXPECT_EQ(report["media"][3].asString(), ToUtf8(w.tree.AndroidImg() + L"\\spare.vdi"));
    EXPECT_EQ(report["machines"]["v1"]["state"].asInt(), kStateRunning);
    EXPECT_EQ(report["machines"]["v1"]["attachments"].asUInt(), 3u);
    EXPECT_EQ(report["machines"]["vm2"]["settingsFile"].asString(), ToUtf8(vm2));
    ASSERT_EQ(report["machines"]["vm2"]["sharedFolders"].size(), 2u);
    EXPECT_EQ(report["machines"]["vm2"]["sharedFolders"][1].asString(), "Extra");

    // And back: the second process unregisters vm2; the first sees it gone.
    ASSERT_EQ(RunPeer(L"unregister vm2"), 0u);
    EXPECT_FALSE(Call(w.vbox, L"FindMachine", {Str(L"vm2")}).ok());
    EXPECT_TRUE(w.standin.Events("load").size() >= 2u);
}

TEST(StandinPersistence, LocksOfEndedProcessesAreDroppedForeignLocksStay)
{
    ComApartment apartment;
    World w;
    ASSERT_EQ(RunPeer(std::wstring(L"lock-and-exit ") + kDefaultMachineId + L" 2"), 0u);
    // The peer's lock is still in the file, with its process id...
    auto locks = w.standin.ReadState().locks;
    ASSERT_EQ(locks.size(), 1u);
    EXPECT_NE(locks[0].pid, ::GetCurrentProcessId());
    // ...and dropped at the next load, since that process has ended.
    EXPECT_TRUE(Call(w.Machine(), L"LockMachine", {Obj(w.session), CComVariant(2)}).ok());
    EXPECT_EQ(w.standin.Events("lockDropped").size(), 1u);
    ASSERT_TRUE(Call(w.session, L"UnlockMachine").ok());

    // A foreign client's lock lasts, for every process.
    w.standin.Edit([](StateFile& s) {
        SessionLock foreign;
        foreign.machineId = kDefaultMachineId;
        foreign.type = LockType::Write;
        foreign.session = L"foreign";
        s.locks.push_back(foreign);
    });
    EXPECT_EQ(RunPeer(std::wstring(L"trylock ") + kDefaultMachineId + L" 2"), 1u);
    EXPECT_FALSE(Call(w.Machine(), L"LockMachine", {Obj(w.session), CComVariant(2)}).ok());
    EXPECT_FALSE(Call(w.Machine(), L"Unregister", {CComVariant(3)}).ok());
    EXPECT_EQ(w.standin.ReadState().locks.size(), 1u);
}

TEST(StandinPersistence, ASessionReleasedWhileLockedLetsGoAndIsJournaled)
{
    ComApartment apartment;
    World w;
    ASSERT_TRUE(w.Locked(2));
    w.session.Release();
    EXPECT_TRUE(w.standin.ReadState().locks.empty());
    auto released = w.standin.Events("sessionReleasedLocked");
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0]["lockType"].asString(), "write");
    EXPECT_EQ(released[0]["machine"].asString(), ToUtf8(kDefaultMachineId));
    // A peer can lock the machine now.
    EXPECT_EQ(RunPeer(std::wstring(L"trylock ") + kDefaultMachineId + L" 2"), 0u);
}

} // namespace
} // namespace vboxcom::tests
