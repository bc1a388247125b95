// hubprobe as the tests use it to host hubs: switches for the hosted hub after
// "--", and WM_COPYDATA sent as the main shell's second start sends it.
#include "testhub_fixture.h"

#include "testsupport/MessagePump.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

namespace
{

std::wstring HostCommand(const std::wstring& steps)
{
    return testhub::HubProbe() + L" \"" + testhub::TestHubPath() + L"\" " +
           atl_testing::GuidText(*testhub::kGuestLike.clsid) + L" " + steps;
}

TEST(HubProbe, ArgumentsAfterTheDoubleDashStayForTheHostedHub)
{
    const std::string switches = "-- -h -ha \"-startapp a b\" call runs";
    atl_testing::ProcessResult r =
        atl_testing::RunProcess(HostCommand(L"call cmdline -- -h -ha \"-startapp a b\" call runs"), L"", 20000);
    ASSERT_TRUE(r.finished) << r.output;
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    // The hub reads them from its host's command line, untouched.
    EXPECT_NE(r.output.find("result=VT_BSTR:"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(switches), std::string::npos) << r.output;
    // Steps after "--" are not run.
    EXPECT_EQ(r.output.find("call runs ->"), std::string::npos) << r.output;

    // Without "--" the same words are steps, and wrong ones.
    r = atl_testing::RunProcess(HostCommand(L"call cmdline -h -ha"), L"", 20000);
    ASSERT_TRUE(r.finished) << r.output;
    EXPECT_EQ(r.exitCode, 1u) << r.output;
}

// A message-only window on a thread of its own that records WM_COPYDATA.
class CopyDataReceiver
{
public:
    explicit CopyDataReceiver(const std::wstring& title)
    {
        m_loop.Run([&] {
            WNDCLASSW wc = {};
            wc.lpfnWndProc = &CopyDataReceiver::Proc;
            wc.hInstance = ::GetModuleHandleW(nullptr);
            wc.lpszClassName = L"HubProbeCopyDataReceiver";
            ::RegisterClassW(&wc);
            m_window = ::CreateWindowExW(0, wc.lpszClassName, title.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                         wc.hInstance, nullptr);
            ::SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        });
    }
    ~CopyDataReceiver()
    {
        m_loop.Run([&] { ::DestroyWindow(m_window); });
        m_loop.Stop();
    }

    bool Created() const { return m_window != nullptr; }
    struct Received
    {
        ULONG_PTR dwData = 0;
        DWORD cbData = 0;
        std::wstring text;
        int count = 0;
    };
    Received Last()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_received;
    }

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = reinterpret_cast<CopyDataReceiver*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == WM_COPYDATA && self)
        {
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            std::lock_guard<std::mutex> lock(self->m_lock);
            self->m_received.dwData = data->dwData;
            self->m_received.cbData = data->cbData;
            self->m_received.text.assign(static_cast<const wchar_t*>(data->lpData), data->cbData / sizeof(wchar_t));
            ++self->m_received.count;
            return 7;
        }
        return ::DefWindowProcW(window, message, wParam, lParam);
    }

    testsupport::MessageLoopThread m_loop;
    HWND m_window = nullptr;
    std::mutex m_lock;
    Received m_received;
};

TEST(HubProbe, CopyDataSendsTheTextWithoutATerminator)
{
    const std::wstring title = L"hubprobe copydata " + std::to_wstring(::GetCurrentProcessId());
    CopyDataReceiver receiver(title);
    ASSERT_TRUE(receiver.Created());

    const std::wstring text = L"\"C:\\P Q\\Program\\Deskshell.exe\" -startapp \u6e38\u620f";
    atl_testing::ProcessResult r = atl_testing::RunProcess(
        testhub::HubProbe() + L" copydata \"" + title + L"\" \"" +
            L"\\\"C:\\P Q\\Program\\Deskshell.exe\\\" -startapp \u6e38\u620f\"",
        L"", 20000);
    ASSERT_TRUE(r.finished) << r.output;
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    EXPECT_NE(r.output.find("-> 7"), std::string::npos) << r.output;
    CopyDataReceiver::Received got = receiver.Last();
    EXPECT_EQ(got.count, 1);
    EXPECT_EQ(got.dwData, 0u);
    EXPECT_EQ(got.cbData, text.size() * sizeof(wchar_t));
    EXPECT_EQ(got.text, text);

    r = atl_testing::RunProcess(testhub::HubProbe() + L" copydata \"" + title + L"\" x 0x2A", L"", 20000);
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    got = receiver.Last();
    EXPECT_EQ(got.dwData, 0x2Au);
    EXPECT_EQ(got.text, L"x");

    r = atl_testing::RunProcess(testhub::HubProbe() + L" copydata \"" + title + L" gone\" x", L"", 20000);
    EXPECT_EQ(r.exitCode, 2u) << r.output;
}

} // namespace
