// The prefix as the set-up fixture leaves it: the class registered, InstallDir
// naming the folder of VBoxSVC.exe, and the service stand-in started elevated.
#include "platform/vbox_com/model/text.h"
#include "platform/vbox_com/tests/world.h"

#include "common/handles.h"

#include <windows.h>
#include <shellapi.h>

namespace vboxcom::tests
{
namespace
{

// A string value under HKEY_LOCAL_MACHINE, read in the native 64-bit view.
std::wstring RegistryText(const std::wstring& key, const wchar_t* value)
{
    common::unique_hkey opened;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, opened.put()) !=
        ERROR_SUCCESS)
        return L"<missing>";
    wchar_t data[MAX_PATH * 2] = L"";
    DWORD size = sizeof(data);
    if (::RegGetValueW(opened.get(), nullptr, value, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
        return L"<missing>";
    return data;
}

TEST(StandinPrefix, AFreshProcessCreatesTheClientByClassId)
{
    const std::wstring key = std::wstring(L"Software\\Classes\\CLSID\\") + kClientClassIdText + L"\\InprocServer32";
    EXPECT_TRUE(EqualNoCase(RegistryText(key, nullptr), testkit::StandinDll()));
    EXPECT_EQ(RegistryText(key, L"ThreadingModel"), L"Both");

    // Guestctl's way: CoInitialize, then CoCreateInstance in-process for IDispatch.
    ComApartment apartment;
    testkit::ProductTree tree;
    testkit::Standin standin(tree);
    CComPtr<IDispatch> client;
    ASSERT_EQ(CreateClient(client), S_OK);
    EXPECT_TRUE(Get(client, L"VirtualBox").object());
    EXPECT_EQ(standin.Events("clientCreation").size(), 1u);
}

TEST(StandinPrefix, InstallDirNamesTheServiceFolder)
{
    const std::wstring folder = RegistryText(kInstallKey, kInstallDirValue);
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), L'\\');
    EXPECT_TRUE(FileExists(folder + kServiceProgram));
    EXPECT_TRUE(EqualNoCase(folder, testkit::StandinFolder() + L"\\"));
}

TEST(StandinPrefix, StartingTheServiceElevatedWritesTheMarker)
{
    testkit::ProductTree tree;
    testkit::Standin standin(tree);
    const std::wstring program =
        RegistryText(kInstallKey, kInstallDirValue) + kServiceProgram;
    SHELLEXECUTEINFOW info = {sizeof(info)};
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = L"runas";
    info.lpFile = program.c_str();
    info.lpDirectory = tree.Root().c_str();
    info.nShow = SW_SHOW;
    ASSERT_TRUE(::ShellExecuteExW(&info));
    ASSERT_TRUE(info.hProcess);
    common::unique_handle process(info.hProcess);
    ASSERT_EQ(::WaitForSingleObject(process.get(), 10000), WAIT_OBJECT_0);
    DWORD code = 1;
    ::GetExitCodeProcess(process.get(), &code);
    EXPECT_EQ(code, 0u);

    // The elevated child saw this process's environment: the marker is where it names.
    auto lines = standin.MarkerLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["pid"].asUInt(), ::GetProcessId(process.get()));
    EXPECT_EQ(lines[0]["args"].size(), 0u);
    EXPECT_TRUE(EqualNoCase(FromUtf8(lines[0]["cwd"].asString()), tree.Root()));
}

} // namespace
} // namespace vboxcom::tests
