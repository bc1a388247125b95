#include "deskshell_test_util.h"

#include <atomic>
#include <fstream>
#include <sstream>

#include "atl/testing/script_host.h"
#include "common/shared_names.h"
#include "shells/shell_common/shell_test_settings.h"
#include "testsupport/ScopedEnv.h"

namespace deskshell_test
{

namespace
{
std::wstring UniqueText(const wchar_t* what)
{
    static std::atomic<int> counter{0};
    return L"deskshell-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter) + L"-" +
           what;
}

constexpr wchar_t kWindowClass[] = L"DeskshellTestRecordingWindow";
} // namespace

std::wstring Binaries()
{
    return atl_testing::ProgramFolder();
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

ShellNames ShellNames::Unique()
{
    return {UniqueText(L"mutex"), UniqueText(L"main"), UniqueText(L"games"), UniqueText(L"update")};
}

std::wstring ShellNames::Settings() const
{
    return L"mutex=" + mutex + L";mainTitle=" + mainTitle + L";gamesTitle=" + gamesTitle + L";updateTitle=" +
           updateTitle;
}

ShellTree::ShellTree(bool engine, const std::string& script) : m_tree(L"deskshell")
{
    Copy(L"Deskshell.exe");
    if (!engine) return;
    Copy(names::kVellumDll);
    const std::wstring skin = m_tree.Program() + L"Deskshell.vlp\\";
    ::CreateDirectoryW(skin.c_str(), nullptr);
    std::ofstream((skin + L"Deskshell.xml").c_str(), std::ios::binary)
        << "<skin><window title=\"" << Utf8(UniqueText(L"ui")) << "\"/><script src=\"run.js\"/></skin>";
    std::ofstream((skin + L"run.js").c_str(), std::ios::binary) << script;
}

void ShellTree::Copy(const std::wstring& builtName, const std::wstring& name) const
{
    m_tree.Copy(Binaries() + builtName, name);
}

std::vector<std::string> ShellTree::Transcript() const
{
    std::ifstream in(TranscriptPath().c_str(), std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
    {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::wstring ShellCommandLine(const ShellTree& tree, const std::wstring& arguments)
{
    return L"\"" + tree.Shell() + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
}

RunResult RunShell(const ShellTree& tree, const std::wstring& settings, const std::wstring& arguments, DWORD boundMs)
{
    ::DeleteFileW(tree.TranscriptPath().c_str());
    testsupport::ScopedEnv shellSettings(shells::kTestSettingsVariable, settings);
    testsupport::ScopedEnv log(L"VELLUM_LOG", tree.TranscriptPath());
    testsupport::ScopedEnv watchdog(L"VELLUM_TIMEOUT_MS", L"30000");
    const ULONGLONG start = ::GetTickCount64();
    const atl_testing::ProcessResult run = atl_testing::RunProcess(ShellCommandLine(tree, arguments), L"", boundMs);
    RunResult result;
    result.finished = run.finished;
    result.exitCode = run.exitCode;
    result.ms = ::GetTickCount64() - start;
    return result;
}

std::string FindLine(const std::vector<std::string>& lines, const std::string& prefix)
{
    for (const std::string& line : lines)
        if (line.compare(0, prefix.size(), prefix) == 0) return line;
    return std::string();
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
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
    m_thread.Run([this] { ::DestroyWindow(m_window); });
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
        std::lock_guard<std::mutex> guard(self->m_lock);
        self->m_messages.push_back(record);
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

} // namespace deskshell_test
