// Module-relative paths and ZynConfig.ini as a DLL sees them from its own
// folder: the probe DLL is copied into root\Program\ of a temporary tree and
// loaded by path from the test program's folder.
#include "common/config.h"
#include "common/ini.h"
#include "common/module_path.h"
#include "common/shared_names.h"

#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

namespace
{

using testutil::TempFolder;

// The probe DLL loaded from a copy in `folder`.
class Probe
{
public:
    explicit Probe(const std::wstring& folder)
    {
        const std::wstring copy = folder + L"commonprobe.dll";
        EXPECT_TRUE(::CopyFileW((testutil::ProgramFolder() + L"commonprobe.dll").c_str(), copy.c_str(), FALSE));
        m_module = ::LoadLibraryW(copy.c_str());
        EXPECT_NE(m_module, nullptr);
    }
    ~Probe()
    {
        if (m_module) ::FreeLibrary(m_module);
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    std::wstring Call(const char* name) const
    {
        typedef int(__cdecl * Fn)(wchar_t*, int);
        auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(m_module, name)));
        if (!fn) return L"<missing export>";
        wchar_t out[1024] = {};
        fn(out, 1024);
        return out;
    }

private:
    HMODULE m_module = nullptr;
};

class ModuleConfig : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_program = m_root / L"Program\\";
        testutil::MakeDir(m_program);
    }

    TempFolder m_root;
    std::wstring m_program;
};

TEST_F(ModuleConfig, ModuleDirIsTheDllsOwnFolderNotTheHostProgramsFolder)
{
    Probe probe(m_program);
    EXPECT_EQ(probe.Call("GetModuleDir"), m_program);
    // The program linked with the same library sees its own folder.
    EXPECT_EQ(std::wstring(GetModuleDir()), testutil::ProgramFolder());
    // "..\\..\\" from a module in Program\ names the product root.
    const std::wstring programFolder = testutil::ProgramFolder();
    const std::wstring productRoot = programFolder.substr(0, programFolder.rfind(L'\\', programFolder.size() - 2) + 1);
    EXPECT_EQ(std::wstring(common::HostRelativePath(L"..\\..\\AppData")), productRoot + L"AppData");
    EXPECT_EQ(std::wstring(common::ModuleRelativePath(L"..\\log4cplus_Maindesk.cfg")),
              programFolder + L"log4cplus_Maindesk.cfg");
}

TEST_F(ModuleConfig, ConfigFileBesideTheModuleWinsOverTheParentsAndReadsComeFresh)
{
    const std::wstring own = m_program + names::kConfigIniName;
    const std::wstring parent = m_root / names::kConfigIniName;
    testutil::WriteFile(parent, "[Setting]\r\nChannel=parent\r\nCustomize=DZ_LOMA\r\n");
    testutil::WriteFile(own, "[Setting]\r\nChannel=own\r\n");
    Probe probe(m_program);

    EXPECT_EQ(probe.Call("GetConfigIniPath"), own);
    EXPECT_EQ(probe.Call("GetConfigChannel"), L"own");
    EXPECT_EQ(probe.Call("GetConfigCustomize"), L"(null)"); // missing in the file used

    // Nothing is cached: a changed or removed file is seen at the next call.
    ASSERT_TRUE(common::WriteIniString(L"Setting", L"Channel", L"changed", own.c_str()));
    EXPECT_EQ(probe.Call("GetConfigChannel"), L"changed");
    ASSERT_TRUE(::DeleteFileW(own.c_str()));
    EXPECT_EQ(probe.Call("GetConfigIniPath"), parent);
    EXPECT_EQ(probe.Call("GetConfigChannel"), L"parent");
    EXPECT_EQ(probe.Call("GetConfigCustomize"), L"DZ_LOMA");
}

TEST_F(ModuleConfig, WithoutAnyFileTheParentPathIsReturnedReadsGiveDefaultsAndAWriteCreatesIt)
{
    Probe probe(m_program);
    const std::wstring parent = m_root / names::kConfigIniName;

    EXPECT_EQ(probe.Call("GetConfigIniPath"), parent);
    EXPECT_EQ(probe.Call("GetConfigChannel"), L"(null)");
    EXPECT_EQ(probe.Call("GetConfigCustomize"), L"(null)");
    EXPECT_FALSE(testutil::Exists(parent));

    ASSERT_TRUE(common::WriteIniString(names::kSectionSetting, names::kKeyCustomize, names::kEditionPartner,
                                       probe.Call("GetConfigIniPath").c_str()));
    EXPECT_TRUE(testutil::Exists(parent));
    EXPECT_FALSE(testutil::Exists(m_program + names::kConfigIniName));
    EXPECT_EQ(probe.Call("GetConfigCustomize"), L"DZ_TEV");
}

TEST_F(ModuleConfig, ReadersGiveDefaultsWithoutTouchingAnyFileForAnEmptyPath)
{
    // An empty path stands for a path that did not fit; the profile functions
    // must not see it (they would read the Windows folder's file).
    EXPECT_EQ(common::ReadIniString(L"", L"Setting", L"Channel", L"(null)"), L"(null)");
    EXPECT_EQ(common::ReadIniInt(L"", L"Setting", L"stat", 1), 1);
    EXPECT_EQ(common::ReadIniInt(nullptr, L"Selector", L"mgrtype", 0), 0);
}

TEST_F(ModuleConfig, IntegerReadsAndVersionBufferLimit)
{
    const std::wstring ini = m_root / L"values.ini";
    testutil::WriteFile(ini, "[Selector]\r\nmgrtype=2\r\n[Setting]\r\nProVersion=" + std::string(80, '9') + "\r\n");
    EXPECT_EQ(common::ReadIniInt(ini.c_str(), L"Selector", L"mgrtype", 0), 2);
    EXPECT_EQ(common::ReadIniInt(ini.c_str(), L"Selector", L"Express", 0), 0);
    EXPECT_EQ(common::ReadIniString(ini.c_str(), L"Setting", L"ProVersion", L"1.0.0.0", names::kConfigVersionChars)
                  .GetLength(),
              63);
    EXPECT_EQ(common::ReadIniString(ini.c_str(), L"Setting", L"OriVersion", names::kDefaultVersion,
                                    names::kConfigVersionChars),
              L"1.0.0.0");
}

// A module whose path does not fit in MAX_PATH characters gets empty paths, and
// the readers answer their defaults instead of reading a cut path.
TEST_F(ModuleConfig, AModulePathThatDoesNotFitGivesEmptyPathsAndDefaults)
{
    // Folders of 50 characters until the DLL's full path passes 259 characters.
    std::wstring folder = m_program;
    const std::wstring dll = L"commonprobe.dll";
    while (folder.size() + dll.size() < 262)
    {
        folder += std::wstring(50, L'd') + L"\\";
        ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr));
    }
    ASSERT_TRUE(::CopyFileW((testutil::ProgramFolder() + dll).c_str(), (L"\\\\?\\" + folder + dll).c_str(), FALSE));
    HMODULE module = ::LoadLibraryW((folder + dll).c_str());
    if (!module) module = ::LoadLibraryW((L"\\\\?\\" + folder + dll).c_str());
    ASSERT_NE(module, nullptr) << "cannot load a DLL from a long path here";
    typedef int(__cdecl * Fn)(wchar_t*, int);
    const auto call = [module](const char* name) {
        auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
        wchar_t out[1024] = {};
        fn(out, 1024);
        return std::wstring(out);
    };
    EXPECT_EQ(call("GetModuleDir"), L"");
    EXPECT_EQ(call("GetConfigIniPath"), L"");
    EXPECT_EQ(call("GetConfigChannel"), L"(null)");
    EXPECT_EQ(call("GetConfigCustomize"), L"(null)");
    ::FreeLibrary(module);
    // The long folders go through the \\?\ prefix, deepest first.
    ::DeleteFileW((L"\\\\?\\" + folder + dll).c_str());
    while (folder.size() > m_program.size())
    {
        ::RemoveDirectoryW((L"\\\\?\\" + folder).c_str());
        folder.resize(folder.find_last_of(L'\\', folder.size() - 2) + 1);
    }
}

} // namespace
