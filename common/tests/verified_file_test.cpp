// Holding a downloaded file while it is used, the runtime digest table and the
// service hosts it comes with.
#include "common/verified_file.h"

#include <gtest/gtest.h>

#include <string>

#include "common/service_hosts.h"
#include "common/sha256.h"
#include "common/tests/process_test_util.h"

namespace
{

std::string DigestOf(const std::wstring& path)
{
    common::unique_hfile file = common::OpenForVerification(path.c_str());
    std::string hex;
    EXPECT_TRUE(file && common::Sha256OfFile(file.get(), hex));
    return hex;
}

TEST(VerifiedFile, HeldWhileUsedAndFreedOnRelease)
{
    testutil::TempFolder temp;
    // A program, so the held file can also be started.
    const std::wstring installer = temp / L"vcredist_x86.exe";
    ASSERT_TRUE(::CopyFileW(proctest::ToolPath().c_str(), installer.c_str(), FALSE));
    const std::string digest = DigestOf(installer);
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(::toupper(static_cast<unsigned char>(c)));

    common::VerifiedFile held(installer.c_str(), {std::string(64, '0'), upper});
    ASSERT_TRUE(held.Accepted());
    EXPECT_EQ(held.Digest(), digest);
    // Nobody can replace or remove it meanwhile...
    HANDLE writer = ::CreateFileW(installer.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
    EXPECT_FALSE(::DeleteFileW(installer.c_str()));
    EXPECT_FALSE(::MoveFileW(installer.c_str(), (temp / L"other.exe").c_str()));
    // ...and it still starts.
    proctest::ProcessList processes;
    HANDLE process = processes.Start(L"\"" + installer + L"\" --exit 3");
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(proctest::ExitCodeAfter(process, 20000), 3u);

    held.Release();
    EXPECT_FALSE(held.Accepted());
    EXPECT_TRUE(::DeleteFileW(installer.c_str())) << ::GetLastError();
}

TEST(VerifiedFile, RefusedFilesAreNotHeld)
{
    testutil::TempFolder temp;
    const std::wstring path = temp / L"NetFx20SP2_x86.exe";
    testutil::WriteFile(path, "not the installer");
    const std::string digest = DigestOf(path);

    const struct
    {
        const char* what;
        std::vector<std::string> accepted;
    } cases[] = {
        {"another digest", {common::Sha256Hex("x", 1)}},
        {"empty list", {}},
        {"malformed entries", {digest.substr(1), digest + "0", "", "sha256:" + digest}},
    };
    for (const auto& c : cases)
    {
        common::VerifiedFile file(path.c_str(), c.accepted);
        EXPECT_FALSE(file.Accepted()) << c.what;
        EXPECT_EQ(file.Digest(), digest) << c.what;
        // Not held: the caller may delete the refused file at once.
        HANDLE writer = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(writer, INVALID_HANDLE_VALUE) << c.what;
        if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
    }
    common::VerifiedFile missing((temp / L"missing.exe").c_str(), {digest});
    EXPECT_FALSE(missing.Accepted());
    EXPECT_TRUE(missing.Digest().empty());
}

TEST(RuntimeInstallerDigests, TheTableByName)
{
    // As built here the table is empty: every installer is refused.
    for (const wchar_t* name : {common::kNetFx20Sp2X86, common::kNetFx20Sp2X64, common::kVcRedistX86,
                                common::kVcRedistX64, common::kFlashPlayerInstaller})
        EXPECT_TRUE(common::RuntimeInstallerDigests(name).empty());

    const std::string a(64, 'a'), b(64, 'B'), c(64, 'c'), d(64, 'd');
    common::SetRuntimeDigestTableForTest("vcredist_x86.exe=" + a + "," + b + "; NetFx20SP2_x64.exe = " + c +
                                         " ;broken;=" + d + ";flash_player_14.0.0.145.exe=nothex," + d +
                                         ";vcredist_x64.exe=;vcredist_x86.exe.bak=" + d);
    EXPECT_EQ(common::RuntimeInstallerDigests(L"vcredist_x86.exe"), (std::vector<std::string>{a, b}));
    EXPECT_EQ(common::RuntimeInstallerDigests(L"VCREDIST_X86.EXE"), (std::vector<std::string>{a, b}));
    EXPECT_EQ(common::RuntimeInstallerDigests(L"NetFx20SP2_x64.exe"), std::vector<std::string>{c});
    EXPECT_EQ(common::RuntimeInstallerDigests(L"flash_player_14.0.0.145.exe"), std::vector<std::string>{d});
    EXPECT_TRUE(common::RuntimeInstallerDigests(L"vcredist_x64.exe").empty());
    EXPECT_TRUE(common::RuntimeInstallerDigests(L"NetFx20SP2_x86.exe").empty());
    EXPECT_TRUE(common::RuntimeInstallerDigests(L"broken").empty());
    EXPECT_TRUE(common::RuntimeInstallerDigests(L"").empty());
    common::SetRuntimeDigestTableForTest(std::nullopt);
    EXPECT_TRUE(common::RuntimeInstallerDigests(L"vcredist_x86.exe").empty());
}

TEST(ServiceHosts, PlaceholdersUntilSetAndTheTestSeam)
{
    for (common::ServiceHost which :
         {common::ServiceHost::Update, common::ServiceHost::Runtime, common::ServiceHost::Bundle,
          common::ServiceHost::GameInfo, common::ServiceHost::Static, common::ServiceHost::ApkCheck})
    {
        const common::ServiceEndpoint endpoint = common::GetServiceEndpoint(which);
        EXPECT_EQ(endpoint.port, 80);
        EXPECT_EQ(endpoint.host.Right(8), L".invalid") << ATL::CStringA(endpoint.host).GetString();
    }
    common::ServiceEndpoint local;
    local.host = L"127.0.0.1";
    local.port = 8123;
    common::SetServiceEndpointForTest(common::ServiceHost::Runtime, local);
    EXPECT_EQ(common::GetServiceEndpoint(common::ServiceHost::Runtime).port, 8123);
    EXPECT_EQ(common::GetServiceEndpoint(common::ServiceHost::Runtime).host, L"127.0.0.1");
    EXPECT_EQ(common::GetServiceEndpoint(common::ServiceHost::Update).port, 80);
    // Addresses name the port only when it is not HTTP's own.
    EXPECT_EQ(common::ServiceUrl(common::ServiceHost::Runtime, L"/kelvo/vcredist_x86.exe"),
              L"http://127.0.0.1:8123/kelvo/vcredist_x86.exe");
    EXPECT_EQ(common::ServiceUrl(common::ServiceHost::Update, L"/x"),
              L"http://" + common::GetServiceEndpoint(common::ServiceHost::Update).host + L"/x");
    const auto previous = common::SetServiceEndpointForTest(common::ServiceHost::Runtime, std::nullopt);
    ASSERT_TRUE(previous.has_value());
    EXPECT_EQ(previous->port, 8123);
    EXPECT_EQ(common::GetServiceEndpoint(common::ServiceHost::Runtime).port, 80);
}

TEST(ServiceHosts, EndpointsFromTestSettingsText)
{
    struct Case
    {
        const wchar_t* text;
        const wchar_t* host; // null: refused
        INTERNET_PORT port;
    };
    const Case cases[] = {
        {L"127.0.0.1:8123", L"127.0.0.1", 8123},
        {L"localhost:1", L"localhost", 1},
        {L"h:65535", L"h", 65535},
        {L"[::1]:80", L"[::1]", 80},
        {L"127.0.0.1", L"127.0.0.1", 80},
        {L"a/b:80", nullptr, 0},
        {L"a\\b", nullptr, 0},
        {L"a b:80", nullptr, 0},
        {L"127.0.0.1:", nullptr, 0},
        {L":80", nullptr, 0},
        {L"h:0", nullptr, 0},
        {L"h:65536", nullptr, 0},
        {L"h:99999999999", nullptr, 0},
        {L"h:8x", nullptr, 0},
        {L"h:-1", nullptr, 0},
        {L"h:+1", nullptr, 0},
        {L"", nullptr, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(ATL::CStringA(c.text).GetString());
        const std::optional<common::ServiceEndpoint> endpoint = common::ParseServiceEndpoint(c.text);
        ASSERT_EQ(endpoint.has_value(), c.host != nullptr);
        if (!endpoint) continue;
        EXPECT_EQ(endpoint->host, c.host);
        EXPECT_EQ(endpoint->port, c.port);
    }
}

} // namespace
