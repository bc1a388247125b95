// Skin packages: the zip and folder forms, and every way a package is refused
// (slot 10 fails with an error record, and the run then ends at once).
#include "common/com_init.h"
#include "common/zip_extract.h"
#include "platform/vellum/tests/vellum_test_util.h"

using vellum_test::Outcome;
using vellum_test::RunSkin;

namespace
{
// Changes the CRC that both headers of entry `name` declare, so the data no
// longer matches it (the headers still agree with each other).
void DamageCrc(std::string& zip, const std::string& name)
{
    int patched = 0;
    for (size_t at = 0; at + 46 <= zip.size(); ++at)
    {
        if (zip.compare(at, 4, "PK\x03\x04", 4) == 0 && zip.compare(at + 30, name.size(), name) == 0)
        {
            zip[at + 14] ^= 0x5A;
            ++patched;
        }
        if (zip.compare(at, 4, "PK\x01\x02", 4) == 0 && zip.compare(at + 46, name.size(), name) == 0)
        {
            zip[at + 16] ^= 0x5A;
            ++patched;
        }
    }
    ASSERT_EQ(patched, 2) << "no entry " << name;
}

const char kOneScriptLayout[] = R"(<skin><window title="t"/><script src="main.js"/></skin>)";
} // namespace

TEST(VellumPackage, ZipAndFolderFormsRunTheSameScriptsInLayoutOrder)
{
    common::ScopedComInit apartment;
    testutil::TempFolder temp;
    // The folder form: the packed skin unpacked into a folder named like a package.
    const std::wstring folder = temp / L"basic.vlp";
    testutil::MakeDir(folder);
    ASSERT_TRUE(common::ExtractZipArchive(vellum_test::BasicSkin().c_str(), folder.c_str()));

    for (const std::wstring& package : {vellum_test::BasicSkin(), folder})
    {
        SCOPED_TRACE(vellum_test::Utf8(package));
        vellum_test::Options options;
        options.package = package;
        const Outcome run = RunSkin(options);
        EXPECT_EQ(run.initialise, S_OK);
        EXPECT_EQ(run.open, S_OK);
        EXPECT_EQ(run.run, S_OK);
        EXPECT_EQ(run.result, 0);
        const std::vector<std::string> expected = {"open " + vellum_test::Utf8(package) + " basic.xml",
                                                   "log first second", "end quit 0"};
        EXPECT_EQ(run.lines, expected) << run.Text();
        vellum_test::ExpectCleanedUp();
    }
}

TEST(VellumPackage, RefusedPackagesFailToOpenAndTheRunEndsAtOnce)
{
    common::ScopedComInit apartment;
    testutil::TempFolder temp;
    const std::string big(1024 * 1024 + 1, ' ');
    std::string damaged = testutil::ReadFile(vellum_test::BasicSkin());
    DamageCrc(damaged, "first.js");
    testutil::WriteFile(temp / L"damaged.vlp", damaged);
    // A script one folder up, which a path that escapes the package would reach.
    testutil::WriteFile(temp / L"x.js", "host.quit(0);");

    struct Case
    {
        const char* what;
        std::string layout; // empty: the package is given below
        std::vector<std::pair<std::string, std::string>> files;
        std::wstring package;
        std::wstring layoutName = L"skin.xml";
    };
    std::vector<Case> cases = {
        {"missing package", "", {}, temp / L"missing.vlp"},
        {"missing layout", "", {}, vellum_test::BasicSkin(), L"missing.xml"},
        {"layout not well-formed", R"(<skin><window title="t"></skin>)", {}},
        {"layout of another kind", R"(<page><script src="main.js"/></page>)", {{"main.js", "host.quit(0);"}}},
        {"script name leaves the package", R"(<skin><script src="..\x.js"/></skin>)", {}},
        {"script name with a drive", R"(<skin><script src="C:\x.js"/></skin>)", {}},
        {"script missing", kOneScriptLayout, {}},
        {"script over 1 MiB", kOneScriptLayout, {{"main.js", big}}},
        {"script not UTF-8", kOneScriptLayout, {{"main.js", "host.log('\xE9');"}}},
        {"zip entry with a bad CRC", "", {}, temp / L"damaged.vlp", vellum_test::kBasicLayout},
    };
    std::string seventeen = "<skin>";
    for (int i = 0; i < 17; ++i) seventeen += R"(<script src="main.js"/>)";
    cases.push_back({"more than 16 scripts", seventeen + "</skin>", {{"main.js", ";"}}});

    int n = 0;
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (!c.layout.empty())
        {
            const std::wstring parent = temp / (std::to_wstring(++n) + L"\\");
            testutil::MakeDir(parent);
            c.package = vellum_test::MakeFolderPackage(parent, c.layout, c.files);
        }
        vellum_test::Options options;
        options.package = c.package;
        options.layout = c.layoutName;
        const Outcome run = RunSkin(options);
        EXPECT_EQ(run.initialise, S_OK);
        EXPECT_TRUE(FAILED(run.open));
        EXPECT_TRUE(FAILED(run.run));
        EXPECT_EQ(run.result, 0);
        ASSERT_EQ(run.lines.size(), 3u) << run.Text();
        EXPECT_EQ(run.Find("open ", true), 0u);
        EXPECT_EQ(run.Find("error 0:0 0x", true), 1u) << run.Text();
        EXPECT_EQ(run.Last(), "end error");
        vellum_test::ExpectCleanedUp();
    }
}

TEST(VellumPackage, TheOverridingScriptReplacesTheLayoutsAndKeepsItsWindow)
{
    common::ScopedComInit apartment;
    vellum_test::Options options;
    options.script = L"\xFEFFhost.log(typeof order); host.quit(0);"; // a BOM first
    std::wstring title;
    options.beforeRun = [&title](HWND window) {
        wchar_t text[64] = {};
        ::GetWindowTextW(window, text, 64);
        title = text;
    };
    const Outcome run = RunSkin(options);
    EXPECT_EQ(title, L"Vellum basic skin");
    EXPECT_TRUE(run.Has("log undefined")) << run.Text();
    EXPECT_EQ(run.Last(), "end quit 0");
}
