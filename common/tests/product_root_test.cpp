// Which folders may be removed as the product root, against the real product
// key of the test prefix (written and removed again: the test holds the
// registry lock), and the second stage's parameters.
#include "common/product_root.h"

#include <shellapi.h>
#include <shlobj.h>
#include <userenv.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/handles.h"
#include "common/shared_names.h"
#include "common/special_folders.h"
#include "testsupport/FixtureTree.h"

namespace
{

// InstallPath of the product key (32-bit view) for the test's life.
class InstallPath
{
public:
    explicit InstallPath(const std::wstring& root)
    {
        common::unique_hkey key;
        EXPECT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, names::kProductKey, 0, nullptr, 0,
                                    KEY_SET_VALUE | names::kProductRegistryView, nullptr, key.put(), nullptr),
                  ERROR_SUCCESS);
        ::RegSetValueExW(key.get(), names::kValueInstallPath, 0, REG_SZ, reinterpret_cast<const BYTE*>(root.c_str()),
                         static_cast<DWORD>((root.size() + 1) * sizeof(wchar_t)));
    }
    ~InstallPath()
    {
        ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, names::kProductKey, names::kProductRegistryView, 0);
    }
};

bool Removable(const std::wstring& root)
{
    ATL::CStringW reason;
    const bool removable = common::IsRemovableProductRoot(root.c_str(), reason);
    EXPECT_FALSE(reason.IsEmpty()) << "no reason for " << ATL::CStringA(root.c_str()).GetString();
    return removable;
}

std::wstring Upper(std::wstring text)
{
    ::CharUpperBuffW(&text[0], static_cast<DWORD>(text.size()));
    return text;
}

std::wstring NoTrailingBackslash(std::wstring text)
{
    while (text.size() > 3 && text.back() == L'\\') text.pop_back();
    return text;
}

TEST(ProductRoot, TheInstalledRootInAnySpelling)
{
    testsupport::FixtureTree tree(L"product-root");
    const std::wstring root = tree.Root();
    EXPECT_FALSE(Removable(root)); // no key, no markers
    {
        InstallPath installed(NoTrailingBackslash(root));
        for (const std::wstring& spelling : {root, NoTrailingBackslash(root), Upper(root), root + L"Program\\..\\"})
            EXPECT_TRUE(Removable(spelling)) << ATL::CStringA(spelling.c_str()).GetString();
        // Whole components only: a longer name or the folder below is not it.
        EXPECT_FALSE(Removable(NoTrailingBackslash(root) + L"x"));
        EXPECT_FALSE(Removable(tree.Program()));
    }
    {
        // Stored with a trailing backslash, in another case.
        InstallPath installed(Upper(root));
        EXPECT_TRUE(Removable(NoTrailingBackslash(root)));
    }
}

TEST(ProductRoot, TheProductsTwoMarkersWithoutTheKey)
{
    testsupport::FixtureTree tree(L"product-root");
    EXPECT_FALSE(Removable(tree.Root()));
    tree.Write(L"Deskshell.exe", "program");
    EXPECT_FALSE(Removable(tree.Root())); // one marker is not enough
    tree.Write(L"ZynConfig.ini", "[Setting]\r\n");
    EXPECT_TRUE(Removable(tree.Root()));
    EXPECT_TRUE(Removable(NoTrailingBackslash(tree.Root())));

    // A folder in place of a marker file does not count.
    testsupport::FixtureTree folders(L"product-root");
    ::CreateDirectoryW((folders.Program() + L"Deskshell.exe").c_str(), nullptr);
    folders.Write(L"ZynConfig.ini", "");
    EXPECT_FALSE(Removable(folders.Root()));
}

std::wstring ShellFolder(int csidl)
{
    wchar_t path[MAX_PATH] = {};
    return SUCCEEDED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path)) ? path : L"";
}

// Folders that hold far more than the product are refused even when the key
// names them and they hold the markers.
TEST(ProductRoot, RefusesTheSystemsOwnFolders)
{
    wchar_t windows[MAX_PATH] = {}, system[MAX_PATH] = {}, temp[MAX_PATH] = {}, profiles[MAX_PATH] = {};
    ::GetWindowsDirectoryW(windows, MAX_PATH);
    ::GetSystemDirectoryW(system, MAX_PATH);
    ::GetTempPathW(MAX_PATH, temp);
    DWORD chars = MAX_PATH;
    ::GetProfilesDirectoryW(profiles, &chars);
    const std::vector<std::wstring> refused = {
        L"C:\\",
        L"C:",
        L"\\\\?\\C:\\", // a device path names no folder here
        windows,
        system,
        ShellFolder(CSIDL_PROGRAM_FILES),
        ShellFolder(CSIDL_PROGRAM_FILESX86),
        std::wstring(common::GetNativeProgramFilesDir().GetString()),
        ShellFolder(CSIDL_PROFILE),
        profiles,
        ShellFolder(CSIDL_APPDATA),
        ShellFolder(CSIDL_LOCAL_APPDATA),
        ShellFolder(CSIDL_COMMON_APPDATA),
        temp,
    };
    for (const std::wstring& folder : refused)
    {
        SCOPED_TRACE(ATL::CStringA(folder.c_str()).GetString());
        ASSERT_FALSE(folder.empty());
        InstallPath installed(folder);
        EXPECT_FALSE(Removable(folder));
        EXPECT_FALSE(Removable(Upper(folder) + L"\\"));
        EXPECT_FALSE(Removable(NoTrailingBackslash(folder)));
    }

    // The temporary folder itself is refused even with the markers in it;
    // a folder below it is not.
    testsupport::FixtureTree below(L"product-root");
    below.Write(L"Deskshell.exe", "program");
    below.Write(L"ZynConfig.ini", "");
    EXPECT_TRUE(Removable(below.Root()));

    EXPECT_FALSE(Removable(L""));
}

// The caller's own InstallPath text (read before it deleted the key) stands
// for the key: the key itself is not read.
TEST(ProductRoot, TheInstallPathTheCallerRead)
{
    testsupport::FixtureTree tree(L"product-root");
    const std::wstring root = tree.Root();
    wchar_t windows[MAX_PATH] = {};
    ::GetWindowsDirectoryW(windows, MAX_PATH);
    InstallPath elsewhere(windows); // the key names another folder
    ATL::CStringW reason;
    EXPECT_TRUE(common::IsRemovableProductRoot(root.c_str(), NoTrailingBackslash(Upper(root)).c_str(), reason));
    EXPECT_FALSE(common::IsRemovableProductRoot(root.c_str(), L"", reason));
    EXPECT_FALSE(common::IsRemovableProductRoot(root.c_str(), tree.Program().c_str(), reason));
    EXPECT_FALSE(common::IsRemovableProductRoot(windows, windows, reason)) << "guarded whatever the text says";
}

std::vector<std::wstring> Split(const ATL::CStringW& params)
{
    int count = 0;
    LPWSTR* argv = ::CommandLineToArgvW((L"x.exe " + std::wstring(params.GetString())).c_str(), &count);
    std::vector<std::wstring> args(argv + 1, argv + count);
    ::LocalFree(argv);
    return args;
}

TEST(UninstallerStage, ParametersGiveTheFolderBackUnchanged)
{
    const struct
    {
        const wchar_t* root;
        bool keepAppData;
        const wchar_t* folder;
    } cases[] = {
        {L"C:\\Brisko\\", false, L"C:\\Brisko\\"},
        {L"C:\\Brisko\\", true, L"C:\\Brisko\\\\Program"},
        {L"D:\\My Games\\Brisko \u6e38\u620f\\", false, L"D:\\My Games\\Brisko \u6e38\u620f\\"},
        {L"D:\\My Games\\Brisko \u6e38\u620f\\", true, L"D:\\My Games\\Brisko \u6e38\u620f\\\\Program"},
        {L"C:\\Odd \"quoted\" name\\", false, L"C:\\Odd \"quoted\" name\\"},
    };
    for (const auto& c : cases)
    {
        const ATL::CStringW params = common::BuildUninstallerStageParams(c.root, c.keepAppData, 4242);
        EXPECT_EQ(Split(params), (std::vector<std::wstring>{L"-u", c.folder, L"4242"}))
            << ATL::CStringA(params).GetString();
    }
}

} // namespace
