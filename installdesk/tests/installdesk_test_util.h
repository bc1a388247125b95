// Shared pieces of the installer hub's tests: its command words, paths of the
// built binaries, main-window stubs, the debug log and the product's registry
// records the installation writes.
#pragma once

#include "atl/testing/script_host.h"
#include "common/handles.h"
#include "common/shared_names.h"
#include "common/tests/bus_test_util.h"
#include "testsupport/ZipWriter.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <atlconv.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace installdesk_test
{

const wchar_t kClsidText[] = L"{ED7DC1AB-8645-4B66-A29D-DFB21CA0B313}";

// The 13 command words in the order of the hub's command table.
inline const std::vector<std::wstring>& CommandWords()
{
    static const std::vector<std::wstring> words = {
        L"INIT",  L"STARTINSTALL",    L"GETDEFAULTDIR",    L"CANCEL",  L"CHECKENV", L"KILLMAINPROC", L"STARTPRO",
        L"CHECKPATH", L"CREATESHELLLINK", L"CREATEQUICKSTART", L"RESTART", L"TRACE",    L"QUIT"};
    return words;
}

inline std::wstring Built(const wchar_t* name)
{
    return atl_testing::ProgramFolder() + name;
}

// The prefix's desktop folder, where the installer's links go.
inline std::wstring Desktop()
{
    wchar_t desktop[MAX_PATH] = {};
    ::SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, desktop);
    return desktop;
}

inline std::string Narrow(const std::wstring& text)
{
    return std::string(CW2A(text.c_str(), CP_UTF8));
}

inline std::string ReadFileBytes(const std::wstring& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes `bytes` to `path`, making its folders.
inline void WriteFile(const std::wstring& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(std::filesystem::path(path), std::ios::binary);
    out << bytes;
}

// A zip archive's bytes, for archives inside archives or written by a test.
inline std::string ZipBytes(const std::vector<testsupport::ZipEntry>& entries)
{
    const std::wstring path = bustest::TempPath(bustest::UniqueName(L"inner") + L".zip");
    EXPECT_TRUE(testsupport::MakeZip(path, entries));
    const std::string bytes = ReadFileBytes(path);
    ::DeleteFileW(path.c_str());
    return bytes;
}

inline bool FileHolds(const std::wstring& path, const std::string& bytes)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES && ReadFileBytes(path) == bytes;
}

inline bool Exists(const std::wstring& path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The lines of the hub's debug log (UTF-8, "LEVEL text").
inline std::vector<std::string> DebugLines(const std::wstring& path)
{
    std::vector<std::string> lines;
    const std::string text = ReadFileBytes(path);
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

inline size_t CountLinesWith(const std::vector<std::string>& lines, const std::string& part)
{
    size_t n = 0;
    for (const std::string& line : lines)
        if (line.find(part) != std::string::npos) ++n;
    return n;
}

// A window with a title of the test's own that plays the main hub's window: it
// counts the messages it gets (1026, 1030). It lives on its own thread, which
// pumps, or with `hung` never looks at its queue.
class MainWindowStub
{
public:
    explicit MainWindowStub(const std::wstring& title, bool hung = false) : m_title(title)
    {
        std::mutex lock;
        std::condition_variable ready;
        bool made = false;
        m_thread = std::thread([&, hung] {
            WNDCLASSW wc = {};
            wc.lpfnWndProc = &MainWindowStub::Proc;
            wc.hInstance = ::GetModuleHandleW(nullptr);
            wc.lpszClassName = L"InstalldeskTest.MainStub";
            ::RegisterClassW(&wc);
            HWND window = ::CreateWindowExW(0, wc.lpszClassName, m_title.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE,
                                            nullptr, wc.hInstance, nullptr);
            ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
            m_threadId = ::GetCurrentThreadId();
            {
                std::lock_guard<std::mutex> guard(lock);
                m_window = window;
                made = true;
            }
            ready.notify_one();
            if (hung)
            {
                // Never pumps until the test is done with it.
                ::WaitForSingleObject(m_release.get(), INFINITE);
            }
            else
            {
                MSG msg;
                while (::GetMessageW(&msg, nullptr, 0, 0) > 0) ::DispatchMessageW(&msg);
            }
            ::DestroyWindow(window);
        });
        std::unique_lock<std::mutex> guard(lock);
        ready.wait(guard, [&] { return made; });
    }
    ~MainWindowStub()
    {
        ::SetEvent(m_release.get());
        ::PostThreadMessageW(m_threadId, WM_QUIT, 0, 0);
        m_thread.join();
    }
    MainWindowStub(const MainWindowStub&) = delete;
    MainWindowStub& operator=(const MainWindowStub&) = delete;

    HWND Window() const { return m_window; }
    int Activations() const { return m_activations.load(); }
    int Closes() const { return m_closes.load(); }

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = reinterpret_cast<MainWindowStub*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self && message == WM_ACTIVATE_MAIN_WND) ++self->m_activations;
        if (self && message == WM_CLOSE_MAIN_WND) ++self->m_closes;
        return ::DefWindowProcW(window, message, wParam, lParam);
    }

    std::wstring m_title;
    std::thread m_thread;
    DWORD m_threadId = 0;
    HWND m_window = nullptr;
    common::unique_handle m_release{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<int> m_activations{0};
    std::atomic<int> m_closes{0};
};

// The product's registry records an installation writes, read and removed by
// the tests (under the ctest resource lock product_registry).
inline std::wstring ReadText(HKEY hive, const wchar_t* key, const wchar_t* value, REGSAM view = 0)
{
    common::unique_hkey opened;
    if (::RegOpenKeyExW(hive, key, 0, KEY_READ | view, opened.put()) != ERROR_SUCCESS) return L"<no key>";
    wchar_t buffer[1024] = {};
    DWORD bytes = sizeof(buffer) - sizeof(wchar_t);
    DWORD type = 0;
    if (::RegQueryValueExW(opened.get(), value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes) !=
        ERROR_SUCCESS)
        return L"<no value>";
    return buffer;
}

inline const wchar_t* EnvironmentKey()
{
    return L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
}

inline void RemoveProductRecords(const std::wstring& root)
{
    const REGSAM view = names::kProductRegistryView;
    ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, names::kProductKey, view, 0);
    ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, names::kUninstallKey, view, 0);
    const std::wstring protocol = names::kUrlProtocolKey;
    ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, (protocol + L"\\shell\\open\\command").c_str(), view, 0);
    ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, (protocol + L"\\shell\\open").c_str(), view, 0);
    ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, (protocol + L"\\shell").c_str(), view, 0);
    ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, (protocol + names::kUrlProtocolIconSubkey).c_str(), view, 0);
    ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, protocol.c_str(), view, 0);
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, names::kCompatLayersKey, (root + names::kMainProgramInRoot).c_str());
    ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, EnvironmentKey(), names::kAdbServerPortVariable);
}

} // namespace installdesk_test
