// The product's registry records, written to the real keys of the test prefix
// (HKLM is writable under Wine) and removed again; the test runs alone with a
// resource lock.
#include "common/product_registry.h"
#include "common/bst_runtime.h"

#include <gtest/gtest.h>

#include <shellapi.h>

#include <optional>
#include <string>

#include "common/handles.h"
#include "common/shared_names.h"
#include "common/tests/fake_os_version.h"

namespace
{
using namespace fakeos;

constexpr wchar_t kTestKey[] = L"SOFTWARE\\DeskshellRegistryTest";

struct RegValue
{
    DWORD type = 0;
    DWORD bytes = 0;
    std::wstring text;
};

// The value as stored, without any check of the code under test.
std::optional<RegValue> Read(HKEY root, const std::wstring& path, const wchar_t* name, REGSAM view)
{
    common::unique_hkey key;
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, key.put()) != ERROR_SUCCESS) return std::nullopt;
    RegValue value;
    if (::RegQueryValueExW(key.get(), name, nullptr, &value.type, nullptr, &value.bytes) != ERROR_SUCCESS)
        return std::nullopt;
    std::wstring buffer(value.bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD bytes = value.bytes;
    ::RegQueryValueExW(key.get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(&buffer[0]), &bytes);
    value.text = buffer.c_str();
    return value;
}

std::optional<RegValue> ReadProduct(const std::wstring& path, const wchar_t* name)
{
    return Read(HKEY_LOCAL_MACHINE, path, name, KEY_WOW64_32KEY);
}

bool KeyExists(const std::wstring& path, REGSAM view)
{
    common::unique_hkey key;
    return ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | view, key.put()) == ERROR_SUCCESS;
}

void WriteRaw(const wchar_t* name, DWORD type, const void* data, DWORD bytes, REGSAM view = KEY_WOW64_32KEY,
              const wchar_t* keyPath = kTestKey)
{
    common::unique_hkey key;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr,
                                key.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(data), bytes), ERROR_SUCCESS);
}

void WriteText(const wchar_t* name, const std::wstring& text, REGSAM view = KEY_WOW64_32KEY,
               const wchar_t* keyPath = kTestKey)
{
    WriteRaw(name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)), view, keyPath);
}

// A REG_SZ value of `text`, stored with its terminator.
void ExpectText(const std::optional<RegValue>& value, const std::wstring& text, const char* what)
{
    ASSERT_TRUE(value.has_value()) << what << " is missing";
    EXPECT_EQ(value->type, static_cast<DWORD>(REG_SZ)) << what;
    EXPECT_EQ(value->text, text) << what;
    EXPECT_EQ(value->bytes, (text.size() + 1) * sizeof(wchar_t)) << what;
}

const std::wstring kProgram = L"C:\\P\\Program\\Deskshell.exe";

class ProductRegistry : public ::testing::Test
{
protected:
    void SetUp() override { RemoveAll(); }
    void TearDown() override { RemoveAll(); }

    static void RemoveAll()
    {
        for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY})
        {
            for (const wchar_t* path :
                 {names::kProductKey, names::kUrlProtocolKey, names::kUninstallKey, names::kBstRuntimeKey, kTestKey})
                RemoveTree(path, view);
        }
        common::unique_hkey layers;
        if (::RegOpenKeyExW(HKEY_CURRENT_USER, names::kCompatLayersKey, 0, KEY_SET_VALUE, layers.put()) ==
            ERROR_SUCCESS)
            ::RegDeleteValueW(layers.get(), kProgram.c_str());
    }

    static void RemoveTree(const wchar_t* path, REGSAM view)
    {
        common::unique_hkey key;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS | view, key.put()) != ERROR_SUCCESS) return;
        ::RegDeleteTreeW(key.get(), nullptr);
        key.reset();
        ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path, view, 0);
    }
};

TEST_F(ProductRegistry, RegisterProductWritesTheExactTextsInThe32BitView)
{
    // Without its trailing backslash the root gives the same texts.
    for (const wchar_t* root : {L"C:\\P\\", L"C:\\P"})
    {
        SCOPED_TRACE(testing::Message() << "root " << ::testing::PrintToString(std::wstring(root)));
        ScopedVersion windows7(kWindows7);
        RegisterProduct(root, FALSE);

        ExpectText(ReadProduct(names::kProductKey, names::kValueInstallPath), root, "InstallPath");
        ExpectText(ReadProduct(names::kProductKey, names::kValueLastProPath), kProgram, "LastProPath");
        ExpectText(ReadProduct(names::kUrlProtocolKey, nullptr), L"brisko protocol", "protocol");
        ExpectText(ReadProduct(names::kUrlProtocolKey, names::kValueUrlProtocol), kProgram, "URL Protocol");
        ExpectText(ReadProduct(std::wstring(names::kUrlProtocolKey) + L"\\DefaultIcon", nullptr),
                   L"C:\\P\\Program\\Deskshell.exe,1", "DefaultIcon");
        ExpectText(ReadProduct(std::wstring(names::kUrlProtocolKey) + L"\\shell\\open\\command", nullptr),
                   L"\"C:\\P\\Program\\Deskshell.exe\" \"%1\"", "open command");

        // Where the 32-bit shipping build writes, and nowhere else.
        EXPECT_TRUE(KeyExists(names::kProductKey, KEY_WOW64_32KEY));
        EXPECT_FALSE(KeyExists(names::kProductKey, KEY_WOW64_64KEY));
        TearDown();
    }
}

TEST(RegistryPaths, OpenCommandHandsTheWholeLinkOver)
{
    // The shell puts the link in place of %1, then splits the command line.
    int argc = 0;
    ATL::CStringW plain = common::BuildOpenCommand(L"C:\\Program Files\\P\\Program\\Deskshell.exe");
    plain.Replace(L"%1", L"rozuv:play 123");
    LPWSTR* argv = ::CommandLineToArgvW(plain, &argc);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(argc, 2);
    EXPECT_STREQ(argv[0], L"C:\\Program Files\\P\\Program\\Deskshell.exe");
    EXPECT_STREQ(argv[1], L"rozuv:play 123");
    ::LocalFree(argv);
}

TEST_F(ProductRegistry, EmptyRootWritesNoInstallPath)
{
    RegisterProduct(L"", TRUE);
    EXPECT_FALSE(ReadProduct(names::kProductKey, names::kValueInstallPath).has_value());
    ExpectText(ReadProduct(names::kProductKey, names::kValueLastProPath), L"Program\\Deskshell.exe", "LastProPath");
}

TEST_F(ProductRegistry, CompatibilityLayerOnlyOnWindows7AndLaterWithoutSkip)
{
    const struct
    {
        FakeVersion version;
        BOOL skip;
        bool written;
    } cases[] = {
        {kWindows7, FALSE, true}, {{10, 0}, FALSE, true}, {kWindows7, TRUE, false},
        // The engine type passed as skip: any non-zero value skips.
        {kWindows7, 2, false},    {kVista, FALSE, false}, {kXp, FALSE, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.version.major << "." << c.version.minor << " skip " << c.skip);
        ScopedVersion version(c.version);
        RegisterProduct(L"C:\\P\\", c.skip);
        const std::optional<RegValue> layer = Read(HKEY_CURRENT_USER, names::kCompatLayersKey, kProgram.c_str(), 0);
        if (c.written)
            ExpectText(layer, L"WINSRV08SP1", "compatibility layer");
        else
            EXPECT_FALSE(layer.has_value());
        // The rest is written either way.
        EXPECT_TRUE(ReadProduct(names::kProductKey, names::kValueLastProPath).has_value());
        TearDown();
    }
}

TEST_F(ProductRegistry, UninstallEntryDefaultAndCustom)
{
    const std::wstring uninstall = L"\"C:\\P\\Program\\Removalshell.exe\"";
    const std::wstring key = names::kUninstallKey;

    EXPECT_EQ(WriteUninstallEntry(FALSE, L"C:\\P\\", L"ignored", L"ignored"), 1);
    ExpectText(ReadProduct(key, names::kValueDisplayName), L"Tavoli", "DisplayName");
    ExpectText(ReadProduct(key, names::kValueDisplayIcon), kProgram, "DisplayIcon");
    ExpectText(ReadProduct(key, names::kValueUninstallString), uninstall, "UninstallString");
    EXPECT_FALSE(KeyExists(key, KEY_WOW64_64KEY));
    TearDown();

    EXPECT_EQ(WriteUninstallEntry(TRUE, L"C:\\P", L"Partner Games", L"C:\\P\\partner.ico"), 1);
    ExpectText(ReadProduct(key, names::kValueDisplayName), L"Partner Games", "DisplayName");
    ExpectText(ReadProduct(key, names::kValueDisplayIcon), L"C:\\P\\partner.ico", "DisplayIcon");
    ExpectText(ReadProduct(key, names::kValueUninstallString), uninstall, "UninstallString");
    TearDown();

    // A custom entry without a name leaves the name out.
    EXPECT_EQ(WriteUninstallEntry(TRUE, L"C:\\P\\", nullptr, L"C:\\P\\partner.ico"), 1);
    EXPECT_FALSE(ReadProduct(key, names::kValueDisplayName).has_value());
    ExpectText(ReadProduct(key, names::kValueDisplayIcon), L"C:\\P\\partner.ico", "DisplayIcon");
}

TEST_F(ProductRegistry, GetRegTextReadsWithoutCreating)
{
    const std::wstring longest(259, L'x');
    WriteText(L"plain", L"C:\\Bst\\");
    WriteText(L"longest", longest);
    WriteText(L"tooLong", longest + L"y");
    // Stored without a terminator: still read whole and terminated.
    WriteRaw(L"unterminated", REG_SZ, longest.c_str(), static_cast<DWORD>(longest.size() * sizeof(wchar_t)));
    const DWORD number = 0x00410041; // "AA" if read as text
    WriteRaw(L"number", REG_DWORD, &number, sizeof(number));
    WriteText(L"only64", L"other view", KEY_WOW64_64KEY);

    const struct
    {
        const wchar_t* name;
        std::wstring expected;
    } cases[] = {
        {L"plain", L"C:\\Bst\\"}, {L"longest", longest}, {L"tooLong", L""}, {L"unterminated", longest},
        {L"number", L""},         {L"missing", L""},     {L"only64", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::wstring(GetRegText(kTestKey, c.name).GetString()), c.expected) << ::testing::PrintToString(std::wstring(c.name));

    // A missing key stays missing.
    const std::wstring missing = std::wstring(kTestKey) + L"\\Missing";
    EXPECT_TRUE(GetRegText(missing.c_str(), L"InstallDir").IsEmpty());
    EXPECT_FALSE(KeyExists(missing, KEY_WOW64_32KEY));
    EXPECT_FALSE(KeyExists(missing, KEY_WOW64_64KEY));
}

TEST(RegistryPaths, RootJoinsWithOneBackslash)
{
    const struct
    {
        const wchar_t* root;
        const wchar_t* joined;
    } cases[] = {
        {L"C:\\P\\", L"C:\\P\\Program\\Removalshell.exe"},
        {L"C:\\P", L"C:\\P\\Program\\Removalshell.exe"},
        {L"C:\\P\\\\", L"C:\\P\\Program\\Removalshell.exe"},
        {L"C:\\", L"C:\\Program\\Removalshell.exe"},
        {L"\\\\server\\share\\", L"\\\\server\\share\\Program\\Removalshell.exe"},
        {L"", L"Program\\Removalshell.exe"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(std::wstring(common::JoinRootPath(c.root, names::kUninstallerInRoot).GetString()), c.joined);
        EXPECT_EQ(std::wstring(common::BuildUninstallCommand(c.root).GetString()),
                  L"\"" + std::wstring(c.joined) + L"\"");
    }
}

// The BlueStacks-based runtime's folders: read in the 32-bit view only, each
// ending in one backslash, empty when missing or not text.
TEST_F(ProductRegistry, BstRuntimeFoldersEndInABackslash)
{
    ATL::CStringW userData = L"stale", install = L"stale";
    common::ReadBstRuntimeFolders(userData, install);
    EXPECT_TRUE(userData.IsEmpty());
    EXPECT_TRUE(install.IsEmpty());

    const struct
    {
        const wchar_t* stored; // null: a REG_DWORD
        REGSAM view;
        const wchar_t* read;
    } cases[] = {
        {L"C:\\Bst", KEY_WOW64_32KEY, L"C:\\Bst\\"},
        {L"C:\\Bst\\", KEY_WOW64_32KEY, L"C:\\Bst\\"},
        {L"", KEY_WOW64_32KEY, L""},
        {nullptr, KEY_WOW64_32KEY, L""},
        {L"C:\\Other", KEY_WOW64_64KEY, L""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(c.stored ? c.stored : L"(dword)")));
        RemoveAll();
        for (const wchar_t* value : {names::kValueBstUserDataDir, names::kValueBstInstallDir})
        {
            if (c.stored)
            {
                WriteText(value, c.stored, c.view, names::kBstRuntimeKey);
            }
            else
            {
                const DWORD number = 0x00410041;
                WriteRaw(value, REG_DWORD, &number, sizeof(number), c.view, names::kBstRuntimeKey);
            }
        }
        common::ReadBstRuntimeFolders(userData, install);
        EXPECT_EQ(std::wstring(userData.GetString()), c.read);
        EXPECT_EQ(std::wstring(install.GetString()), c.read);
    }
}

TEST(BstRuntime, ToolNameAndAppList)
{
    // The test build is a 64-bit process.
    EXPECT_STREQ(common::BstInstallToolName(), L"BstInstHelperX64.exe");
    const struct
    {
        const wchar_t* userData;
        const wchar_t* path;
    } cases[] = {
        {L"C:\\Data\\", L"C:\\Data\\UserData\\Gadget\\apps.json"},
        {L"C:\\Data", L"C:\\Data\\UserData\\Gadget\\apps.json"},
        {L"\\\\server\\share\\", L"\\\\server\\share\\UserData\\Gadget\\apps.json"},
        {L"", L""},
        {L"Data\\", L""},
        {L"\\Data\\", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::wstring(common::BstAppListPath(c.userData).GetString()), c.path)
            << ::testing::PrintToString(std::wstring(c.userData));
}

} // namespace
