// Failure injection, list shapes and progress behaviour, all set in the state file.
#include "platform/vbox_com/model/journal.h"
#include "platform/vbox_com/model/text.h"
#include "platform/vbox_com/tests/world.h"

#include "common/handles.h"

#include <windows.h>

namespace vboxcom::tests
{
namespace
{

constexpr HRESULT kInjected = static_cast<HRESULT>(0x8004AB01);

Reply LockV1(World& w)
{
    Reply reply = Call(w.Machine(), L"LockMachine", {Obj(w.session), CComVariant(2)});
    if (reply.ok()) Call(w.session, L"UnlockMachine");
    return reply;
}

TEST(StandinInjection, CountsMatchAndForms)
{
    ComApartment apartment;
    {
        SCOPED_TRACE("once, with a description that GetErrorInfo returns");
        World w;
        w.Inject(testkit::Inject(L"Machine", L"LockMachine", kInjected, L"the lock is broken"));
        Reply first = LockV1(w);
        EXPECT_EQ(first.hr, kInjected);
        EXPECT_TRUE(first.hasErrorObject);
        EXPECT_EQ(first.error, L"the lock is broken");
        EXPECT_EQ(LockV1(w).hr, S_OK);
        EXPECT_EQ(w.standin.ReadState().injections.at(0).times, 0);
        auto calls = w.standin.Calls(L"Machine", L"LockMachine");
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_TRUE(calls[0]["injected"].asBool());
        EXPECT_EQ(calls[0]["result"].asString(), HresultText(kInjected));
    }
    {
        SCOPED_TRACE("N times, then always");
        World w;
        w.Inject(testkit::Inject(L"Machine", L"LockMachine", kInjected, L"twice", 2));
        EXPECT_EQ(LockV1(w).hr, kInjected);
        EXPECT_EQ(LockV1(w).hr, kInjected);
        EXPECT_EQ(LockV1(w).hr, S_OK);
        w.Inject(testkit::Inject(L"machine", L"lockmachine", kInjected, L"always", -1));
        for (int i = 0; i < 3; ++i) EXPECT_EQ(LockV1(w).hr, kInjected);
    }
    {
        SCOPED_TRACE("matched by the object's name or location, or by an argument");
        World w;
        w.Inject(testkit::Inject(L"Medium", L"RefreshState", kInjected, L"disk 2", -1, ErrorForm::ErrorInfo,
                                 L"v1-disk2.vdi"));
        w.Inject(testkit::Inject(L"VirtualBox", L"FindMachine", kInjected, L"old", -1, ErrorForm::ErrorInfo,
                                 L"{1EDE4F4C-E6B4-4EF5-99E1-AD16691F1FB5}"));
        auto media = ListOf(Get(w.vbox, L"hardDisks").value);
        ASSERT_EQ(media.size(), 3u);
        EXPECT_EQ(Call(media[0], L"RefreshState").hr, S_OK);
        EXPECT_EQ(Call(media[1], L"RefreshState").hr, kInjected);
        EXPECT_EQ(Call(media[2], L"RefreshState").hr, S_OK);
        EXPECT_EQ(Call(w.vbox, L"FindMachine", {Str(kOldMachineId)}).hr, kInjected);
        EXPECT_EQ(Call(w.vbox, L"FindMachine", {Str(kDefaultMachineId)}).hr, S_OK);
    }
    {
        SCOPED_TRACE("without an error object");
        World w;
        w.Inject(testkit::Inject(L"Machine", L"LockMachine", kInjected, L"silent", 1, ErrorForm::None));
        // An earlier failure's error object does not linger either.
        EXPECT_FALSE(Call(w.vbox, L"FindMachine", {Str(L"none")}).ok());
        Reply reply = LockV1(w);
        EXPECT_EQ(reply.hr, kInjected);
        EXPECT_FALSE(reply.hasErrorObject);
    }
    {
        SCOPED_TRACE("as DISP_E_EXCEPTION with EXCEPINFO");
        World w;
        w.Inject(testkit::Inject(L"Session", L"machine", kInjected, L"as an exception", 1, ErrorForm::Exception));
        Reply reply = Get(w.session, L"machine");
        EXPECT_EQ(reply.hr, DISP_E_EXCEPTION);
        EXPECT_EQ(reply.excep.scode, kInjected);
        EXPECT_STREQ(reply.excep.bstrDescription, L"as an exception");
        EXPECT_FALSE(reply.hasErrorObject);
        ::SysFreeString(reply.excep.bstrDescription);
        ::SysFreeString(reply.excep.bstrSource);
        ::SysFreeString(reply.excep.bstrHelpFile);
    }
}

TEST(StandinInjection, ClientCreationFailsNTimes)
{
    ComApartment apartment;
    World w;
    w.standin.Edit([](StateFile& s) {
        s.options.clientCreation.failures = 2;
        s.options.clientCreation.hresult = REGDB_E_CLASSNOTREG;
    });
    CComPtr<IDispatch> client;
    EXPECT_EQ(CreateClient(client), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CreateClient(client), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CreateClient(client), S_OK);
    auto attempts = w.standin.Events("clientCreation");
    ASSERT_EQ(attempts.size(), 4u); // the world's own, then these three
    EXPECT_EQ(attempts[1]["result"].asString(), HresultText(REGDB_E_CLASSNOTREG));
    EXPECT_EQ(attempts[3]["result"].asString(), "0x00000000");

    w.standin.Edit([](StateFile& s) { s.options.clientCreation.failures = -1; });
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(FAILED(CreateClient(client)));
}

TEST(StandinInjection, ClientCreationFailsUntilTheServiceRan)
{
    ComApartment apartment;
    World w;
    w.standin.Edit([](StateFile& s) { s.options.clientCreation.untilMarker = true; });
    w.standin.SetServiceDelay(300);
    CComPtr<IDispatch> client;
    EXPECT_TRUE(FAILED(CreateClient(client)));

    STARTUPINFOW si = {sizeof(si)};
    PROCESS_INFORMATION pi = {};
    std::wstring command = L"\"" + testkit::ServiceProgram() + L"\"";
    ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    common::unique_handle process(pi.hProcess), thread(pi.hThread);
    // An immediate retry comes before the service's marker.
    EXPECT_TRUE(FAILED(CreateClient(client)));
    ASSERT_EQ(::WaitForSingleObject(process.get(), 10000), WAIT_OBJECT_0);
    EXPECT_EQ(CreateClient(client), S_OK);
    EXPECT_EQ(w.standin.MarkerLines().size(), 1u);
}

TEST(StandinShapes, ListElementTypesAndEmptyForms)
{
    ComApartment apartment;
    World w;
    MachineSettings bare;
    bare.id = L"{0a4d9c8e-0000-4000-8000-000000000002}";
    bare.name = L"empty";
    const std::wstring empty = w.tree.WriteSettings(L"empty.vbox", bare);
    CComPtr<IDispatch> opened(Call(w.vbox, L"OpenMachine", {Str(empty)}).object());
    struct
    {
        bool asUnknown, emptyAsEmpty;
        VARTYPE full, none;
    } cases[] = {
        {false, false, VT_ARRAY | VT_DISPATCH, VT_ARRAY | VT_DISPATCH},
        {true, false, VT_ARRAY | VT_UNKNOWN, VT_ARRAY | VT_UNKNOWN},
        {false, true, VT_ARRAY | VT_DISPATCH, VT_EMPTY},
        {true, true, VT_ARRAY | VT_UNKNOWN, VT_EMPTY},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.asUnknown) + "/" + std::to_string(c.emptyAsEmpty));
        w.standin.Edit([&](StateFile& s) {
            s.options.listsAsUnknown = c.asUnknown;
            s.options.emptyListAsEmpty = c.emptyAsEmpty;
        });
        Reply full = Get(w.vbox, L"hardDisks");
        ASSERT_EQ(full.value.vt, c.full);
        // Pointer-sized elements that answer as objects.
        EXPECT_EQ(::SafeArrayGetElemsize(full.value.parray), sizeof(void*));
        auto media = ListOf(full.value);
        ASSERT_EQ(media.size(), 3u);
        EXPECT_EQ(Text(media[0], L"location"), w.disks[0]);

        Reply none = Get(opened, L"sharedFolders");
        ASSERT_EQ(none.value.vt, c.none);
        if (c.none != VT_EMPTY)
        {
            LONG upper = 0;
            ASSERT_EQ(::SafeArrayGetUBound(none.value.parray, 1, &upper), S_OK);
            EXPECT_EQ(upper, -1);
        }
        Reply unregistered = Call(w.Machine(), L"Unregister", {CComVariant(3)});
        EXPECT_EQ(unregistered.value.vt, c.full);
        EXPECT_EQ(ListOf(unregistered.value).size(), 3u);
        w.standin.Edit([&](StateFile& s) { s.machines.push_back({kDefaultMachineId, w.settingsFile, 1}); });
    }
}

TEST(StandinProgress, DelayedFailedAndNeverCompleting)
{
    ComApartment apartment;
    auto launch = [](World& w) {
        return CComPtr<IDispatch>(
            Call(w.Machine(), L"launchVMProcess", {Obj(w.session), Str(L"headless"), Str(L"")}).object());
    };
    auto stateOfV1 = [](World& w) { return w.standin.ReadState().machines.at(0).state; };
    auto elapsed = [](auto&& f) {
        ULONGLONG start = ::GetTickCount64();
        f();
        return ::GetTickCount64() - start;
    };
    {
        SCOPED_TRACE("delayed");
        World w;
        w.standin.Edit([](StateFile& s) {
            s.options.launch.delayMs = 600;
            s.options.waitCapMs = 5000;
        });
        CComPtr<IDispatch> progress = launch(w);
        ASSERT_TRUE(progress);
        Reply shortWait;
        EXPECT_LT(elapsed([&] { shortWait = Call(progress, L"WaitForCompletion", {CComVariant(50)}); }), 500u);
        EXPECT_EQ(shortWait.hr, S_OK); // not complete, and still S_OK
        EXPECT_EQ(Get(progress, L"completed").value.boolVal, VARIANT_FALSE);
        EXPECT_EQ(stateOfV1(w), kStatePoweredOff);
        EXPECT_EQ(Call(progress, L"WaitForCompletion", {CComVariant(-1)}).hr, S_OK);
        EXPECT_EQ(Get(progress, L"completed").value.boolVal, VARIANT_TRUE);
        EXPECT_EQ(Get(progress, L"resultCode").value.lVal, 0);
        EXPECT_EQ(stateOfV1(w), kStateRunning);
    }
    {
        SCOPED_TRACE("completes with a failing result code");
        World w;
        w.standin.Edit([](StateFile& s) { s.options.launch.resultCode = kInjected; });
        CComPtr<IDispatch> progress = launch(w);
        EXPECT_EQ(Call(progress, L"WaitForCompletion", {CComVariant(-1)}).hr, S_OK);
        EXPECT_EQ(Get(progress, L"completed").value.boolVal, VARIANT_TRUE);
        EXPECT_EQ(Get(progress, L"resultCode").value.lVal, kInjected);
        EXPECT_EQ(stateOfV1(w), kStatePoweredOff);
    }
    {
        SCOPED_TRACE("never completes; -1 is capped and journaled");
        World w; // the world caps waits at 400 ms
        w.standin.Edit([](StateFile& s) { s.options.launch.never = true; });
        CComPtr<IDispatch> progress = launch(w);
        EXPECT_EQ(Call(progress, L"WaitForCompletion", {CComVariant(100)}).hr, S_OK);
        Reply capped;
        ULONGLONG took = elapsed([&] { capped = Call(progress, L"WaitForCompletion", {CComVariant(-1)}); });
        EXPECT_GE(took, 380u);
        EXPECT_LT(took, 5000u);
        EXPECT_TRUE(FAILED(capped.hr));
        EXPECT_TRUE(capped.hasErrorObject);
        EXPECT_EQ(Get(progress, L"completed").value.boolVal, VARIANT_FALSE);
        auto lines = w.standin.Events("waitCapped");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]["capMs"].asUInt64(), 400u);
        progress.Release();
        EXPECT_EQ(stateOfV1(w), kStatePoweredOff);
    }
    {
        SCOPED_TRACE("power-down after a delay");
        World w;
        w.standin.Edit([](StateFile& s) { s.options.powerDown.delayMs = 300; });
        w.SetState(kStateRunning);
        ASSERT_TRUE(w.Locked(1));
        CComPtr<IDispatch> console(Get(w.session, L"console").object());
        CComPtr<IDispatch> progress(Call(console, L"PowerDown").object());
        EXPECT_EQ(Get(progress, L"completed").value.boolVal, VARIANT_FALSE);
        EXPECT_EQ(Call(progress, L"WaitForCompletion", {CComVariant(5000)}).hr, S_OK);
        EXPECT_EQ(stateOfV1(w), kStatePoweredOff);
    }
}

} // namespace
} // namespace vboxcom::tests
