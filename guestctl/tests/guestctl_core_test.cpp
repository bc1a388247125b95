// CGuestctl in-process: the error text, the default paths, VirtualBox's install
// folder, the connection (with the launcher's seam) and the verb table.
#include "guestctl/entry.h"
#include "guestctl/guestctl.h"
#include "guestctl/late_bound.h"
#include "guestctl/output.h"
#include "guestctl/program_path.h"

#include "common/elevated_launch.h"
#include "common/handles.h"
#include "common/shared_names.h"
#include "guestctl/tests/install_dir.h"
#include "testsupport/LogCapture.h"
#include "atl/testing/dispatch_stub.h"
#include "platform/vbox_com/testkit/testkit.h"

#include <log4cplus/loglevel.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace guestctl_tests;
using testsupport::LogCapture;

namespace
{
struct ComApartment
{
    ComApartment() { ::CoInitialize(nullptr); }
    ~ComApartment() { ::CoUninitialize(); }
};

// Standard output, captured.
class CapturedOutput
{
public:
    CapturedOutput()
    {
        guestctl::SetOutputSinkForTest([this](const std::string& bytes) { text += bytes; });
    }
    ~CapturedOutput() { guestctl::SetOutputSinkForTest(nullptr); }
    std::string text;
};

class ScopedProgramPath
{
public:
    explicit ScopedProgramPath(const wchar_t* path) { guestctl::SetProgramPathForTest(path); }
    ~ScopedProgramPath() { guestctl::SetProgramPathForTest(nullptr); }
};

void SetErrorObject(const wchar_t* description)
{
    CComPtr<ICreateErrorInfo> create;
    ASSERT_EQ(::CreateErrorInfo(&create), S_OK);
    create->SetDescription(const_cast<LPOLESTR>(description));
    CComQIPtr<IErrorInfo> info(create);
    ASSERT_EQ(::SetErrorInfo(0, info), S_OK);
}

guestctl::Timing Quick()
{
    return guestctl::Timing::Shortened(L"serviceRetryInterval=0;afterPowerDown=0;afterFailedPowerDown=0");
}
} // namespace

TEST(GuestctlPrintError, DescriptionsAndTheirAbsence)
{
    LogCapture log;
    CGuestctl guestctl;
    const struct
    {
        const wchar_t* description; // nullptr: no error object
        std::string out;
        HRESULT rc;
    } rows[] = {
        {L"The machine is locked", "Successfully retrieved error description: The machine is locked\n", S_OK},
        // Code page 936 bytes, whatever the console's code page.
        {L"参数有误！", "Successfully retrieved error description: \xB2\xCE\xCA\xFD\xD3\xD0\xCE\xF3\xA3\xA1\n", S_OK},
        {nullptr, "Error getting error description! rc = 0x1\n", S_FALSE},
    };
    for (const auto& row : rows)
    {
        CapturedOutput out;
        ::SetErrorInfo(0, nullptr);
        if (row.description) SetErrorObject(row.description);
        HRESULT rc = E_FAIL;
        guestctl.printError(rc);
        EXPECT_EQ(out.text, row.out);
        EXPECT_EQ(rc, row.rc);
        if (row.description)
        {
            EXPECT_TRUE(log.Has(std::wstring(L"][CGuestctl::printError] ") + row.description, log4cplus::DEBUG_LOG_LEVEL));
        }
    }
}

TEST(GuestctlPaths, DefaultSettingsFileFollowsTheProgram)
{
    LogCapture log;
    {
        ScopedProgramPath program(L"C:\\Prod\\Program\\GuestctlX64.exe");
        EXPECT_EQ(GetDefaultVmFolder(), L"C:\\Prod\\AndroidImg");
        CGuestctl guestctl;
        guestctl.SetVmPath(L"");
        EXPECT_EQ(guestctl.VmPath(), L"C:\\Prod\\AndroidImg\\v1.vbox");
        guestctl.SetVmPath(L"D:\\vm\\v2.vbox");
        EXPECT_EQ(guestctl.VmPath(), L"D:\\vm\\v2.vbox");
        EXPECT_TRUE(log.Has(L"[CGuestctl::SetVmPath] D:\\vm\\v2.vbox", log4cplus::DEBUG_LOG_LEVEL));
    }
    {
        // A program path that could not be had leaves no default.
        ScopedProgramPath program(L"");
        EXPECT_EQ(GetDefaultVmFolder(), L"");
        CGuestctl guestctl;
        guestctl.SetVmPath(L"");
        EXPECT_EQ(guestctl.VmPath(), L"");
    }
}

TEST(GuestctlInstallDir, ReadsTheNativeViewAndAddsTheBackslash)
{
    ScopedInstallDir installDir;
    const std::wstring folder = installDir.Original();
    ASSERT_FALSE(folder.empty());
    const std::wstring bare = folder.substr(0, folder.size() - 1);
    const struct
    {
        const char* what;
        std::function<void()> set;
        std::wstring expected;
    } rows[] = {
        {"the fixture's value", [&] { installDir.Set(folder); }, folder},
        {"no trailing backslash", [&] { installDir.Set(bare); }, folder},
        {"expandable string", [&] { installDir.Set(bare, REG_EXPAND_SZ); }, folder},
        {"missing", [&] { installDir.Remove(); }, L""},
        {"empty", [&] { installDir.Set(L""); }, L""},
        {"not a string", [&] { installDir.SetNumber(7); }, L""},
        {"a folder too long", [&] { installDir.Set(std::wstring(300, L'a')); }, L""},
        // The 64-bit program reads only the 64-bit view.
        {"only in the 32-bit view", [&] { installDir.SetIn32BitViewOnly(folder); }, L""},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        row.set();
        EXPECT_EQ(GetVirtualBoxInstallDir(), row.expected.c_str());
    }
}

namespace
{
// What the launcher handed to ShellExecuteExW.
struct Launch
{
    std::wstring verb, file, parameters, folder;
    int show = -1;
    ULONG mask = 0;
    DWORD size = 0;
    HANDLE process = nullptr;
};
std::vector<Launch>* g_launches = nullptr;

BOOL WINAPI RecordLaunch(SHELLEXECUTEINFOW* info)
{
    Launch launch;
    launch.verb = info->lpVerb ? info->lpVerb : L"";
    launch.file = info->lpFile ? info->lpFile : L"";
    launch.parameters = info->lpParameters ? info->lpParameters : L"";
    launch.folder = info->lpDirectory ? info->lpDirectory : L"";
    launch.show = info->nShow;
    launch.mask = info->fMask;
    launch.size = info->cbSize;
    // A process that never ends: a launcher that waited on it would hang.
    info->hProcess = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    launch.process = info->hProcess;
    g_launches->push_back(launch);
    return TRUE;
}

class ScopedLaunchRecorder
{
public:
    ScopedLaunchRecorder()
    {
        g_launches = &launches;
        m_previous = common::SetShellExecuteExForTest(RecordLaunch);
    }
    ~ScopedLaunchRecorder()
    {
        common::SetShellExecuteExForTest(m_previous);
        g_launches = nullptr;
    }
    std::vector<Launch> launches;

private:
    common::ShellExecuteExFn m_previous = nullptr;
};
} // namespace

// VirtualBox's client object cannot be created.
class GuestctlNoClient : public testing::Test
{
protected:
    GuestctlNoClient()
    {
        standin.State().options.clientCreation.failures = -1;
        standin.Write();
    }

    ComApartment apartment;
    LogCapture log;
    vboxcom::testkit::ProductTree tree;
    vboxcom::testkit::Standin standin{tree};
    ScopedInstallDir installDir;
    CapturedOutput out;
};

TEST_F(GuestctlNoClient, StartsTheServiceElevatedShownAndWithoutWaiting)
{
    const std::wstring folder = installDir.Original();
    for (const std::wstring& value : {folder, folder.substr(0, folder.size() - 1)})
    {
        SCOPED_TRACE(testing::Message() << value);
        installDir.Set(value);
        ScopedLaunchRecorder recorder;
        CGuestctl guestctl(Quick());
        const size_t creationsBefore = standin.Events("clientCreation").size();
        const ULONGLONG start = ::GetTickCount64();
        EXPECT_EQ(guestctl.InitCom(), 0);
        EXPECT_LT(::GetTickCount64() - start, 10000u);

        ASSERT_EQ(recorder.launches.size(), 1u);
        const Launch& launch = recorder.launches[0];
        EXPECT_EQ(launch.verb, L"runas");
        EXPECT_EQ(launch.show, SW_SHOW);
        EXPECT_EQ(launch.file, folder + L"VBoxSVC.exe");
        EXPECT_EQ(launch.parameters, L"");
        EXPECT_EQ(launch.folder + L"\\", folder);
        EXPECT_EQ(launch.size, sizeof(SHELLEXECUTEINFOW));
        DWORD flags = 0;
        EXPECT_FALSE(::GetHandleInformation(launch.process, &flags)); // closed, not waited on
        EXPECT_TRUE(log.Has(L"[CGuestctl::StartVboxSvc] begin StartVboxSvc:" + folder + L"VBoxSVC.exe",
                            log4cplus::INFO_LOG_LEVEL));
        EXPECT_TRUE(log.Has(L"[CGuestctl::InitCom] InitCom failed CoCreateInstance failed and try to run VboxSvc!",
                            log4cplus::ERROR_LOG_LEVEL));
        EXPECT_TRUE(log.Has(L"InitCom failed CoCreateInstance failed! It's also possible that the vbox not installed!",
                            log4cplus::ERROR_LOG_LEVEL));
        // One immediate attempt and five more after the service was started.
        EXPECT_EQ(standin.Events("clientCreation").size() - creationsBefore, 7u);
    }
}

TEST_F(GuestctlNoClient, NoInstallDirStartsNothing)
{
    installDir.Remove();
    ScopedLaunchRecorder recorder;

    CGuestctl guestctl(Quick());
    EXPECT_EQ(guestctl.InitCom(), 0);
    EXPECT_TRUE(recorder.launches.empty());
    EXPECT_FALSE(log.Has(L"begin StartVboxSvc"));
    EXPECT_TRUE(log.Has(L"InitCom failed CoCreateInstance failed and try to run VboxSvc!"));
    EXPECT_TRUE(log.Has(L"InitCom failed CoCreateInstance failed! It's also possible that the vbox not installed!"));
    // The verbs then fail on the missing objects.
    EXPECT_FALSE(guestctl.FindMachine(L""));
    EXPECT_EQ(guestctl.StartMachine(nullptr), 0);
    EXPECT_EQ(guestctl.ResetMachine(nullptr), 0);
    EXPECT_TRUE(log.Has(L"[CGuestctl::FindMachine] m_dpVirtualBox == NULL"));
    EXPECT_TRUE(log.Has(L"[CGuestctl::UnLockMachine] UnLockMachine failed because m_dpSession==NULL"));
}

// --- A client of our own, registered in the process -----------------------------

namespace
{
// An IDispatch whose members are functions.
class FakeObject : public atl_testing::DispatchStub
{
public:
    using Member = std::function<HRESULT(VARIANT* result)>;
    std::map<std::wstring, Member> members;
    std::vector<std::wstring> calls;

    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR* names, UINT, LCID, DISPID* id) override
    {
        auto it = members.find(names[0]);
        if (it == members.end()) return DISP_E_UNKNOWNNAME;
        *id = static_cast<DISPID>(std::distance(members.begin(), it) + 1);
        return S_OK;
    }
    STDMETHOD(Invoke)(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override
    {
        auto it = members.begin();
        std::advance(it, id - 1);
        calls.push_back(it->first);
        return it->second(result);
    }
};

HRESULT ReturnObject(IDispatch* object, VARIANT* result)
{
    result->vt = VT_DISPATCH;
    result->pdispVal = object;
    object->AddRef();
    return S_OK;
}

class FakeFactory : public IClassFactory
{
public:
    explicit FakeFactory(IDispatch* client) : m_client(client) {}
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        if (InlineIsEqualGUID(riid, IID_IUnknown) || InlineIsEqualGUID(riid, IID_IClassFactory))
        {
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return 2; }
    STDMETHOD_(ULONG, Release)() override { return 1; }
    STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (outer) return CLASS_E_NOAGGREGATION;
        return m_client->QueryInterface(riid, ppv);
    }
    STDMETHOD(LockServer)(BOOL) override { return S_OK; }

private:
    IDispatch* m_client;
};
} // namespace

// "unlock" reports failure even when the session was unlocked.
TEST(GuestctlVerbTable, UnlockFailsEvenAfterASuccessfulUnlock)
{
    ComApartment apartment;
    LogCapture log;
    FakeObject client, virtualBox, session;
    client.members[L"VirtualBox"] = [&](VARIANT* r) { return ReturnObject(&virtualBox, r); };
    client.members[L"Session"] = [&](VARIANT* r) { return ReturnObject(&session, r); };
    session.members[L"UnlockMachine"] = [](VARIANT*) { return S_OK; };
    FakeFactory factory(&client);
    DWORD cookie = 0;
    ASSERT_EQ(::CoRegisterClassObject(vboxcom::kClientClassId, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                      &cookie),
              S_OK);
    auto revoke = common::scope_exit([cookie] { ::CoRevokeClassObject(cookie); });

    CGuestctl guestctl(Quick());
    EXPECT_EQ(guestctl::RunVerb(guestctl, {L"GuestctlX64.exe", L"UNLOCK", L""}),
              static_cast<int>(names::kGuestctlExitFailure));
    EXPECT_EQ(session.calls, std::vector<std::wstring>{L"UnlockMachine"});
    EXPECT_TRUE(log.Has(L"[CGuestctl::UnLockMachine] UnLockMachine success"));
    guestctl.ReleaseObjects();
}

// The lookups and the locked save that the repair builds on.
TEST(GuestctlLookup, OldMachineWriteLockAndSave)
{
    ComApartment apartment;
    LogCapture log;
    CapturedOutput out;
    vboxcom::testkit::ProductTree tree;
    vboxcom::testkit::Standin standin(tree);
    const std::wstring disk = tree.AddDisk(L"old-disk1.vdi");
    standin.RegisterMachine(tree.WriteSettings(L"old.vbox", vboxcom::testkit::GuestMachine(
                                                                 tree, vboxcom::kOldMachineId, L"old", {disk})));
    standin.OpenMedium(disk);
    standin.State().injections.push_back(
        vboxcom::testkit::Inject(L"Machine", L"SaveSettings", E_FAIL, L"disk full", 1));
    standin.Write();

    CGuestctl guestctl(Quick());
    ASSERT_EQ(guestctl.InitCom(), 1);
    EXPECT_FALSE(guestctl.FindMachine(L""));
    EXPECT_FALSE(log.Has(L"find Exists QV Machine"));
    CComPtr<IDispatch> old = guestctl.FindOldMachine();
    ASSERT_TRUE(old);
    EXPECT_TRUE(log.Has(L"[CGuestctl::FindOldMachine] find Exists old QV Machine"));

    CComPtr<IDispatch> locked = guestctl.LockAndGetSessionMachine(CGuestctl::kLockWrite, old);
    ASSERT_TRUE(locked);
    EXPECT_TRUE(log.Has(L"[CGuestctl::LockAndGetSessionMachine] LockMachine success!"));
    EXPECT_TRUE(log.Has(L"[CGuestctl::LockAndGetSessionMachine] GetSessionMachine success"));

    guestctl.SaveSettings(nullptr);
    EXPECT_TRUE(log.Has(L"[CGuestctl::SaveSettings] SaveSettings failed beacuse pMachine==NULL"));
    guestctl.SaveSettings(locked); // the injected failure
    EXPECT_TRUE(log.Has(L"[CGuestctl::SaveSettings] SaveSettings failed"));
    EXPECT_EQ(out.text, "Successfully retrieved error description: disk full\n");
    guestctl.SaveSettings(locked);
    EXPECT_TRUE(log.Has(L"[CGuestctl::SaveSettings] SaveSettings success"));

    // A second lock on the same machine fails; the session's machine is still read.
    EXPECT_TRUE(guestctl.LockAndGetSessionMachine(CGuestctl::kLockWrite, old));
    EXPECT_TRUE(log.Has(L"[CGuestctl::LockAndGetSessionMachine] LockMachine failed!"));
    guestctl.UnLockMachine();
    EXPECT_TRUE(log.Has(L"[CGuestctl::UnLockMachine] UnLockMachine success"));
}
