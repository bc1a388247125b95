// The aapt stand-in as the APK inspection's tests use it: the sidecar listing
// as bytes, the filler after it, a missing sidecar, and its record.
#include "platform/tool_standins/testkit/standin_kit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/child_process.h"
#include "common/elevated_launch.h"
#include "testsupport/FixtureTree.h"
#include "testsupport/ZipWriter.h"

namespace
{

// What the stand-in prints for "dump badging <apk>".
std::string DumpBadging(const standins::ToolCopy& aapt, const std::wstring& apk)
{
    CChildProcess runner;
    std::string output;
    if (runner.Run(common::QuoteArg(aapt.Path().c_str()) + L" dump badging " + common::QuoteArg(apk.c_str())))
        output = runner.ReadUpTo(1 << 20, 30000);
    EXPECT_TRUE(runner.WaitForExit(30000));
    return output;
}

TEST(AaptStandin, PrintsTheSidecarListingAndRecordsItsArguments)
{
    testsupport::FixtureTree tree(L"aapt");
    const standins::ToolCopy aapt = standins::ToolCopy::Aapt(tree.Program());
    ASSERT_TRUE(aapt.Install());
    const std::wstring apk = tree.Program() + L"game one.apk";
    const std::string listing = "package: name='com.example.one'\napplication-label:'\xE4\xB8\x80'\n";
    std::ofstream(std::filesystem::path(apk + L".badging"), std::ios::binary) << listing;

    const auto run = [&](const std::wstring& target) { return DumpBadging(aapt, target); };
    EXPECT_EQ(run(apk), listing);
    EXPECT_EQ(run(tree.Program() + L"missing.apk"), "");

    Json::Value scenario(Json::objectValue);
    scenario["padBytes"] = 30000;
    aapt.WriteScenario(scenario);
    const std::string padded = run(apk);
    ASSERT_EQ(padded.size(), listing.size() + 30000);
    EXPECT_EQ(padded.compare(0, listing.size(), listing), 0);

    const auto records = aapt.Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(standins::RecordArgs(records[0]), (std::vector<std::wstring>{L"dump", L"badging", apk}));
    EXPECT_NE(standins::RecordText(records[0], "raw").find(L"\"" + apk + L"\""), std::wstring::npos);
}

TEST(AaptStandin, ReadsTheListingAnApkCarriesWhenThereIsNoSidecar)
{
    testsupport::FixtureTree tree(L"aapt");
    const standins::ToolCopy aapt = standins::ToolCopy::Aapt(tree.Program());
    ASSERT_TRUE(aapt.Install());
    const std::string carried = "package: name='com.example.zip'\n";
    const std::wstring apk = tree.Program() + L"carried.apk";
    ASSERT_TRUE(testsupport::MakeZip(apk, {{"res/icon.png", "png"}, {"aapt-badging.txt", carried}}));
    const std::wstring plain = tree.Program() + L"plain.apk";
    ASSERT_TRUE(testsupport::MakeZip(plain, {{"res/icon.png", "png"}}));

    const auto run = [&](const std::wstring& target) { return DumpBadging(aapt, target); };
    EXPECT_EQ(run(apk), carried);
    // A sidecar wins over the entry.
    std::ofstream(std::filesystem::path(apk + L".badging"), std::ios::binary) << "package: name='side'\n";
    EXPECT_EQ(run(apk), "package: name='side'\n");
    // Neither: nothing.
    EXPECT_EQ(run(plain), "");
}

} // namespace
