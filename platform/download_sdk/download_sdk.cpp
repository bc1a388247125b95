// Stand-in for the outside download SDK download_interface.dll, for tests and
// development only (nothing installs it). It offers the entry points that the
// download engine resolves, with the calls and answers the engine relies on,
// in two modes:
//   - scripted: no network; per URL substring a script gives the sizes, how
//     many queries a task runs, its final status, its reported name and where
//     its file appears;
//   - network: one worker thread per started task fetches the URL over
//     WinINet into "<target>.part", resumes with "Range: bytes=N-", and renames
//     the file when complete.
// Extra C exports (sdk_standin.h) let tests script it and read its call log;
// DOWNLOAD_SDK_STANDIN_MODE=network in the environment starts network mode.
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/handles.h"
#include "common/inet_handle.h"
#include "fetchworks/SdkApi.h"
#include "platform/download_sdk/sdk_standin.h"

using fetchworks::sdk::TaskHandle;

namespace
{
const DWORD kWorkerStopBoundMs = 10000;

struct Task
{
    TaskHandle handle = 0;
    std::string url, folder, name;
    std::string full; // folder + name
    SdkStandinScript script;
    int fail = 0;
    bool running = false;
    bool everStarted = false;
    bool recordSkipped = false;
    int queries = 0;
    int status = 0; // 0 waiting, 1 running, 11, 12
    uint64_t total = 0, done = 0, counted = 0;

    // Network mode.
    HANDLE worker = nullptr;
    bool stop = false;
    HINTERNET request = nullptr;
};

struct State
{
    std::mutex lock;
    bool network = false;
    int initResult = 0;
    bool skipFirstRecord = false;
    int runningStartError = -9;
    bool keepPartial = false;
    std::vector<std::pair<std::string, SdkStandinScript>> scripts;
    std::vector<std::pair<std::string, int>> failures;
    std::map<TaskHandle, std::shared_ptr<Task>> tasks;
    TaskHandle nextHandle = 1;
    std::string log;
    std::map<std::string, int> counts;
    int maxRunning = 0;
};

// A process that no test can script (a hub hosted by a program of its own)
// starts in network mode when its environment says so.
bool NetworkModeFromEnvironment()
{
    wchar_t mode[16] = {};
    const DWORD n = ::GetEnvironmentVariableW(L"DOWNLOAD_SDK_STANDIN_MODE", mode, 16);
    return n > 0 && n < 16 && ::_wcsicmp(mode, L"network") == 0;
}

State& S()
{
    // Never destroyed: workers may still read it while the process ends.
    static State* state = [] {
        State* s = new State();
        s->network = NetworkModeFromEnvironment();
        return s;
    }();
    return *state;
}

int RunningCount(const State& s)
{
    int n = 0;
    for (const auto& t : s.tasks) n += t.second->running ? 1 : 0;
    return n;
}

void SetRunning(State& s, Task& task, bool running)
{
    task.running = running;
    s.maxRunning = std::max(s.maxRunning, RunningCount(s));
}

// One log line: the entry point and its fields, tab-separated.
void Log(State& s, const std::string& entry, const std::string& fields)
{
    s.log += entry;
    if (!fields.empty()) s.log += "\t" + fields;
    s.log += "\n";
    ++s.counts[entry];
}

std::string Text(const char* text, int length)
{
    if (!text || length <= 0) return std::string();
    return std::string(text, static_cast<size_t>(length));
}

std::string Hex(TaskHandle handle)
{
    std::ostringstream out;
    out << "0x" << std::hex << handle;
    return out.str();
}

// The URL's last path segment, without query and fragment.
std::string NameFromUrl(const std::string& url)
{
    std::string path = url.substr(0, url.find_first_of("?#"));
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string JoinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty() || folder.back() == '\\' || folder.back() == '/') return folder + name;
    return folder + "\\" + name;
}

std::wstring Wide(const std::string& text)
{
    if (text.empty()) return std::wstring();
    int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
    return out;
}

bool FileExists(const std::string& path)
{
    DWORD attrs = ::GetFileAttributesW(Wide(path).c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

uint64_t FileSize(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!::GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

void WriteWholeFile(const std::string& path, uint64_t size)
{
    common::unique_hfile file(::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return;
    std::string chunk(static_cast<size_t>(std::min<uint64_t>(size, 64 * 1024)), 'x');
    uint64_t left = std::min<uint64_t>(size, 4 * 1024 * 1024);
    while (left > 0)
    {
        DWORD want = static_cast<DWORD>(std::min<uint64_t>(left, chunk.size()));
        DWORD wrote = 0;
        if (!::WriteFile(file.get(), chunk.data(), want, &wrote, nullptr) || wrote == 0) break;
        left -= wrote;
    }
}

std::string ParentFolder(const std::string& folder)
{
    std::string trimmed = folder;
    while (!trimmed.empty() && (trimmed.back() == '\\' || trimmed.back() == '/')) trimmed.pop_back();
    size_t slash = trimmed.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : trimmed.substr(0, slash + 1);
}

std::shared_ptr<Task> Find(State& s, TaskHandle handle)
{
    auto it = s.tasks.find(handle);
    return it == s.tasks.end() ? nullptr : it->second;
}

// --- Network mode -------------------------------------------------------------

void FinishTransfer(const std::shared_ptr<Task>& task, int status)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.lock);
    task->status = status;
    SetRunning(s, *task, false);
}

// Fetches the URL into the partial file, resuming from its size.
void Transfer(const std::shared_ptr<Task>& task)
{
    State& s = S();
    std::string url, partial, full;
    bool injected = false;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        url = task->url;
        full = task->full;
        partial = full + ".part";
        injected = (task->fail & SDK_STANDIN_FAIL_TRANSFER) != 0;
    }
    if (injected) return FinishTransfer(task, fetchworks::sdk::kStatusFailed);

    common::unique_hinternet root(
        ::InternetOpenW(L"download_interface stand-in", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
    if (!root) return FinishTransfer(task, fetchworks::sdk::kStatusFailed);
    uint64_t offset = FileSize(partial);
    std::wstring headers;
    if (offset > 0) headers = L"Range: bytes=" + std::to_wstring(offset) + L"-\r\n";
    HINTERNET request = ::InternetOpenUrlW(root.get(), Wide(url).c_str(), headers.empty() ? nullptr : headers.c_str(),
                                           headers.empty() ? 0 : static_cast<DWORD>(-1),
                                           INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
    {
        std::lock_guard<std::mutex> lock(s.lock);
        if (task->stop && request)
        {
            ::InternetCloseHandle(request);
            request = nullptr;
        }
        task->request = request;
    }
    int result = fetchworks::sdk::kStatusFailed;
    if (request)
    {
        DWORD code = 0, size = sizeof(code);
        ::HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &size, nullptr);
        DWORD length = 0;
        size = sizeof(length);
        bool hasLength =
            ::HttpQueryInfoW(request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length, &size, nullptr) != 0;
        if (code == 200) offset = 0; // the server sent the whole file: start again
        if (code == 200 || (code == 206 && offset > 0))
        {
            common::unique_hfile file(::CreateFileW(Wide(partial).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (file)
            {
                LARGE_INTEGER at;
                at.QuadPart = static_cast<LONGLONG>(offset);
                ::SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN);
                ::SetEndOfFile(file.get());
                {
                    std::lock_guard<std::mutex> lock(s.lock);
                    task->done = offset;
                    task->counted = 0;
                    task->total = hasLength ? offset + length : 0;
                }
                std::vector<char> buffer(64 * 1024);
                bool ok = true;
                for (;;)
                {
                    {
                        std::lock_guard<std::mutex> lock(s.lock);
                        if (task->stop)
                        {
                            ok = false;
                            break;
                        }
                    }
                    DWORD got = 0;
                    if (!::InternetReadFile(request, buffer.data(), static_cast<DWORD>(buffer.size()), &got))
                    {
                        ok = false;
                        break;
                    }
                    if (got == 0) break;
                    DWORD wrote = 0;
                    if (!::WriteFile(file.get(), buffer.data(), got, &wrote, nullptr) || wrote != got)
                    {
                        ok = false;
                        break;
                    }
                    std::lock_guard<std::mutex> lock(s.lock);
                    task->done += got;
                    task->counted += got;
                }
                file.reset();
                bool complete = false;
                {
                    std::lock_guard<std::mutex> lock(s.lock);
                    complete = ok && !task->stop && (!hasLength || task->done == task->total);
                    if (!hasLength) task->total = task->done;
                }
                if (complete && ::MoveFileExW(Wide(partial).c_str(), Wide(full).c_str(), MOVEFILE_REPLACE_EXISTING))
                    result = fetchworks::sdk::kStatusCompleted;
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(s.lock);
        if (task->request) ::InternetCloseHandle(task->request);
        task->request = nullptr;
        if (task->stop)
        {
            // Stopped: neither finished nor failed; a later start resumes.
            SetRunning(s, *task, false);
            return;
        }
    }
    root.reset();
    FinishTransfer(task, result);
}

DWORD WINAPI WorkerProc(void* param)
{
    std::unique_ptr<std::shared_ptr<Task>> task(static_cast<std::shared_ptr<Task>*>(param));
    Transfer(*task);
    task.reset();
    // The worker holds a reference to this library, so it may end after the
    // library was freed by everybody else.
    HMODULE self = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&WorkerProc), &self);
    ::FreeLibraryAndExitThread(self, 0);
    return 0;
}

// Starts the worker of a task (lock held).
bool StartWorker(const std::shared_ptr<Task>& task)
{
    HMODULE pin = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&WorkerProc), &pin))
        return false;
    task->stop = false;
    auto* param = new std::shared_ptr<Task>(task);
    HANDLE thread = ::CreateThread(nullptr, 0, &WorkerProc, param, 0, nullptr);
    if (!thread)
    {
        delete param;
        ::FreeLibrary(pin);
        return false;
    }
    if (task->worker) ::CloseHandle(task->worker);
    task->worker = thread;
    return true;
}

// Stops the worker of a task and waits for it within the bound (lock held on
// entry and exit; released while waiting).
void StopWorker(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Task>& task)
{
    if (!task->worker) return;
    task->stop = true;
    if (task->request)
    {
        ::InternetCloseHandle(task->request);
        task->request = nullptr;
    }
    HANDLE worker = task->worker;
    task->worker = nullptr;
    lock.unlock();
    ::WaitForSingleObject(worker, kWorkerStopBoundMs);
    ::CloseHandle(worker);
    lock.lock();
}

// --- Shared by both create calls -------------------------------------------------

int CreateTask(const char* entry, bool continued, const char* url, int urlLength, const char* folder,
               int folderLength, const char* name, int nameLength, TaskHandle* handle)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.lock);
    auto task = std::make_shared<Task>();
    task->url = Text(url, urlLength);
    task->folder = Text(folder, folderLength);
    task->name = Text(name, nameLength);
    if (task->name.empty()) task->name = NameFromUrl(task->url);
    task->full = JoinPath(task->folder, task->name);
    for (const auto& script : s.scripts)
        if (task->url.find(script.first) != std::string::npos) task->script = script.second;
    for (const auto& failure : s.failures)
        if (task->url.find(failure.first) != std::string::npos) task->fail |= failure.second;

    int result = 0;
    if (!handle || (task->fail & SDK_STANDIN_FAIL_CREATE) || (continued && !FileExists(task->full + ".part")))
        result = -1;
    TaskHandle made = 0;
    if (result == 0)
    {
        made = static_cast<TaskHandle>(sizeof(void*) == 8 ? 0x100000000ull : 0x10000u) + s.nextHandle++;
        task->handle = made;
        s.tasks[made] = task;
    }
    if (handle) *handle = made;
    Log(s, entry, task->url + "\t" + task->folder + "\t" + task->name + "\t" + std::to_string(result) + "\t" + Hex(made));
    return result;
}
} // namespace

// --- The SDK's entry points -----------------------------------------------------------

extern "C" int WINAPI init(int flags)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.lock);
    Log(s, "init", std::to_string(flags) + "\t" + std::to_string(s.initResult));
    return s.initResult;
}

extern "C" int WINAPI uninit()
{
    State& s = S();
    std::unique_lock<std::mutex> lock(s.lock);
    Log(s, "uninit", std::string());
    auto tasks = s.tasks;
    for (auto& t : tasks) StopWorker(lock, t.second);
    s.tasks.clear();
    return 0;
}

extern "C" int WINAPI create_new_task(const char* url, int urlLength, const char*, int, const char*, int,
                                      const char* folder, int folderLength, const char* name, int nameLength,
                                      TaskHandle* handle)
{
    return CreateTask("create_new_task", false, url, urlLength, folder, folderLength, name, nameLength, handle);
}

extern "C" int WINAPI create_continued_task(const char* url, int urlLength, const char*, int, const char*, int,
                                            const char* folder, int folderLength, const char* name, int nameLength,
                                            TaskHandle* handle)
{
    return CreateTask("create_continued_task", true, url, urlLength, folder, folderLength, name, nameLength, handle);
}

extern "C" int WINAPI start_task(TaskHandle handle)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.lock);
    std::shared_ptr<Task> task = Find(s, handle);
    int result = 0;
    if (!task)
        result = -1;
    else if (task->running)
        result = s.runningStartError;
    else if (task->fail & SDK_STANDIN_FAIL_START)
        result = -1;
    else if (s.network && !StartWorker(task))
        result = -1;
    if (result == 0)
    {
        task->everStarted = true;
        task->status = 1;
        SetRunning(s, *task, true);
    }
    Log(s, "start_task", Hex(handle) + "\t" + std::to_string(result));
    return result;
}

extern "C" int WINAPI stop_task(TaskHandle handle)
{
    State& s = S();
    std::unique_lock<std::mutex> lock(s.lock);
    Log(s, "stop_task", Hex(handle));
    std::shared_ptr<Task> task = Find(s, handle);
    if (!task) return -1;
    StopWorker(lock, task);
    if (task->status == 1) task->status = 0;
    SetRunning(s, *task, false);
    return 0;
}

extern "C" int WINAPI delete_task(TaskHandle handle)
{
    State& s = S();
    std::unique_lock<std::mutex> lock(s.lock);
    Log(s, "delete_task", Hex(handle));
    std::shared_ptr<Task> task = Find(s, handle);
    if (!task) return -1;
    StopWorker(lock, task);
    SetRunning(s, *task, false);
    if (!s.keepPartial) ::DeleteFileW(Wide(task->full + ".part").c_str());
    s.tasks.erase(handle);
    return 0;
}

extern "C" int WINAPI query_task_info(TaskHandle handle, void* info)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.lock);
    std::shared_ptr<Task> task = Find(s, handle);
    if (!task || !info)
    {
        Log(s, "query_task_info", Hex(handle) + "\t-1");
        return -1;
    }
    if (s.skipFirstRecord && !task->recordSkipped)
    {
        task->recordSkipped = true;
        Log(s, "query_task_info", Hex(handle) + "\tunwritten");
        return 0;
    }
    if (!s.network && task->running)
    {
        // Scripted progress: `queries` running answers, then the final one.
        const SdkStandinScript& script = task->script;
        ++task->queries;
        task->total = script.total;
        if (static_cast<uint32_t>(task->queries) <= script.queries)
        {
            task->done = script.total * static_cast<uint64_t>(task->queries) / (static_cast<uint64_t>(script.queries) + 1);
            task->status = 1;
        }
        else
        {
            bool failed = script.finalStatus != fetchworks::sdk::kStatusCompleted ||
                          (task->fail & SDK_STANDIN_FAIL_TRANSFER);
            task->status = failed ? fetchworks::sdk::kStatusFailed : fetchworks::sdk::kStatusCompleted;
            task->done = failed ? task->done : script.total;
            SetRunning(s, *task, false);
            if (!failed && script.fileWhere != 0)
            {
                std::string name = script.name[0] ? std::string(script.name) : task->name;
                std::string folder = script.fileWhere == 2 ? ParentFolder(task->folder) : task->folder;
                WriteWholeFile(JoinPath(folder, name), script.total);
            }
        }
        task->counted = script.speedBytes ? script.speedBytes : task->done;
    }
    const int status = task->status;
    const uint32_t total = static_cast<uint32_t>(std::min<uint64_t>(task->total, UINT32_MAX));
    const uint32_t done = static_cast<uint32_t>(std::min<uint64_t>(task->done, UINT32_MAX));
    const uint64_t counted = task->counted;
    std::string name = task->script.name[0] ? std::string(task->script.name) : task->name;
    uint32_t nameLength =
        task->script.nameLength > 0 ? static_cast<uint32_t>(task->script.nameLength) : static_cast<uint32_t>(name.size());
    using namespace fetchworks::sdk;
    char* record = static_cast<char*>(info);
    std::memcpy(record + kOffsetStatus, &status, sizeof(status));
    std::memcpy(record + kOffsetTotal, &total, sizeof(total));
    std::memcpy(record + kOffsetSpeedBytes, &counted, sizeof(counted));
    std::memcpy(record + kOffsetDone, &done, sizeof(done));
    std::memcpy(record + kOffsetNameLength, &nameLength, sizeof(nameLength));
    std::memcpy(record + kOffsetName, name.data(), std::min(name.size(), kMaxNameLength));
    Log(s, "query_task_info", Hex(handle) + "\t" + std::to_string(status) + "\t" + std::to_string(done) + "/" +
                                  std::to_string(total));
    return 0;
}

extern "C" int WINAPI get_failure_detail(TaskHandle handle)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.lock);
    Log(s, "get_failure_detail", Hex(handle));
    return 0;
}

extern "C" int WINAPI is_tempfile_exist(const char* path, int pathLength)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.lock);
    const std::string full = Text(path, pathLength);
    const int result = FileExists(full + ".part") ? 1 : 0;
    Log(s, "is_tempfile_exist", full + "\t" + std::to_string(result));
    return result;
}

extern "C" int WINAPI set_speed_limit(int limit)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.lock);
    Log(s, "set_speed_limit", std::to_string(limit));
    return 0;
}

extern "C" int WINAPI cancel_speed_limit()
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.lock);
    Log(s, "cancel_speed_limit", std::string());
    return 0;
}

extern "C" int WINAPI set_upload_speed_limit(int limit, int limit2)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.lock);
    Log(s, "set_upload_speed_limit", std::to_string(limit) + "\t" + std::to_string(limit2));
    return 0;
}

// --- Test hooks ---------------------------------------------------------------------------

extern "C" void SdkStandin_Reset()
{
    State& s = S();
    std::unique_lock<std::mutex> lock(s.lock);
    auto tasks = s.tasks;
    for (auto& t : tasks) StopWorker(lock, t.second);
    s.tasks.clear();
    s.network = false;
    s.initResult = 0;
    s.skipFirstRecord = false;
    s.runningStartError = -9;
    s.keepPartial = false;
    s.scripts.clear();
    s.failures.clear();
    s.log.clear();
    s.counts.clear();
    s.maxRunning = 0;
}

extern "C" void SdkStandin_SetNetworkMode(int on)
{
    std::lock_guard<std::mutex> lock(S().lock);
    S().network = on != 0;
}

extern "C" void SdkStandin_Script(const char* urlPart, const SdkStandinScript* script)
{
    if (!urlPart || !script) return;
    std::lock_guard<std::mutex> lock(S().lock);
    SdkStandinScript copy = *script;
    copy.name[sizeof(copy.name) - 1] = '\0';
    S().scripts.emplace_back(urlPart, copy);
}

extern "C" void SdkStandin_Fail(const char* urlPart, int what)
{
    if (!urlPart) return;
    std::lock_guard<std::mutex> lock(S().lock);
    S().failures.emplace_back(urlPart, what);
}

extern "C" void SdkStandin_SetInitResult(int result)
{
    std::lock_guard<std::mutex> lock(S().lock);
    S().initResult = result;
}

extern "C" void SdkStandin_SkipFirstRecord(int on)
{
    std::lock_guard<std::mutex> lock(S().lock);
    S().skipFirstRecord = on != 0;
}

extern "C" void SdkStandin_SetRunningStartError(int result)
{
    std::lock_guard<std::mutex> lock(S().lock);
    S().runningStartError = result;
}

extern "C" void SdkStandin_KeepPartialOnDelete(int on)
{
    std::lock_guard<std::mutex> lock(S().lock);
    S().keepPartial = on != 0;
}

extern "C" int SdkStandin_ReadLog(char* buffer, int capacity)
{
    std::lock_guard<std::mutex> lock(S().lock);
    const std::string& log = S().log;
    const int length = static_cast<int>(std::min<size_t>(log.size(), INT_MAX - 1));
    if (buffer && capacity > length) std::memcpy(buffer, log.c_str(), static_cast<size_t>(length) + 1);
    return length;
}

extern "C" int SdkStandin_CallCount(const char* entry)
{
    if (!entry) return 0;
    std::lock_guard<std::mutex> lock(S().lock);
    auto it = S().counts.find(entry);
    return it == S().counts.end() ? 0 : it->second;
}

extern "C" int SdkStandin_MaxRunning()
{
    std::lock_guard<std::mutex> lock(S().lock);
    return S().maxRunning;
}

extern "C" int SdkStandin_Running()
{
    std::lock_guard<std::mutex> lock(S().lock);
    return RunningCount(S());
}
