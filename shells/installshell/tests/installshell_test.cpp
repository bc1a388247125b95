// The installer shell in product trees: the bundling edition's refusal, one
// instance (a second start brings the running installer forward) and the
// installer UI, whose package lies in Setup while its libraries are relative
// to the program's folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/handles.h"
#include "common/shared_names.h"
#include "shells/deskshell/tests/deskshell_test_util.h"
#include "testsupport/ScopedEnv.h"

using deskshell_test::FindLine;
using deskshell_test::Joined;
using deskshell_test::RecordingWindow;
using deskshell_test::RunShell;
using deskshell_test::ShellNames;
using deskshell_test::ShellTree;

namespace
{

// The test's own product key (in the product's registry view), removed at the end.
class ProductKey
{
public:
    ProductKey() : m_path(L"SOFTWARE\\DeskshellTest\\Product" + std::to_wstring(::GetCurrentProcessId())) {}
    ~ProductKey() { Remove(); }
    ProductKey(const ProductKey&) = delete;
    ProductKey& operator=(const ProductKey&) = delete;

    void Create() const
    {
        common::unique_hkey key;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, m_path.c_str(), 0, nullptr, 0,
                                    KEY_WRITE | names::kProductRegistryView, nullptr, key.put(), nullptr),
                  ERROR_SUCCESS);
    }
    void Remove() const { ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, m_path.c_str(), names::kProductRegistryView, 0); }
    const std::wstring& Path() const { return m_path; }

private:
    std::wstring m_path;
};

std::wstring Settings(const ShellNames& names, const ProductKey& key, const std::wstring& installerTitle)
{
    return names.Settings() + L";productKey=" + key.Path() + L";installerTitle=" + installerTitle;
}

// The UI's script creates the test hub from the base folder.
const char kScript[] = "host.create('testhub.dll', '{07BED7D6-B69E-4A7C-BA50-2E2025B4485E}', 'hub');\n"
                       "host.quit(0);\n";

} // namespace

TEST(Installshell, BundlingEditionAlreadyInstalledIsRefused)
{
    const ShellNames names = ShellNames::Unique();
    const ProductKey key;
    const struct
    {
        const char* config; // ZynConfig.ini beside the shell, or null
        bool keyExists;
        bool refused;
    } cases[] = {
        {nullptr, true, false},
        {"[Setting]\r\nCustomize=DZ_VERIT\r\n", true, true},
        {"[Setting]\r\nCustomize=DZ_VERIT\r\n", false, false},
        {"[Setting]\r\nCustomize=DZ_ORNA\r\n", true, false},
        {"[Setting]\r\nCustomize=dz_verit\r\n", true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.config ? c.config : "no file") + (c.keyExists ? " key" : " no key"));
        ShellTree tree(true, kScript, deskshell_test::kInstallshell);
        tree.Copy(L"testhub.dll");
        if (c.config) std::ofstream((tree.Program() + names::kConfigIniName).c_str(), std::ios::binary) << c.config;
        if (c.keyExists)
            key.Create();
        else
            key.Remove();
        const auto run = RunShell(tree, Settings(names, key, names.mainTitle + L"-installer"));
        ASSERT_TRUE(run.finished);
        const auto lines = tree.Transcript();
        if (c.refused)
        {
            EXPECT_EQ(run.exitCode, 1u);
            EXPECT_TRUE(lines.empty()) << Joined(lines);
            continue;
        }
        EXPECT_EQ(run.exitCode, 0u);
        const std::string setup = deskshell_test::Utf8(tree.Root() + L"Setup\\Installshell.vlp");
        EXPECT_EQ(FindLine(lines, "open "), "open " + setup + " Installshell.xml") << Joined(lines);
        EXPECT_EQ(FindLine(lines, "create hub "),
                  "create hub testhub.dll {07BED7D6-B69E-4A7C-BA50-2E2025B4485E} -> 0x00000000")
            << Joined(lines);
        EXPECT_EQ(lines.back(), "end quit 0");
    }
}

TEST(Installshell, ASecondStartBringsTheRunningInstallerForward)
{
    const ShellNames names = ShellNames::Unique();
    const ProductKey key;
    ShellTree tree(true, kScript, deskshell_test::kInstallshell);
    const std::wstring installerTitle = names.mainTitle + L"-installer";
    RecordingWindow installer(installerTitle);
    common::unique_handle held(::CreateMutexW(nullptr, TRUE, names.mutex.c_str()));
    ASSERT_TRUE(held);
    const auto run = RunShell(tree, Settings(names, key, installerTitle));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_TRUE(tree.Transcript().empty());
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !installer.Messages().empty(); }, 10000));
    const auto messages = installer.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message, static_cast<UINT>(WM_ACTIVATE_MAIN_WND));
    EXPECT_EQ(messages[0].wParam, 0u);
    EXPECT_EQ(messages[0].lParam, 0);
}

TEST(Installshell, TheInstallerSkinStartsTheInstallerHubFromTheProgramFolder)
{
    const ShellNames names = ShellNames::Unique();
    const ProductKey key;
    ShellTree tree(false, "", deskshell_test::kInstallshell);
    tree.Copy(names::kVellumDll);
    tree.Copy(L"Installdesk.dll");
    const std::wstring setup = tree.Root() + L"Setup\\";
    std::filesystem::create_directories(std::filesystem::path(setup));
    ASSERT_TRUE(::CopyFileW((deskshell_test::Binaries() + L"..\\Setup\\Installshell.vlp").c_str(),
                            (setup + L"Installshell.vlp").c_str(), FALSE));
    // The installer hub's window, bus and statistics of the test's own (nothing listens on port 1).
    const testsupport::ScopedEnv hub(L"INSTALLDESK_TEST_SETTINGS",
                                     L"stat=127.0.0.1:1;bus=" + shell_test::UniqueName(L"bus") +
                                         L";orderPrefix=" + shell_test::UniqueName(L"order") + L";hubTitle=" +
                                         shell_test::UniqueName(L"installer") + L";mainTitle=" + names.mainTitle);
    const auto run = RunShell(tree, Settings(names, key, names.mainTitle + L"-installer"));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    const auto lines = tree.Transcript();
    EXPECT_EQ(FindLine(lines, "log program "), "log program " + deskshell_test::Utf8(tree.Shell())) << Joined(lines);
    EXPECT_EQ(FindLine(lines, "create setup "),
              "create setup Installdesk.dll {ED7DC1AB-8645-4B66-A29D-DFB21CA0B313} -> 0x00000000")
        << Joined(lines);
    EXPECT_EQ(FindLine(lines, "call setup INIT ").rfind("call setup INIT -> 0x00000000", 0), 0u) << Joined(lines);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "end quit 0") << Joined(lines);
}
