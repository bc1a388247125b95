// Finding the download SDK through the vendor's registry values and folders,
// the elevated-process check, and fetching, verifying and unpacking the SDK's
// archive. These cases use the prefix's registry and shared folders, so they
// run one at a time (...FolderTest).
#include "FetchworksFixture.h"
#include "SdkFixture.h"

#include <functional>

#include "common/sha256.h"

using testsupport::HttpRoute;
using testsupport::PumpFor;
using testsupport::PumpUntil;

namespace
{
class SdkDiscoveryFolderTest : public FetchworksFolderTest
{
protected:
    void SetUp() override
    {
        FetchworksFolderTest::SetUp();
        MakeFolders(outFolder);
    }

    // A vendor folder below the scratch folder with a program file and,
    // optionally, the stand-in library; answers the program's path.
    std::wstring VendorFolder(const std::wstring& name, bool withLibrary,
                              const std::wstring& standin = L"download_sdk")
    {
        const std::wstring folder = outFolder + L"\\" + name;
        MakeFolders(folder);
        const std::wstring program = folder + L"\\Program.exe";
        HANDLE h = ::CreateFileW(program.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        ::CloseHandle(h);
        if (withLibrary)
            EXPECT_TRUE(CopyInto(ProgramFolder() + standin + L"\\download_interface.dll", folder));
        return program;
    }
};

class SdkFetchFolderTest : public SdkDiscoveryFolderTest
{
protected:
    std::string StandinBytes() const
    {
        return ReadFileBytes(ProgramFolder() + L"download_sdk\\download_interface.dll");
    }

    // Serves `archive` (the bytes of a zip file) as the SDK's archive, held
    // until released, and makes its SHA-256 the expected one.
    void ServeArchive(const std::string& zipBytes, bool trust = true)
    {
        HttpRoute route = HttpRoute::Ok(zipBytes);
        route.gate = HttpRoute::Gate::BeforeHeaders;
        server.SetRoute("/pcdeps/tp.zip", route);
        if (trust) FetchworksTest_SetArchiveSha256(common::Sha256Hex(zipBytes.data(), zipBytes.size()).c_str());
    }

    std::string ZipOf(const std::vector<ZipEntry>& entries)
    {
        const std::wstring path = outFolder + L"\\made.zip";
        EXPECT_TRUE(MakeZip(path, entries));
        return ReadFileBytes(path);
    }
};

std::wstring FolderOf(const std::wstring& path)
{
    return path.substr(0, path.find_last_of(L'\\'));
}
} // namespace

TEST_F(SdkDiscoveryFolderTest, LaterLongerValueIsReadInFullWhenTheFirstNamesNothing)
{
    const std::wstring found =
        VendorFolder(L"a_vendor_folder_whose_name_is_much_longer_than_the_first_value\\bin", true);
    ASSERT_TRUE(VendorPlaces::Set(HKEY_LOCAL_MACHINE, VendorPlaces::kDsKey, L"file_path", L"C:\\gone\\x.exe"));
    ASSERT_TRUE(VendorPlaces::Set(HKEY_CURRENT_USER, VendorPlaces::kDsKey, L"file_path", found, REG_EXPAND_SZ));
    EXPECT_TRUE(CFileDownloadManager::HasDownloadLib());
    EXPECT_EQ(Snapshot().sdkFolder, Narrow(FolderOf(found)));
}

TEST_F(SdkDiscoveryFolderTest, SiblingTpFolderHoldsTheLibrary)
{
    const std::wstring program = VendorFolder(L"Program", false);
    MakeFolders(outFolder + L"\\tp");
    ASSERT_TRUE(CopyInto(ProgramFolder() + L"download_sdk\\download_interface.dll", outFolder + L"\\tp"));
    ASSERT_TRUE(VendorPlaces::Set(HKEY_LOCAL_MACHINE, VendorPlaces::kXmpKey, L"Path", program));
    EXPECT_TRUE(CFileDownloadManager::HasDownloadLib());
    EXPECT_EQ(Snapshot().sdkFolder, Narrow(outFolder + L"\\Program\\..\\tp"));
}

TEST_F(SdkDiscoveryFolderTest, ExistingFirstValueEndsTheFirstReaderButNotTheSecond)
{
    // The first reader stops at an existing HKLM "file_path" (a folder
    // without the library); its later places, both holding the library, are
    // never read. The second reader's value is read all the same.
    const std::wstring first = VendorFolder(L"A", false);
    const std::wstring later = VendorFolder(L"B", true);
    const std::wstring oem = VendorFolder(L"D", true);
    const std::wstring xmp = VendorFolder(L"C", true);
    ASSERT_TRUE(VendorPlaces::Set(HKEY_LOCAL_MACHINE, VendorPlaces::kDsKey, L"file_path", first));
    ASSERT_TRUE(VendorPlaces::Set(HKEY_CURRENT_USER, VendorPlaces::kDsKey, L"file_path", later));
    ASSERT_TRUE(VendorPlaces::Set(HKEY_LOCAL_MACHINE, VendorPlaces::kOemKey, L"Path", oem));
    ASSERT_TRUE(VendorPlaces::Set(HKEY_LOCAL_MACHINE, VendorPlaces::kXmpKey, L"Path", xmp));
    EXPECT_TRUE(CFileDownloadManager::HasDownloadLib());
    EXPECT_EQ(Snapshot().sdkFolder, Narrow(FolderOf(xmp)));
}

TEST_F(SdkDiscoveryFolderTest, ElevatedProcessLoadsOnlyAcceptedLibraries)
{
    FetchworksTest_SetElevated(1);
    FetchworksTest_CaptureLog();
    // The user's own unpack folder is checked like the registry's folders.
    ASSERT_TRUE(CopyInto(ProgramFolder() + L"download_sdk_no_tempfile\\download_interface.dll",
                         VendorPlaces::LocalVendorFolder() + L"\\tp"));
    FetchworksTest_SetAcceptedSdkSha256("");
    EXPECT_FALSE(CFileDownloadManager::HasDownloadLib());

    const std::wstring program = VendorFolder(L"planted", true);
    ASSERT_TRUE(VendorPlaces::Set(HKEY_LOCAL_MACHINE, VendorPlaces::kDsKey, L"file_path", program));
    EXPECT_FALSE(CFileDownloadManager::HasDownloadLib());
    EXPECT_NE(CapturedLog().find("not loaded in an elevated process"), std::string::npos) << CapturedLog();

    const std::string listed = Sha256OfPath(FolderOf(program) + L"\\download_interface.dll");
    FetchworksTest_SetAcceptedSdkSha256(("0000;" + listed).c_str());
    EXPECT_TRUE(CFileDownloadManager::HasDownloadLib());
    EXPECT_EQ(Snapshot().sdkFolder, Narrow(FolderOf(program)));
    RecordingReceiver receiver;
    FileDownloadSetting request = SdkRequest("http://elevated.test/ok");
    request.strSavePath = Narrow(outFolder) + "\\ok.bin";
    ASSERT_EQ(CFileDownloadManager::DownloadFile(&receiver, &request), 0);
    ASSERT_TRUE(WaitState(receiver, DOWNLOAD_COMPLETED));
    ASSERT_TRUE(PumpUntil([] { return !Snapshot().sdkLoaded; }, 5000));

    // Each load checks again.
    FetchworksTest_SetAcceptedSdkSha256("");
    RecordingReceiver refused;
    FileDownloadSetting second = SdkRequest("http://elevated.test/again");
    second.strSavePath = Narrow(outFolder) + "\\again.bin";
    ASSERT_EQ(CFileDownloadManager::DownloadFile(&refused, &second), 0);
    ASSERT_TRUE(WaitReports(refused, 1));
    EXPECT_EQ(refused.Reports()[0].status.nState, DOWNLOAD_FAILED);
    EXPECT_FALSE(Snapshot().sdkLoaded);
}

TEST_F(SdkFetchFolderTest, VerifiedArchiveIsUnpackedAndTheWaitingTasksStart)
{
    ServeArchive(ZipOf({{"download_interface.dll", StandinBytes()}, {"sub/readme.txt", "kept"}}));
    RecordingReceiver archive, first, second;
    CFileDownloadManager::PrepareDownloadLib(&archive);
    FileDownloadSetting a = SdkRequest("http://fetched.test/a");
    a.strSavePath = Narrow(outFolder) + "\\a.bin";
    FileDownloadSetting b = SdkRequest("http://fetched.test/b");
    b.strSavePath = Narrow(outFolder) + "\\b.bin";
    ASSERT_EQ(CFileDownloadManager::DownloadFile(&first, &a), 0);
    ASSERT_EQ(CFileDownloadManager::DownloadFile(&second, &b), 0);
    ASSERT_TRUE(server.WaitForHeld("/pcdeps/tp.zip", 1, 10000));
    CFileDownloadManager::SetMaxTaskLimit(5);
    EngineView view = Snapshot();
    EXPECT_TRUE(view.preparing);
    EXPECT_EQ(view.limit, 1);
    EXPECT_EQ(view.configuredLimit, 5);
    for (const TaskView& t : view.Table("sdk")) EXPECT_EQ(t.phase, 0);

    server.Release("/pcdeps/tp.zip");
    ASSERT_TRUE(WaitState(archive, DOWNLOAD_COMPLETED));
    ASSERT_TRUE(WaitState(first, DOWNLOAD_COMPLETED));
    ASSERT_TRUE(WaitState(second, DOWNLOAD_COMPLETED));
    view = Snapshot();
    EXPECT_FALSE(view.preparing);
    EXPECT_EQ(view.limit, 5);
    const std::wstring unpacked = VendorPlaces::LocalVendorFolder() + L"\\tp";
    EXPECT_EQ(view.sdkFolder, Narrow(unpacked));
    EXPECT_TRUE(FileExists(unpacked + L"\\download_interface.dll"));
    EXPECT_EQ(ReadFileBytes(unpacked + L"\\sub\\readme.txt"), "kept");
    EXPECT_EQ(server.Count("/pcdeps/tp.zip"), 1);
}

TEST_F(SdkFetchFolderTest, SecondPrepareFetchesOnceAndTheLaterReceiverIsTold)
{
    ServeArchive(ZipOf({{"download_interface.dll", StandinBytes()}}));
    RecordingReceiver earlier, later;
    CFileDownloadManager::PrepareDownloadLib(&earlier);
    CFileDownloadManager::PrepareDownloadLib(&later);
    ASSERT_TRUE(server.WaitForHeld("/pcdeps/tp.zip", 1, 10000));
    server.Release("/pcdeps/tp.zip");
    ASSERT_TRUE(WaitState(later, DOWNLOAD_COMPLETED));
    PumpFor(300);
    EXPECT_EQ(server.Count("/pcdeps/tp.zip"), 1);
    EXPECT_EQ(earlier.Count(), 0u);
    EXPECT_EQ(later.Count(), 1u);
    EXPECT_TRUE(CFileDownloadManager::HasDownloadLib());
}

TEST_F(SdkFetchFolderTest, FailedFetchFailsTheWaitingRequestsOnce)
{
    FetchworksTest_SetHttpTimeout(5000);
    struct Case
    {
        const char* name;
        std::function<void()> serve;
    };
    const std::string good = ZipOf({{"download_interface.dll", StandinBytes()}});
    const std::string noLibrary = ZipOf({{"readme.txt", "no library here"}});
    Case cases[] = {
        {"404", [&] {
             HttpRoute r = HttpRoute::Ok("404 Not Found");
             r.status = 404;
             r.reason = "Not Found";
             server.SetRoute("/pcdeps/tp.zip", r);
         }},
        {"reset", [&] {
             HttpRoute r;
             r.reset = true;
             server.SetRoute("/pcdeps/tp.zip", r);
         }},
        {"tampered", [&] {
             server.SetRoute("/pcdeps/tp.zip", HttpRoute::Ok(good + "x"));
             FetchworksTest_SetArchiveSha256(common::Sha256Hex(good.data(), good.size()).c_str());
         }},
        {"no library", [&] {
             server.SetRoute("/pcdeps/tp.zip", HttpRoute::Ok(noLibrary));
             FetchworksTest_SetArchiveSha256(common::Sha256Hex(noLibrary.data(), noLibrary.size()).c_str());
         }},
    };
    int round = 0;
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        VendorPlaces::Clean();
        c.serve();
        const int requestsBefore = server.Count("/pcdeps/tp.zip");
        CFileDownloadManager::SetMaxTaskLimit(4);
        RecordingReceiver single, group, archive;
        const std::string tag = std::to_string(round++);
        FileDownloadSetting t = SdkRequest("http://wait.test/t" + tag);
        t.strSavePath = Narrow(outFolder) + "\\t" + tag;
        ASSERT_EQ(CFileDownloadManager::DownloadFile(&single, &t), 0);
        // No SDK on the machine: the first request fetches the archive.
        EXPECT_TRUE(Snapshot().preparing);
        CFileDownloadManager::PrepareDownloadLib(&archive);
        FileDownloadSetting g1 = SdkPart("http://wait.test/g1-" + tag, Narrow(outFolder) + "\\g1", 9, 2, false);
        FileDownloadSetting g2 = SdkPart("http://wait.test/g2-" + tag, Narrow(outFolder) + "\\g2", 9, 2, true);
        ASSERT_EQ(CFileDownloadManager::DownloadFile(&group, &g1), 0);
        ASSERT_EQ(CFileDownloadManager::DownloadFile(&group, &g2), 0);

        ASSERT_TRUE(WaitReports(archive, 1, 30000));
        PumpFor(700);
        EXPECT_GT(server.Count("/pcdeps/tp.zip"), requestsBefore);
        ASSERT_EQ(archive.Count(), 1u);
        EXPECT_EQ(archive.Reports()[0].status.nState, DOWNLOAD_FAILED);
        ASSERT_EQ(single.Count(), 1u);
        EXPECT_EQ(single.Reports()[0].status.nState, DOWNLOAD_FAILED);
        EXPECT_EQ(single.Reports()[0].status.strUrl, t.strUrl);
        ASSERT_EQ(group.Count(), 1u);
        EXPECT_EQ(group.Reports()[0].status.nState, DOWNLOAD_FAILED);
        EXPECT_EQ(group.Reports()[0].status.nGroupId, 9);
        EXPECT_EQ(group.Reports()[0].status.strUrl, g2.strUrl);
        EngineView view = Snapshot();
        EXPECT_FALSE(view.preparing);
        EXPECT_EQ(view.limit, 4);
        EXPECT_TRUE(view.tasks.empty());
        EXPECT_TRUE(view.sdkFolder.empty());
        // Nothing usable was unpacked; a refused archive is deleted unopened.
        EXPECT_FALSE(FileExists(VendorPlaces::LocalVendorFolder() + L"\\tp\\download_interface.dll"));
        if (std::string(c.name) == "tampered")
        {
            EXPECT_FALSE(FileExists(VendorPlaces::TempArchive()));
            EXPECT_TRUE(FolderEntries(VendorPlaces::LocalVendorFolder() + L"\\tp").empty());
        }
    }
}
