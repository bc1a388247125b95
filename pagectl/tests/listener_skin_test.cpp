// A skin's JScript function as the control's listeners under the UI engine's
// stand-in, which pumps while the script waits: the reply reaches the script.
#include <gtest/gtest.h>

#include <string>

#include "common/com_init.h"
#include "common/tests/test_util.h"
#include "pagectl_test_util.h"
#include "shells/shell_common/vellum_engine.h"
#include "testsupport/HttpTestServer.h"
#include "testsupport/ScopedEnv.h"

TEST(PagectlSkin, AJScriptListenerReceivesTheReply)
{
    common::ScopedComInit apartment;
    testsupport::HttpTestServer server;
    ASSERT_TRUE(server.Start());
    server.SetRoute("/mg_stat.fcg", testsupport::HttpRoute::Ok("http://dl.example/game.apk"));
    pagectl_test::Library::Built().Settings(L"pageStat=127.0.0.1:" + std::to_wstring(server.Port()) +
                                            L";httpTimeoutMs=5000");

    testutil::TempFolder temp;
    const std::wstring script = temp / L"page.js";
    testutil::WriteFile(script, R"(
var ctl = host.create("Pagectl.dll", "{CE077506-453E-4BEC-A7D7-E22A056C2204}", "ctl");
var got = null;
ctl.listeners = function (name, p1, p2) {
    got = name;
    host.log("listener " + name + " " + p1 + " " + (typeof p2));
};
ctl.GetDownloadUrl();
for (var i = 0; i < 200 && got === null; i++) host.wait(100);
host.quit(got === null ? 1 : 0);
)");
    const std::wstring log = temp / L"transcript.txt";
    testsupport::ScopedEnv logEnv(L"VELLUM_LOG", log);
    testsupport::ScopedEnv scriptEnv(L"VELLUM_SCRIPT", script);
    testsupport::ScopedEnv watchdog(L"VELLUM_TIMEOUT_MS", L"60000");
    const std::wstring package = pagectl_test::ProgramFolder() + L"vellum_skins\\basic.vlp";
    std::wstring base = pagectl_test::ProgramFolder();
    base.pop_back(); // the engine joins the library's name with a backslash
    EXPECT_TRUE(shells::RunVellumSkin(package.c_str(), L"basic.xml", base.c_str()));
    const std::string transcript = testutil::ReadFile(log);
    EXPECT_NE(transcript.find("log listener GetDownloadUrl http://dl.example/game.apk undefined\r\n"),
              std::string::npos)
        << transcript;
    EXPECT_NE(transcript.find("end quit 0"), std::string::npos) << transcript;
    server.Stop();
}
