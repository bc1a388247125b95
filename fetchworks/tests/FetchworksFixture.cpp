#include "FetchworksFixture.h"

#include "SdkFixture.h"

#include <shlobj.h>

#include <sstream>

namespace
{
std::string Unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '\\' || i + 1 == text.size())
        {
            out += text[i];
            continue;
        }
        char c = text[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

std::string ReadHookText(int (*hook)(char*, int))
{
    std::vector<char> buf(1 << 20);
    int n = hook(buf.data(), static_cast<int>(buf.size()));
    if (n < 0) return std::string();
    if (n >= static_cast<int>(buf.size()))
    {
        buf.resize(static_cast<size_t>(n) + 1);
        n = hook(buf.data(), static_cast<int>(buf.size()));
    }
    return std::string(buf.data(), static_cast<size_t>(n));
}
} // namespace

std::vector<TaskView> EngineView::Table(const std::string& name) const
{
    std::vector<TaskView> out;
    for (const TaskView& t : tasks)
        if (t.table == name) out.push_back(t);
    return out;
}

EngineView Snapshot()
{
    EngineView view;
    std::vector<char> buf(1 << 20);
    int n = FetchworksTest_Snapshot(buf.data(), static_cast<int>(buf.size()));
    if (n < 0 || n >= static_cast<int>(buf.size())) return view;
    view.valid = true;
    std::istringstream in(std::string(buf.data(), static_cast<size_t>(n)));
    std::string line;
    while (std::getline(in, line))
    {
        if (line.compare(0, 5, "task\t") == 0)
        {
            TaskView t;
            std::istringstream fields(line.substr(5));
            std::string field;
            while (std::getline(fields, field, '\t'))
            {
                size_t eq = field.find('=');
                std::string key = field.substr(0, eq), value = field.substr(eq + 1);
                if (key == "table") t.table = value;
                else if (key == "group") t.group = std::stoi(value);
                else if (key == "size") t.size = std::stoi(value);
                else if (key == "last") t.last = std::stoi(value);
                else if (key == "phase") t.phase = std::stoi(value);
                else if (key == "state") t.state = std::stoi(value);
                else if (key == "receiver") t.receiver = static_cast<uintptr_t>(std::stoull(value));
                else if (key == "retries") t.retries = std::stoi(value);
                else if (key == "handle") t.handle = std::stoi(value);
                else if (key == "total") t.total = std::stoi(value);
                else if (key == "done") t.done = std::stoi(value);
                else if (key == "url") t.url = Unescape(value);
                else if (key == "save") t.save = Unescape(value);
            }
            view.tasks.push_back(t);
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "exists") view.exists = value == "1";
        else if (key == "owner") view.owner = static_cast<DWORD>(std::stoul(value));
        else if (key == "window") view.window = static_cast<uintptr_t>(std::stoull(value));
        else if (key == "limit") view.limit = std::stoi(value);
        else if (key == "configured_limit") view.configuredLimit = std::stoi(value);
        else if (key == "next_ez_group") view.nextEzGroup = std::stoi(value);
        else if (key == "download_speed_limit") view.downloadSpeedLimit = std::stoul(value);
        else if (key == "upload_speed_limit") view.uploadSpeedLimit = std::stoul(value);
        else if (key == "preparing") view.preparing = value == "1";
        else if (key == "sdk_loaded") view.sdkLoaded = value == "1";
        else if (key == "poll_timer") view.pollTimer = value == "1";
        else if (key == "sdk_folder") view.sdkFolder = Unescape(value);
    }
    return view;
}

std::string CapturedLog()
{
    return ReadHookText(&FetchworksTest_ReadLog);
}

int RecordingReceiver::OnDownloadStatusChanged(const FileDownloadStatus* pStatus)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        Report r;
        r.status = *pStatus;
        r.threadId = ::GetCurrentThreadId();
        m_reports.push_back(r);
    }
    if (onReport) onReport(*pStatus);
    return 0;
}

std::vector<Report> RecordingReceiver::Reports() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_reports;
}

size_t RecordingReceiver::Count() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_reports.size();
}

std::wstring ProgramFolder()
{
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path);
    return p.substr(0, p.find_last_of(L'\\') + 1);
}

std::string Narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text) out += static_cast<char>(c); // test paths are ASCII
    return out;
}

void DeleteTree(const std::wstring& path)
{
    DWORD attrs = ::GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return;
    if (attrs & FILE_ATTRIBUTE_DIRECTORY)
    {
        for (const std::wstring& name : FolderEntries(path)) DeleteTree(path + L"\\" + name);
        ::RemoveDirectoryW(path.c_str());
    }
    else
    {
        ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(path.c_str());
    }
}

bool FileExists(const std::wstring& path)
{
    DWORD attrs = ::GetFileAttributesW(path.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

std::string ReadFileBytes(const std::wstring& path)
{
    std::string out;
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return out;
    char buf[65536];
    DWORD got = 0;
    while (::ReadFile(h, buf, sizeof(buf), &got, nullptr) && got > 0) out.append(buf, got);
    ::CloseHandle(h);
    return out;
}

std::vector<std::wstring> FolderEntries(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE h = ::FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return names;
    do
    {
        std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (::FindNextFileW(h, &data));
    ::FindClose(h);
    return names;
}

FileDownloadSetting HttpRequest(const std::string& url, const std::string& savePath)
{
    FileDownloadSetting s;
    s.strUrl = url;
    s.strSavePath = savePath;
    s.nDownType = DOWNLOAD_TYPE_HTTP;
    return s;
}

FileDownloadSetting SdkRequest(const std::string& url, int group)
{
    FileDownloadSetting s;
    s.strUrl = url;
    s.nDownType = DOWNLOAD_TYPE_SDK;
    s.nReserved1 = 1;
    s.nReserved2 = 1;
    s.nGroupId = group;
    return s;
}

FileDownloadSetting SdkPart(const std::string& url, const std::string& savePath, int group, int size, bool last)
{
    FileDownloadSetting s = SdkRequest(url, group);
    s.strSavePath = savePath;
    s.nGroupSize = size;
    s.bGroupLast = last;
    return s;
}

void FetchworksTest::SetUp()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    outFolder = ProgramFolder() + L"fetchworks_out\\" + std::wstring(name.begin(), name.end());
    DeleteTree(outFolder);
    ASSERT_TRUE(server.Start());
    // The SDK's archive never comes from outside: an unknown route answers 404.
    FetchworksTest_SetArchiveUrl(server.Url("/pcdeps/tp.zip").c_str());
    // Wine's default token counts as elevated; the tests that need elevation
    // say so.
    FetchworksTest_SetElevated(0);
}

void FetchworksTest::TearDown()
{
    EXPECT_TRUE(server.Stop());
    DeleteTree(outFolder);
}

void FetchworksFolderTest::SetUp()
{
    wchar_t appData[MAX_PATH] = {};
    ASSERT_TRUE(::SHGetSpecialFolderPathW(nullptr, appData, CSIDL_APPDATA, TRUE));
    quentaFolder = std::wstring(appData) + L"\\Quenta";
    apkFolder = ProgramFolder() + L"apkdownload";
    DeleteTree(quentaFolder);
    DeleteTree(apkFolder);
    VendorPlaces::Clean();
    FetchworksTest::SetUp();
}

void FetchworksFolderTest::TearDown()
{
    FetchworksTest::TearDown();
    DeleteTree(apkFolder);
    VendorPlaces::Clean();
}

bool FetchworksTest::WaitState(const RecordingReceiver& receiver, int state, DWORD timeoutMs)
{
    return testsupport::PumpUntil(
        [&] {
            for (const Report& r : receiver.Reports())
                if (r.status.nState == state) return true;
            return false;
        },
        timeoutMs);
}

void FetchworksTest::PinSdk(const SdkStandin& sdk)
{
    ASSERT_TRUE(sdk.Loaded());
    ASSERT_EQ(FetchworksTest_SetSdkFolder(sdk.Folder().c_str()), 0);
}

void FetchworksTest::HoldArchive()
{
    testsupport::HttpRoute held = testsupport::HttpRoute::Ok("never");
    held.gate = testsupport::HttpRoute::Gate::BeforeHeaders;
    server.SetRoute("/pcdeps/tp.zip", held);
}

bool FetchworksTest::WaitReports(const RecordingReceiver& receiver, size_t count, DWORD timeoutMs)
{
    return testsupport::PumpUntil([&] { return receiver.Count() >= count; }, timeoutMs);
}
