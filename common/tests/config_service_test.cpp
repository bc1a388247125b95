// The fetch of the configuration-URL service's replies: the body lands in a
// cache file, an error page is no reply, and a service that never answers is
// given up at the limit.
#include "common/config_service.h"

#include "common/file_io.h"
#include "testsupport/HttpTestServer.h"

#include <gtest/gtest.h>

namespace
{

std::wstring Wide(const std::string& ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

TEST(ConfigServiceFetch, AnswerLandsInTheCacheAnErrorPageIsNoneAndASilentServiceIsGivenUp)
{
    testsupport::HttpTestServer server;
    ASSERT_TRUE(server.Start());
    // "localhost": Wine takes a cache file's extension from the URL's last dot.
    const std::string base = "http://localhost:" + std::to_string(server.Port());
    server.SetRoute("/answer", testsupport::HttpRoute::Ok("{\"checksum\":\"x\"}"));
    testsupport::HttpRoute silent;
    silent.silent = true;
    server.SetRoute("/silent", silent);
    testsupport::HttpRoute missing = testsupport::HttpRoute::Ok("not here");
    missing.status = 404;
    missing.reason = "Not Found";
    server.SetRoute("/missing", missing);

    const ATL::CStringW file = common::FetchToInternetCache(Wide(base + "/answer?a=1").c_str(), 20000);
    ASSERT_FALSE(file.IsEmpty());
    EXPECT_EQ(ReadFileToString(file), "{\"checksum\":\"x\"}");
    EXPECT_TRUE(common::FetchToInternetCache(Wide(base + "/missing?a=1").c_str(), 20000).IsEmpty());
    EXPECT_EQ(server.Count("/missing"), 1);

    const ULONGLONG start = ::GetTickCount64();
    EXPECT_TRUE(common::FetchToInternetCache(Wide(base + "/silent?a=1").c_str(), 1500).IsEmpty());
    const ULONGLONG took = ::GetTickCount64() - start;
    EXPECT_GE(took, 1400u);
    EXPECT_LT(took, 6000u);
    EXPECT_EQ(server.Count("/silent"), 1);
    server.Stop();
}

} // namespace
