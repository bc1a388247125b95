// Bounded downloads against a local server: what the file holds and what the
// caller hears, for good answers, error pages, silent and slow servers, and
// addresses that are not web addresses.
#include "common/url_download.h"

#include "test_util.h"
#include "testsupport/HttpTestServer.h"

#include <atlstr.h>
#include <urlmon.h>

#include <gtest/gtest.h>

namespace
{

TEST(DownloadUrlToFile, AnswersWhatTheServerDidWithinTheBound)
{
    testsupport::HttpTestServer server;
    ASSERT_TRUE(server.Start());
    server.SetRoute("/ok", testsupport::HttpRoute::Ok("the body"));
    testsupport::HttpRoute missing;
    missing.status = 404;
    missing.reason = "Not Found";
    missing.body = "<html>an error page</html>";
    server.SetRoute("/missing", missing);
    testsupport::HttpRoute silent;
    silent.silent = true;
    server.SetRoute("/silent", silent);
    testsupport::HttpRoute slow = testsupport::HttpRoute::Ok(std::string(200000, 's'));
    slow.bytesPerSecond = 20000; // ten seconds
    server.SetRoute("/slow", slow);

    testutil::TempFolder temp;
    struct Case
    {
        std::string url; // a path of the server, or a whole address
        HRESULT hr;
        const char* body; // the file afterwards; null: none
    };
    const Case cases[] = {
        {"/ok", S_OK, "the body"},
        {"/missing", INET_E_DOWNLOAD_FAILURE, nullptr},
        {"/silent", E_ABORT, nullptr},
        {"/slow", E_ABORT, nullptr},
        // Refused before anything is touched.
        {"file:///C:/windows/win.ini", E_INVALIDARG, "an older file"},
        {"ftp://127.0.0.1/x", E_INVALIDARG, "an older file"},
        {"", E_INVALIDARG, "an older file"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.url);
        const std::wstring path = temp / L"download.bin";
        testutil::WriteFile(path, "an older file");
        const std::string url = c.url.rfind("/", 0) == 0 ? server.Url(c.url) : c.url;
        const ULONGLONG start = ::GetTickCount64();
        EXPECT_EQ(common::DownloadUrlToFile(ATL::CStringW(url.c_str()), path.c_str(), 1500), c.hr);
        EXPECT_LT(::GetTickCount64() - start, 8000u);
        if (c.body)
            EXPECT_EQ(testutil::ReadFile(path), c.body);
        else
            EXPECT_FALSE(testutil::Exists(path));
    }
    EXPECT_EQ(common::DownloadUrlToFile(ATL::CStringW(server.Url("/ok").c_str()), L"", 1500), E_INVALIDARG);
    EXPECT_TRUE(server.Stop());
}

} // namespace
