// CVBox against the scripted stand-in of the VirtualBox control tool (in a
// product tree at C:\P), and once against the real tool and the VirtualBox
// stand-in. Under Wine "runas" starts the tool without a prompt.
#include "common/vbox_client.h"

#include <gtest/gtest.h>
#include <log4cplus/loglevel.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include <atlconv.h>

#include "common/file_mgr.h"
#include "common/format.h"
#include "common/module_path.h"
#include "common/process_mgr.h"
#include "common/tests/test_util.h"
#include "platform/tool_standins/testkit/standin_kit.h"
#include "platform/vbox_com/testkit/testkit.h"
#include "testsupport/LogCapture.h"

namespace
{
using standins::ToolCopy;
using testsupport::LogCapture;

const std::wstring kRoot = L"C:\\P";
const std::wstring kProgram = L"C:\\P\\Program";
const std::wstring kConfig = L"C:\\P\\Program\\ZynConfig.ini";

std::wstring Prefix(const CVBox& vbox, const wchar_t* operation)
{
    return common::FormatW(L"[%p][%s] ", static_cast<const void*>(&vbox), operation).GetString();
}

Json::Value VerbScenario(const char* verb, int exitCode, unsigned delayMs = 0)
{
    Json::Value scenario(Json::objectValue);
    scenario["verbs"][verb]["exit"] = exitCode;
    scenario["verbs"][verb]["delayMs"] = delayMs;
    return scenario;
}

// The tool's image may stay in use for a moment after it ended.
void RemoveRoot()
{
    for (int attempt = 0; attempt < 100 && testutil::Exists(kRoot); ++attempt)
    {
        ::DeleteDirectory(kRoot.c_str(), nullptr);
        if (testutil::Exists(kRoot)) ::Sleep(50);
    }
}

class VBoxClient : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RemoveRoot();
        testutil::MakeDir(kRoot);
        testutil::MakeDir(kProgram);
        testutil::MakeDir(kRoot + L"\\AndroidImg");
    }
    void TearDown() override
    {
        // A tool a test left hanging holds the tool's mutex. (Only ours: the
        // id of one that ended may be another program's by now.)
        for (const Json::Value& record : Records())
        {
            const DWORD pid = record["pid"].asUInt();
            if (std::wstring(GetProcessPathById(pid).GetString()).rfind(kProgram, 0) == 0) standins::EndProcess(pid);
        }
        RemoveRoot();
    }

    // Both programs in the Program folder, which is the tool folder.
    void AddTools()
    {
        ASSERT_TRUE(ToolCopy::Guestctl(kProgram, L"GuestctlX86.exe").Install());
        ASSERT_TRUE(Tool().Install());
    }
    ToolCopy Tool() const { return ToolCopy::Guestctl(kProgram, L"GuestctlX64.exe"); }
    std::vector<Json::Value> Records() const { return Tool().Records(); }

    static void WriteImage(const std::wstring& value)
    {
        testutil::WriteFile(kConfig, "[ApkInfo]\r\nandroid_image_path_filename=" +
                                         std::string(ATL::CW2A(value.c_str(), CP_ACP)) + "\r\n");
    }

    static VBoxToolSetup Setup(DWORD waitMs = 60000)
    {
        VBoxToolSetup setup;
        setup.hostProgramPath = L"C:\\P\\Program\\Deskshell.exe";
        setup.toolFolder = L"C:\\P\\Program\\";
        setup.closeAndCheckWaitMs = waitMs;
        setup.repairWaitMs = waitMs;
        return setup;
    }
};

TEST_F(VBoxClient, CloseStartsThe64BitToolWithTheQuotedVerbAndMachine)
{
    AddTools();
    WriteImage(L"m.vbox");
    LogCapture log;
    CVBox vbox(Setup());
    EXPECT_EQ(std::wstring(vbox.GetVmPath().GetString()), L"C:\\P\\AndroidImg\\m.vbox");

    EXPECT_EQ(vbox.Close(), 1);

    const std::vector<Json::Value> records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(standins::RecordText(records[0], "program"), L"GuestctlX64.exe");
    EXPECT_EQ(standins::RecordText(records[0], "cwd"), kProgram);
    EXPECT_EQ(standins::RecordArgs(records[0]), (std::vector<std::wstring>{L"close", L"C:\\P\\AndroidImg\\m.vbox"}));

    const std::wstring prefix = Prefix(vbox, L"CVBox::Close");
    std::vector<std::wstring> lines;
    for (const testsupport::LogRecord& record : log.Records())
    {
        if (record.logger.size() < 6 || record.logger.compare(record.logger.size() - 6, 6, L".CVBox") != 0) continue;
        EXPECT_EQ(record.level, log4cplus::DEBUG_LOG_LEVEL) << record.message;
        lines.push_back(record.message);
    }
    EXPECT_EQ(lines, (std::vector<std::wstring>{
                         prefix + L"begin",
                         prefix + L"start szPro: C:\\P\\Program\\GuestctlX64.exe, szParam: \"close\" "
                                  L"\"C:\\P\\AndroidImg\\m.vbox\"",
                         prefix + L"end"}));
}

TEST_F(VBoxClient, OnlyExitCodeZeroIsSuccess)
{
    AddTools();
    WriteImage(L"m.vbox");
    const struct
    {
        const char* verb;
        int exitCode;
        int expected;
    } cases[] = {{"check", 0, 1}, {"check", -1, 0}, {"check", 5, 0},
                 {"repair", 0, 1}, {"repair", -1, 0}, {"repair", 5, 0}};
    for (const auto& c : cases)
    {
        Tool().WriteScenario(VerbScenario(c.verb, c.exitCode));
        CVBox vbox(Setup());
        const int result = std::string(c.verb) == "check" ? vbox.Check() : vbox.Repair();
        EXPECT_EQ(result, c.expected) << c.verb << " exiting with " << c.exitCode;
    }
    EXPECT_EQ(Records().size(), 6u);
}

TEST_F(VBoxClient, MissingToolFailsAtOnceWithTheErrorLine)
{
    WriteImage(L"m.vbox");
    const struct
    {
        const wchar_t* operation;
        const wchar_t* text;
        int (CVBox::*run)();
    } cases[] = {{L"CVBox::Close", L"Close", &CVBox::Close},
                 {L"CVBox::Check", L"Check", &CVBox::Check},
                 {L"CVBox::Repair", L"Repair", &CVBox::Repair}};
    for (const auto& c : cases)
    {
        LogCapture log;
        CVBox vbox(Setup());
        const ULONGLONG start = ::GetTickCount64();
        EXPECT_EQ((vbox.*c.run)(), 0);
        EXPECT_LT(::GetTickCount64() - start, 2000u);
        const std::wstring line = Prefix(vbox, c.operation) + c.text +
                                  L" return FALSE because StartExe return INVALID_HANDLE_VALUE";
        EXPECT_TRUE(log.Has(line, log4cplus::ERROR_LOG_LEVEL)) << ::testing::PrintToString(line);
    }
}

TEST_F(VBoxClient, MachinePathFromTheConfigurationArrivesAsOneArgument)
{
    AddTools();
    const struct
    {
        const char* name;
        bool config;
        std::wstring value;
        std::wstring argument;
    } cases[] = {
        {"no configuration file", false, L"", L""},
        // A trailing backslash must not escape the closing quote.
        {"an empty value", true, L"", L"C:\\P\\AndroidImg\\"},
        {"a name with blanks", true, L"my guest\\m 2.vbox", L"C:\\P\\AndroidImg\\my guest\\m 2.vbox"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ::DeleteFileW(kConfig.c_str());
        if (c.config) WriteImage(c.value);
        const size_t before = Records().size();
        CVBox vbox(Setup());
        EXPECT_EQ(vbox.Check(), 1);
        const std::vector<Json::Value> records = Records();
        ASSERT_EQ(records.size(), before + 1);
        EXPECT_EQ(standins::RecordArgs(records.back()), (std::vector<std::wstring>{L"check", c.argument}));
    }
}

TEST_F(VBoxClient, MachinePathWithAQuoteIsRefused)
{
    AddTools();
    WriteImage(L"m\" \"-x.vbox");
    LogCapture log;
    CVBox vbox(Setup());
    EXPECT_EQ(vbox.Repair(), 0);
    EXPECT_TRUE(Records().empty());
    EXPECT_TRUE(log.Has(Prefix(vbox, L"CVBox::Repair") + L"the machine path holds a double quote",
                        log4cplus::ERROR_LOG_LEVEL));
}

TEST_F(VBoxClient, HangingToolGivesZeroAtTheBoundAndKeepsRunning)
{
    AddTools();
    WriteImage(L"m.vbox");
    Tool().WriteScenario(VerbScenario("repair", 0, 60000));
    LogCapture log;
    CVBox vbox(Setup(1000));
    const ULONGLONG start = ::GetTickCount64();
    EXPECT_EQ(vbox.Repair(), 0);
    EXPECT_LT(::GetTickCount64() - start, 20000u);
    EXPECT_TRUE(log.Has(Prefix(vbox, L"CVBox::Repair") +
                            L"GuestctlX64.exe still runs after 1000 ms; no longer waiting for it, it is left running",
                        log4cplus::ERROR_LOG_LEVEL));
    const std::vector<Json::Value> records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(standins::IsProcessRunning(records[0]["pid"].asUInt()));
}

// The real tool against the VirtualBox stand-in: the product's guest machine
// (AndroidImg\v1.vbox over the default disk names), the tool in Program,
// which is also the host program's folder.
class VBoxClientWithTheTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const wchar_t* name : {L"android_system_disk.vdi", L"android_data_disk.vdi", L"sdcard.vdi"})
            m_disks.push_back(m_tree.AddDisk(name));
        m_settings = m_tree.WriteSettings(
            L"v1.vbox", vboxcom::testkit::GuestMachine(m_tree, vboxcom::kDefaultMachineId, L"v1", m_disks));

        const std::wstring built = common::GetModulePath(nullptr).GetString();
        ASSERT_TRUE(::CopyFileW((built.substr(0, built.find_last_of(L'\\')) + L"\\GuestctlX64.exe").c_str(),
                                (m_tree.Program() + L"\\GuestctlX64.exe").c_str(), FALSE));
        testutil::WriteFile(m_tree.Program() + L"\\ZynConfig.ini",
                            "[ApkInfo]\r\nandroid_image_path_filename=v1.vbox\r\n");
        m_setup.hostProgramPath = (m_tree.Program() + L"\\Deskshell.exe").c_str();
        m_setup.toolFolder = (m_tree.Program() + L"\\").c_str();
        m_setup.closeAndCheckWaitMs = m_setup.repairWaitMs = 60000;
    }

    // The machine registered in `state`, its disks open.
    void Register(int state)
    {
        m_standin.RegisterMachine(m_settings, state);
        for (const std::wstring& disk : m_disks) m_standin.OpenMedium(disk);
        m_standin.Write();
    }

    vboxcom::StateFile State() const { return m_standin.ReadState(); }

    vboxcom::testkit::ProductTree m_tree;
    vboxcom::testkit::Standin m_standin{m_tree};
    std::vector<std::wstring> m_disks;
    std::wstring m_settings;
    VBoxToolSetup m_setup;
};

TEST_F(VBoxClientWithTheTool, CloseShutsTheGuestMachineDown)
{
    Register(vboxcom::kStateRunning);
    CVBox vbox(m_setup);
    EXPECT_EQ(std::wstring(vbox.GetVmPath().GetString()), m_settings);
    EXPECT_EQ(vbox.Close(), 1);

    const vboxcom::StateFile state = State();
    ASSERT_EQ(state.machines.size(), 1u);
    EXPECT_EQ(state.machines[0].state, vboxcom::kStatePoweredOff);
}

TEST_F(VBoxClientWithTheTool, HealthyMachinePassesTheCheck)
{
    Register(vboxcom::kStatePoweredOff);
    EXPECT_EQ(CVBox(m_setup).Check(), 1);
    EXPECT_TRUE(m_standin.Calls(L"Machine", L"SaveSettings").empty());
}

TEST_F(VBoxClientWithTheTool, UnregisteredMachineFailsTheCheckUntilRepaired)
{
    m_standin.Write();
    EXPECT_EQ(CVBox(m_setup).Check(), 0);
    EXPECT_EQ(CVBox(m_setup).Repair(), 1);
    EXPECT_EQ(CVBox(m_setup).Check(), 1);

    const vboxcom::StateFile state = State();
    ASSERT_EQ(state.machines.size(), 1u);
    EXPECT_EQ(state.machines[0].settingsFile, m_settings);
    EXPECT_EQ(state.machines[0].state, vboxcom::kStatePoweredOff);
    EXPECT_EQ(state.media.size(), m_disks.size());
    const vboxcom::MachineSettings settings = vboxcom::testkit::ReadSettings(m_settings);
    ASSERT_EQ(settings.attachments.size(), m_disks.size());
    for (size_t i = 0; i < m_disks.size(); ++i) EXPECT_EQ(settings.attachments[i].medium, m_disks[i]);
    ASSERT_EQ(settings.sharedFolders.size(), 1u);
    EXPECT_EQ(settings.sharedFolders[0].hostPath, m_tree.AppData());
}

// The tool runs one instance at a time: a second check waits for the first
// and reports its own result, never the first one's success.
TEST_F(VBoxClientWithTheTool, TwoChecksAtOnceBothFailOnAnUnregisteredMachine)
{
    m_standin.Write();
    int results[2] = {-1, -1};
    std::thread first([&] { results[0] = CVBox(m_setup).Check(); });
    std::thread second([&] { results[1] = CVBox(m_setup).Check(); });
    first.join();
    second.join();
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);

    // Two complete checks, one after the other: each process's journal lines
    // form one block, and each block looked the machine up.
    std::vector<Json::UInt> blocks;
    std::map<Json::UInt, int> lookups;
    for (const Json::Value& line : m_standin.Journal())
    {
        const Json::UInt pid = line["pid"].asUInt();
        if (blocks.empty() || blocks.back() != pid) blocks.push_back(pid);
        if (line["member"].asString() == "FindMachine") ++lookups[pid];
    }
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_NE(blocks[0], blocks[1]);
    EXPECT_GE(lookups[blocks[0]], 1);
    EXPECT_GE(lookups[blocks[1]], 1);
}

} // namespace
