// The drop folder's icon step in folders of the test's own: which names make a
// shortcut, what the shortcut holds, and that a refused file is left alone.
#include "common/drop_folder.h"

#include "test_util.h"
#include "testsupport/ShellLink.h"

#include <atlstr.h>
#include <shlobj.h>

#include <gtest/gtest.h>

namespace
{

using common::DropIconResult;

TEST(DropFolder, LiesInTheApplicationDataFolder)
{
    wchar_t appData[MAX_PATH] = {};
    ASSERT_EQ(::SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData), S_OK);
    EXPECT_EQ(std::wstring(common::DropFolderPath()), std::wstring(appData) + L"\\Brisko\\Downloader\\");
}

TEST(DropFolder, ShortcutIds)
{
    for (const wchar_t* id : {L"12345", L"com.example.game", L"a_b-c.D9", L"."})
        EXPECT_TRUE(common::IsShortcutId(id)) << ATL::CStringA(id).GetString();
    const std::wstring longest(64, L'7');
    EXPECT_TRUE(common::IsShortcutId(longest));
    for (const std::wstring& id : {std::wstring(), longest + L"7", std::wstring(L"1 2"), std::wstring(L"a\"b"),
                                   std::wstring(L"1 -uninstallapp x"), std::wstring(L"a/b"), std::wstring(L"a\\b"),
                                   std::wstring(L"\u00E9t\u00E9")})
        EXPECT_FALSE(common::IsShortcutId(id)) << ATL::CStringA(id.c_str()).GetString();
}

TEST(DropFolder, IconsBecomeShortcutsAndRefusedOnesStay)
{
    testutil::TempFolder temp;
    const std::wstring drop = temp / L"drop\\";
    const std::wstring desktop = temp / L"desktop";
    common::CreateFolderPath(drop.c_str());
    common::CreateFolderPath(desktop.c_str());
    common::DropIconPlaces places;
    places.desktop = desktop.c_str();
    places.iconFolder = (temp / L"AppData\\ZynLnk").c_str();
    places.program = (temp / L"Program\\Deskshell.exe").c_str();

    struct Case
    {
        std::wstring file;
        DropIconResult result;
        std::wstring link; // for Made
        std::wstring target;
    };
    const Case cases[] = {
        {L"12345-----Some Game.ico", DropIconResult::Made, L"Some Game", L"12345"},
        {L"com.example.game-----My Game.ICO", DropIconResult::Made, L"My Game", L"com.example.game"},
        // The first separator splits; the rest belongs to the name.
        {L"7-----Two-----Parts.ico", DropIconResult::Made, L"Two-----Parts", L"7"},
        {L"12345-----Some Game.png", DropIconResult::NotAnIcon},
        {L"ico", DropIconResult::NotAnIcon},
        {L"No Separator.ico", DropIconResult::Refused},
        {L"-----No Target.ico", DropIconResult::Refused},
        {L"9-----.ico", DropIconResult::Refused},
        {L"1 -x-----Blank Target.ico", DropIconResult::Refused},
        {std::wstring(65, L'1') + L"-----Long Target.ico", DropIconResult::Refused},
        {L"9-----...ico", DropIconResult::Refused},
        {L"9-----CON.ico", DropIconResult::Refused},
        {L"9-----com1 .ico", DropIconResult::Refused},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(ATL::CStringA(c.file.c_str()).GetString());
        const std::wstring file = drop + c.file;
        testutil::WriteFile(file, "icon");
        if (c.result == DropIconResult::Made) testutil::WriteFile(desktop + L"\\" + c.link + L".lnk", "an old link");
        EXPECT_EQ(common::MakeDropIconShortcut(file.c_str(), places), c.result);
        EXPECT_EQ(testutil::Exists(file), c.result != DropIconResult::Made);
        if (c.result != DropIconResult::Made) continue;
        const testsupport::ShellLinkFields link = testsupport::ReadShellLink(desktop + L"\\" + c.link + L".lnk");
        ASSERT_TRUE(link.read);
        EXPECT_EQ(link.target, temp / L"Program\\Deskshell.exe");
        EXPECT_EQ(link.folder, temp / L"Program");
        EXPECT_EQ(link.arguments, L"-starttype desktop -h -rapk \"" + c.target + L"\"");
        EXPECT_EQ(link.icon, temp / (L"AppData\\ZynLnk\\" + c.target + L".ico"));
        EXPECT_EQ(link.iconIndex, 0);
        EXPECT_EQ(testutil::ReadFile(temp / (L"AppData\\ZynLnk\\" + c.target + L".ico")), "icon");
    }
    // Names a file system cannot hold are refused before anything is touched.
    for (const wchar_t* name : {L"9-----a:b.ico", L"a\"b-----Quote.ico"})
        EXPECT_EQ(common::MakeDropIconShortcut((drop + name).c_str(), places), DropIconResult::Refused);

    // A shortcut that cannot be saved: the icon file goes all the same.
    places.desktop = (temp / L"no desktop").c_str();
    const std::wstring file = drop + L"5-----Lost.ico";
    testutil::WriteFile(file, "icon");
    EXPECT_EQ(common::MakeDropIconShortcut(file.c_str(), places), DropIconResult::NotMade);
    EXPECT_FALSE(testutil::Exists(file));
}

} // namespace
