#include "shell_test_util.h"

#include <atomic>
#include <fstream>

#include "atl/testing/script_host.h"
#include "platform/tool_standins/testkit/standin_kit.h"
#include "shells/shell_common/shell_test_settings.h"
#include "testsupport/Polling.h"
#include "testsupport/ScopedEnv.h"

namespace shell_test
{

namespace
{
constexpr wchar_t kWindowClass[] = L"ShellTestRecordingWindow";
} // namespace

std::wstring Binaries()
{
    return atl_testing::ProgramFolder();
}

std::wstring UniqueName(const wchar_t* what)
{
    static std::atomic<int> counter{0};
    return L"shell-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter) + L"-" +
           what;
}

std::string Utf8(const std::wstring& text)
{
    if (text.empty()) return std::string();
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                        nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring CommandLine(const std::wstring& path, const std::wstring& arguments)
{
    return L"\"" + path + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
}

std::unique_ptr<testsupport::ChildProcess> StartSleeper(const std::wstring& folder, const std::wstring& name, DWORD ms)
{
    const standins::ToolCopy sleeper = standins::ToolCopy::Recorder(folder, name);
    auto process = std::make_unique<testsupport::ChildProcess>();
    if (!sleeper.Install()) return process;
    Json::Value scenario;
    scenario["delayMs"] = static_cast<Json::UInt>(ms);
    sleeper.WriteScenario(scenario);
    if (process->Start(sleeper.Path(), static_cast<const std::wstring*>(nullptr), 0))
        testsupport::WaitUntil([&] { return !sleeper.Records().empty(); }, 15000);
    return process;
}

std::vector<std::string> ReadLines(const std::wstring& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
    {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

RunResult RunProgram(const std::wstring& commandLine, const std::wstring& settings, DWORD boundMs)
{
    testsupport::ScopedEnv shellSettings(shells::kTestSettingsVariable, settings);
    const ULONGLONG start = ::GetTickCount64();
    const atl_testing::ProcessResult run = atl_testing::RunProcess(commandLine, L"", boundMs);
    RunResult result;
    result.finished = run.finished;
    result.exitCode = run.exitCode;
    result.ms = ::GetTickCount64() - start;
    result.output = run.output;
    return result;
}

double MsBetween(long long earlier, long long later)
{
    LARGE_INTEGER frequency = {};
    ::QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(later - earlier) / static_cast<double>(frequency.QuadPart);
}

RecordingWindow::RecordingWindow(const std::wstring& title)
{
    m_release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_thread.Run([this, title] {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = &RecordingWindow::Proc;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kWindowClass;
        ::RegisterClassW(&windowClass); // fails harmlessly once registered
        m_window = ::CreateWindowExW(0, kWindowClass, title.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     windowClass.hInstance, nullptr);
        ::SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    });
}

RecordingWindow::~RecordingWindow()
{
    ::SetEvent(m_release);
    m_thread.Run([this] {
        if (::IsWindow(m_window)) ::DestroyWindow(m_window);
    });
    m_thread.Stop();
    ::CloseHandle(m_release);
}

void RecordingWindow::Hang()
{
    HANDLE release = m_release;
    m_thread.Post([release] { ::WaitForSingleObject(release, 60000); });
}

std::vector<RecordingWindow::Message> RecordingWindow::Messages() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_messages;
}

LRESULT CALLBACK RecordingWindow::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<RecordingWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && (message == WM_COPYDATA || message >= WM_USER))
    {
        Message record;
        LARGE_INTEGER now = {};
        ::QueryPerformanceCounter(&now);
        record.order = now.QuadPart;
        record.message = message;
        record.wParam = wParam;
        if (message == WM_COPYDATA)
        {
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            record.dwData = data->dwData;
            record.cbData = data->cbData;
            const BYTE* bytes = static_cast<const BYTE*>(data->lpData);
            if (bytes) record.bytes.assign(bytes, bytes + data->cbData);
        }
        else
        {
            record.lParam = lParam;
        }
        {
            std::lock_guard<std::mutex> guard(self->m_lock);
            self->m_messages.push_back(record);
        }
        if (message == self->m_closeOn) ::DestroyWindow(window);
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

} // namespace shell_test
