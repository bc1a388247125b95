// Starting, querying and deleting a test service installed in the prefix (the
// prefix user is an administrator).
#include "common/service_control.h"

#include <gtest/gtest.h>

#include <string>

#include "common/handles.h"
#include "common/tests/process_test_util.h"
#include "common/tests/test_util.h"

namespace
{
// Stops the service, ends its process if it does not stop, and deletes it.
void RemoveService(SC_HANDLE manager, const wchar_t* name)
{
    common::unique_schandle service(::OpenServiceW(manager, name, SERVICE_ALL_ACCESS));
    if (!service) return;
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed = 0;
    if (::QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                               sizeof(status), &needed) &&
        status.dwCurrentState != SERVICE_STOPPED)
    {
        // A service that takes no stop control (still starting) is ended at once.
        const bool stops = (status.dwControlsAccepted & SERVICE_ACCEPT_STOP) != 0;
        SERVICE_STATUS ignored = {};
        if (stops) ::ControlService(service.get(), SERVICE_CONTROL_STOP, &ignored);
        common::unique_handle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, status.dwProcessId));
        if (process && ::WaitForSingleObject(process.get(), stops ? 5000 : 0) != WAIT_OBJECT_0)
        {
            ::TerminateProcess(process.get(), 99);
            ::WaitForSingleObject(process.get(), 5000);
        }
    }
    ::DeleteService(service.get());
}

// One test service, installed under a fixed name per mode so that a leftover
// of an interrupted run is removed first.
class TestService
{
public:
    TestService(const wchar_t* mode, const std::wstring& record)
        : m_name(std::wstring(L"DeskshellTestService_") + mode)
    {
        m_manager.reset(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        EXPECT_TRUE(m_manager) << "cannot open the service manager, error " << ::GetLastError();
        if (!m_manager) return;
        RemoveService(m_manager.get(), m_name.c_str());
        const std::wstring image =
            L"\"" + testutil::ProgramFolder() + L"testsvc.exe\" " + mode + L" \"" + record + L"\"";
        common::unique_schandle service(::CreateServiceW(
            m_manager.get(), m_name.c_str(), m_name.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
            SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
        EXPECT_TRUE(service) << "cannot install the test service, error " << ::GetLastError();
    }
    ~TestService()
    {
        if (m_manager) RemoveService(m_manager.get(), m_name.c_str());
    }

    const wchar_t* Name() const { return m_name.c_str(); }

private:
    std::wstring m_name;
    common::unique_schandle m_manager;
};

class ServiceControl : public ::testing::Test
{
protected:
    void SetUp() override { m_savedInterval = common::SetServicePollIntervalForTest(5); }
    void TearDown() override { common::SetServicePollIntervalForTest(m_savedInterval); }

    testutil::TempFolder m_folder;
    DWORD m_savedInterval = 0;
};

TEST_F(ServiceControl, StartsOnceAndReportsRunning)
{
    const std::wstring record = m_folder / L"starts.txt";
    TestService service(L"normal", record);
    EXPECT_EQ(GetServiceState(service.Name()), static_cast<int>(SERVICE_STOPPED));

    EXPECT_EQ(suplibOsStartService(service.Name()), 0);
    EXPECT_EQ(GetServiceState(service.Name()), static_cast<int>(SERVICE_RUNNING));
    // Already running: no second start.
    EXPECT_EQ(suplibOsStartService(service.Name()), 0);
    EXPECT_EQ(testutil::ReadFile(record), "start\n");
}

TEST_F(ServiceControl, StartPendingAndFailingServices)
{
    {
        TestService pending(L"pending", m_folder / L"pending.txt");
        const DWORD start = ::GetTickCount();
        EXPECT_EQ(suplibOsStartService(pending.Name()), 2);
        EXPECT_LT(::GetTickCount() - start, 20000u);
        EXPECT_EQ(GetServiceState(pending.Name()), static_cast<int>(SERVICE_START_PENDING));
    }
    {
        TestService failing(L"fail", m_folder / L"fail.txt");
        EXPECT_EQ(suplibOsStartService(failing.Name()), -1);
        EXPECT_EQ(GetServiceState(failing.Name()), static_cast<int>(SERVICE_STOPPED));
    }
}

TEST_F(ServiceControl, UnknownServices)
{
    EXPECT_EQ(GetServiceState(L"DeskshellNoSuchService"), -1);
    EXPECT_EQ(suplibOsStartService(L"DeskshellNoSuchService"), -1);
    EXPECT_EQ(DeleteServiceByName(L"DeskshellNoSuchService"), 0);
}

TEST_F(ServiceControl, DeletesAnInstalledService)
{
    TestService service(L"normal", m_folder / L"starts.txt");
    EXPECT_EQ(DeleteServiceByName(service.Name()), 0);
    // Gone once no handle keeps it (the manager frees it at once when stopped).
    const DWORD start = ::GetTickCount();
    while (GetServiceState(service.Name()) != -1 && ::GetTickCount() - start < 5000) ::Sleep(20);
    EXPECT_EQ(GetServiceState(service.Name()), -1);
    EXPECT_EQ(DeleteServiceByName(service.Name()), 0);
}

} // namespace

namespace
{

// The engines' services are scripted; the test service, under its own name,
// still goes to the manager while the script is in place.
TEST_F(ServiceControl, ScriptedServicesLeaveOtherNamesToTheManager)
{
    const std::wstring record = m_folder / L"starts.txt";
    TestService real(L"normal", record);

    common::ScriptedService stopped;  // starts and runs
    common::ScriptedService pending;  // stays pending
    pending.startAnswer = 2;
    pending.stateAfterStart = SERVICE_START_PENDING;
    common::ScriptedService missing;
    missing.state = -1;
    missing.startAnswer = -1;
    missing.stateAfterStart = -1;
    common::SetServiceScriptForTest(
        {{L"VBoxDrv", stopped}, {L"QVAndroidSvc", pending}, {L"msiserver", missing}});
    auto restore = common::scope_exit([] { common::SetServiceScriptForTest({}); });

    // Names compare without case: the checks spell them both ways.
    EXPECT_EQ(GetServiceState(L"vboxdrv"), static_cast<int>(SERVICE_STOPPED));
    EXPECT_EQ(suplibOsStartService(L"VBoxDrv"), 0);
    EXPECT_EQ(GetServiceState(L"VBOXDRV"), static_cast<int>(SERVICE_RUNNING));
    EXPECT_EQ(suplibOsStartService(L"QVAndroidSvc"), 2);
    EXPECT_EQ(GetServiceState(L"QvAndroidSvc"), static_cast<int>(SERVICE_START_PENDING));
    EXPECT_EQ(GetServiceState(L"msiserver"), -1);
    EXPECT_EQ(suplibOsStartService(L"msiserver"), -1);

    EXPECT_EQ(GetServiceState(real.Name()), static_cast<int>(SERVICE_STOPPED));
    EXPECT_EQ(suplibOsStartService(real.Name()), 0);
    EXPECT_EQ(GetServiceState(real.Name()), static_cast<int>(SERVICE_RUNNING));
    EXPECT_EQ(testutil::ReadFile(record), "start\n");

    // The script handed back holds the states the starts left; an empty one
    // sends every name to the manager again.
    const auto previous = common::SetServiceScriptForTest({});
    ASSERT_EQ(previous.count(L"VBOXDRV"), 1u);
    EXPECT_EQ(previous.at(L"VBOXDRV").state, static_cast<int>(SERVICE_RUNNING));
    EXPECT_EQ(GetServiceState(L"VBoxDrv"), -1);
}

} // namespace
