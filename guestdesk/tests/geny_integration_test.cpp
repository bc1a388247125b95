// Guestdesk.dll in a product tree, as the UI engine hosts it (hubprobe.exe as
// the host program), with the Hostrig stand-in and the real control tool
// against the VirtualBox stand-in: INIT repairs a machine whose settings file
// is lost, then boots it, and the script hears of it on its own thread.
#include "guestdesk/tests/guestdesk_test_util.h"

#include "platform/vbox_com/testkit/testkit.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace guestdesk_test;
namespace testkit = vboxcom::testkit;

namespace
{

void WriteBytes(const std::wstring& path, const std::string& bytes)
{
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out << bytes;
}

} // namespace

TEST(GenyIntegration, InitRepairsTheMachineThenBootsIt)
{
    testkit::ProductTree tree;
    testkit::Standin standin(tree);
    std::vector<std::wstring> disks;
    for (int i = 1; i <= 3; ++i) disks.push_back(tree.AddDisk(L"v1-disk" + std::to_wstring(i) + L".vdi"));
    const vboxcom::MachineSettings machine =
        testkit::GuestMachine(tree, vboxcom::kDefaultMachineId, L"v1", disks);
    const std::wstring settings = tree.WriteSettings(L"v1.vbox", machine);
    tree.WritePrev(L"v1.vbox", machine);
    standin.RegisterMachine(settings, vboxcom::kStatePoweredOff);
    for (const std::wstring& disk : disks) standin.OpenMedium(disk);
    standin.Write();
    ASSERT_TRUE(::DeleteFileW(settings.c_str())); // lost

    const std::wstring program = tree.Program() + L"\\";
    for (const wchar_t* file : {L"hubprobe.exe", L"Guestdesk.dll", L"typecrate.dll", L"GuestctlX64.exe"})
        ASSERT_TRUE(::CopyFileW(Built(file).c_str(), (program + file).c_str(), FALSE)) << Narrow(file);
    ASSERT_TRUE(::CopyFileW(Built(L"hostrig_standin\\Hostrig.dll").c_str(), (program + L"Hostrig.dll").c_str(), FALSE));
    WriteBytes(program + L"ZynConfig.ini",
               "[Setting]\r\nstat=0\r\n[Selector]\r\nmgrtype=0\r\n[ApkInfo]\r\nandroid_image_path_filename=v1.vbox\r\n");

    const atl_testing::ProcessResult r = atl_testing::RunProcess(
        Quote(program + L"hubprobe.exe") + L" Guestdesk.dll " + kClsidText +
            L" --timeout 60000 call init wait ShowTipStr wait AndroidReady",
        program, 120000);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    const size_t tip = r.output.find("event ShowTipStr p1=VT_BSTR:1 p2=VT_I4:0 thread=owner");
    const size_t ready = r.output.find("event AndroidReady p1=VT_I4:0 p2=VT_I4:0 thread=owner");
    EXPECT_NE(tip, std::string::npos) << r.output;
    EXPECT_NE(ready, std::string::npos) << r.output;
    EXPECT_LT(tip, ready);

    // The check failed, the repair brought the settings file back from its copy.
    EXPECT_TRUE(::PathFileExistsW(settings.c_str()));
    bool registered = false;
    for (const vboxcom::MachineEntry& m : standin.ReadState().machines)
        registered = registered || m.id == vboxcom::kDefaultMachineId;
    EXPECT_TRUE(registered);
    EXPECT_FALSE(standin.Calls(L"VirtualBox", L"RegisterMachine").empty());
}
