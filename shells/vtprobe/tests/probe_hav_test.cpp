// The probe in process, through the seams: the Windows version (compatibility
// layer), 32- or 64-bit Windows (the tool's folder), the tool's bound, and the
// result remembered once the tool gave one.
#include "shells/vtprobe/probe_hav.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include "common/file_mgr.h"
#include "common/os_version.h"
#include "common/tests/test_util.h"
#include "vtprobe_test_util.h"

using vtprobe_test::ProbeTree;

namespace
{

// Windows 7 or 8 as VerifyVersionInfoW answers a "this version or later" question.
template <DWORD Minor>
BOOL WINAPI Windows6(OSVERSIONINFOEXW* info, DWORD, DWORDLONG)
{
    return info->dwMajorVersion < 6 || (info->dwMajorVersion == 6 && info->dwMinorVersion <= Minor);
}

class ProbeHavTest : public ::testing::Test
{
protected:
    ~ProbeHavTest() override
    {
        common::SetVerifyVersionInfoForTest(nullptr);
        common::SetIs64BitWindowsForTest(std::nullopt);
    }
};

Json::Value Line(const char* line)
{
    Json::Value scenario;
    scenario["line"] = line;
    return scenario;
}

} // namespace

TEST_F(ProbeHavTest, TheCompatibilityLayerFromWindows8On)
{
    const struct
    {
        const char* what;
        decltype(&Windows6<1>) version;
        const wchar_t* layer;
    } cases[] = {
        {"Windows 7", &Windows6<1>, L""},
        {"Windows 8", &Windows6<2>, L"WIN7RTM"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const ProbeTree tree;
        common::SetVerifyVersionInfoForTest(c.version);
        vtprobe::HavProbe probe(tree.Program().c_str());
        EXPECT_EQ(probe.Run(), 1);
        EXPECT_EQ(tree.CompatLayer(), c.layer);
    }
}

TEST_F(ProbeHavTest, RemembersAVerdictButNotAFailure)
{
    const ProbeTree tree;
    tree.Scenario(Line("Final returnValue = 1"));
    vtprobe::HavProbe probe(tree.Program().c_str());
    EXPECT_EQ(probe.Run(), 2);
    EXPECT_EQ(probe.Run(), 2);
    EXPECT_EQ(tree.Tool().Records().size(), 1u) << "the tool ran again";

    Json::Value noLog;
    noLog["noLog"] = true;
    tree.Scenario(noLog);
    vtprobe::HavProbe failing(tree.Program().c_str());
    EXPECT_EQ(failing.Run(), -4);
    tree.Scenario(Line("Final returnValue = 0"));
    EXPECT_EQ(failing.Run(), 1);
    EXPECT_EQ(tree.Tool().Records().size(), 3u);
}

TEST_F(ProbeHavTest, AHungToolIsEndedAtTheBound)
{
    const ProbeTree tree;
    Json::Value hang;
    hang["hang"] = true;
    tree.Scenario(hang);
    vtprobe::HavProbe probe(tree.Program().c_str(), 1000);
    const ULONGLONG start = ::GetTickCount64();
    EXPECT_EQ(probe.Run(), -4);
    EXPECT_LT(::GetTickCount64() - start, 15000u);
    EXPECT_EQ(tree.Tool().Records().size(), 1u);
}

TEST_F(ProbeHavTest, TheToolFolderFollowsTheWindowsBitness)
{
    const struct
    {
        bool is64;
        const wchar_t* used;
        const wchar_t* unused;
    } cases[] = {{true, L"amd64", L"i386"}, {false, L"i386", L"amd64"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.is64);
        const ProbeTree tree(nullptr);
        for (const wchar_t* arch : {L"amd64", L"i386"})
        {
            ASSERT_TRUE(common::CreateFolderPath(tree.Tools(arch).c_str()));
            ASSERT_TRUE(tree.Tool(arch).Install());
            testutil::WriteFile(tree.Tools(arch) + L"detecthav.sys", "driver");
        }
        common::SetIs64BitWindowsForTest(c.is64);
        vtprobe::HavProbe probe(tree.Program().c_str());
        EXPECT_EQ(probe.Run(), 1);
        EXPECT_EQ(tree.Tool(c.used).Records().size(), 1u);
        EXPECT_TRUE(tree.Tool(c.unused).Records().empty());
    }
}
