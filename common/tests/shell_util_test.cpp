// Opening URLs with the user's browser, and desktop shortcuts.
//
// Every URL test registers a fake browser first, as the user's http choice and
// as the htmlfile command, so no test ever reaches the prefix's own browser
// handler (which would hand the URL to the host's desktop). The keys are put
// back afterwards.
#include "common/sys_util.h"

#include <windows.h>
#include <shlobj.h>
#include <shellapi.h>

#include <atlbase.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/module_path.h"
#include "test_util.h"
#include "testsupport/ShellLink.h"

namespace
{
using testutil::TempFolder;

const wchar_t kUserChoiceKey[] =
    L"Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\http\\UserChoice";
const wchar_t kTestProgId[] = L"Deskshell.TestBrowser";
// Written through HKEY_CLASSES_ROOT, the view OpenUrl reads.
const wchar_t kTestProgIdCommandKey[] = L"Deskshell.TestBrowser\\shell\\open\\command";
const wchar_t kHtmlFileCommandKey[] = L"htmlfile\\shell\\open\\command";

// Sets one string value for the scope (or removes it, for null `data`);
// afterwards removes the keys it created, or puts the old value back. Nested
// scopes on one value must end in reverse order.
class ScopedRegValue
{
public:
    ScopedRegValue(HKEY root, const std::wstring& subKey, const wchar_t* valueName, const wchar_t* data)
        : m_root(root), m_subKey(subKey), m_valueName(valueName ? valueName : L"")
    {
        for (size_t end = 0; end != std::wstring::npos;)
        {
            end = subKey.find(L'\\', end + 1);
            const std::wstring prefix = subKey.substr(0, end);
            HKEY key = nullptr;
            if (::RegOpenKeyExW(m_root, prefix.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            {
                m_createdTop = prefix;
                break;
            }
            ::RegCloseKey(key);
        }
        if (m_createdTop.empty())
        {
            wchar_t old[2048] = {};
            DWORD bytes = sizeof(old);
            m_hadOld = ::RegGetValueW(m_root, subKey.c_str(), ValueName(), RRF_RT_REG_SZ, nullptr, old,
                                      &bytes) == ERROR_SUCCESS;
            m_old = old;
        }
        if (data)
            Set(data);
        else if (m_createdTop.empty())
            ::RegDeleteKeyValueW(m_root, m_subKey.c_str(), ValueName());
    }
    ~ScopedRegValue()
    {
        if (!m_createdTop.empty())
            ::RegDeleteTreeW(m_root, m_createdTop.c_str()); // created for the scope, or never there
        else if (m_hadOld)
            Set(m_old);
        else
            ::RegDeleteKeyValueW(m_root, m_subKey.c_str(), ValueName());
    }
    ScopedRegValue(const ScopedRegValue&) = delete;
    ScopedRegValue& operator=(const ScopedRegValue&) = delete;

private:
    const wchar_t* ValueName() const { return m_valueName.empty() ? nullptr : m_valueName.c_str(); }
    void Set(const std::wstring& data)
    {
        EXPECT_EQ(::RegSetKeyValueW(m_root, m_subKey.c_str(), ValueName(), REG_SZ, data.c_str(),
                                    static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }

    HKEY m_root;
    std::wstring m_subKey, m_valueName, m_createdTop, m_old;
    bool m_hadOld = false;
};

std::vector<std::wstring> g_started;
bool CaptureStart(const ATL::CStringW& commandLine)
{
    g_started.emplace_back(commandLine.GetString());
    return true;
}

std::vector<std::wstring> SplitArgs(const wchar_t* commandLine)
{
    int count = 0;
    LPWSTR* args = ::CommandLineToArgvW(commandLine, &count);
    std::vector<std::wstring> out(args, args + count);
    ::LocalFree(args);
    return out;
}

std::wstring Quoted(const std::wstring& text)
{
    return L"\"" + text + L"\"";
}

class OpenUrlTest : public ::testing::Test
{
protected:
    // The fake browser as the user's choice and as the htmlfile command before
    // anything else.
    OpenUrlTest()
        : m_browser(common::ModuleRelativePath(L"..\\common_fake_browser.exe").GetString()),
          m_record(m_temp / L"record.txt"),
          m_htmlFile(HKEY_CLASSES_ROOT, kHtmlFileCommandKey, nullptr,
                     (Quoted(m_browser) + L" " + Quoted(m_record) + L" -nohome").c_str()),
          m_choice(HKEY_CURRENT_USER, kUserChoiceKey, L"Progid", kTestProgId)
    {
        ChooseBrowser(FakeBrowserCommand());
        g_started.clear();
        m_previous = common::SetUrlCommandStarterForTest(&CaptureStart);
    }
    ~OpenUrlTest() override { common::SetUrlCommandStarterForTest(m_previous); }

    // The open command of the chosen Progid.
    void ChooseBrowser(const std::wstring& command)
    {
        m_command.reset();
        m_command.reset(new ScopedRegValue(HKEY_CLASSES_ROOT, kTestProgIdCommandKey, nullptr, command.c_str()));
    }

    // Before a real start: the command OpenUrl would run is the fake browser's.
    void ExpectFakeBrowserChosen(const wchar_t* url)
    {
        g_started.clear();
        ASSERT_TRUE(CSysUtil::GetInstance().OpenUrl(url));
        ASSERT_EQ(g_started.size(), 1u);
        ASSERT_EQ(g_started[0].find(Quoted(m_browser)), 0u) << g_started[0];
        common::SetUrlCommandStarterForTest(nullptr); // the real start from here on
    }
    std::wstring FakeBrowserCommand() const { return Quoted(m_browser) + L" " + Quoted(m_record) + L" \"%1\""; }

    // The fake browser's record: its command line, then its arguments after the
    // record path. Waits up to 10 s for it.
    std::vector<std::wstring> Record() const
    {
        for (int i = 0; i < 200 && !testutil::Exists(m_record); ++i) ::Sleep(50);
        const std::string bytes = testutil::ReadFile(m_record);
        std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
        std::vector<std::wstring> lines;
        for (size_t start = 0;;)
        {
            const size_t end = text.find(L'\n', start);
            lines.push_back(text.substr(start, end - start));
            if (end == std::wstring::npos) break;
            start = end + 1;
        }
        return lines;
    }

    TempFolder m_temp;
    std::wstring m_browser;
    std::wstring m_record;
    ScopedRegValue m_htmlFile;
    ScopedRegValue m_choice;
    std::unique_ptr<ScopedRegValue> m_command;
    common::UrlCommandStarter m_previous = nullptr;
};
} // namespace

TEST_F(OpenUrlTest, ReplacesEveryPlaceholderWithTheEncodedUrl)
{
    const struct
    {
        const wchar_t* command;
        const wchar_t* url;
        const wchar_t* started;
        const wchar_t* argument;  // the URL as the browser sees it
    } cases[] = {
        {L"\"C:\\B\\browser.exe\" -- \"%1\"", L"http://h/x?a=1&b=2", L"\"C:\\B\\browser.exe\" -- \"http://h/x?a=1&b=2\"",
         L"http://h/x?a=1&b=2"},
        {L"C:\\B\\browser.exe %1", L"https://h/a b", L"C:\\B\\browser.exe https://h/a%20b", L"https://h/a%20b"},
        {L"\"b.exe\" \"%1\"", L"http://h/\" --load-extension=C:\\evil \"", L"\"b.exe\" \"http://h/%22%20--load-extension=C:\\evil%20%22\"",
         L"http://h/%22%20--load-extension=C:\\evil%20%22"},
        {L"b.exe %1", L"HTTP://h/\t\x01x\x7F", L"b.exe HTTP://h/%09%01x%7F", L"HTTP://h/%09%01x%7F"},
        {L"b.exe \"%1\" -new-window %1", L"http://h/\u00E9", L"b.exe \"http://h/\u00E9\" -new-window http://h/\u00E9",
         L"http://h/\u00E9"},
    };
    for (const auto& c : cases)
    {
        ChooseBrowser(c.command);
        g_started.clear();
        EXPECT_TRUE(CSysUtil::GetInstance().OpenUrl(c.url)) << c.url;
        ASSERT_EQ(g_started.size(), 1u) << c.url;
        EXPECT_EQ(g_started[0], c.started);
        // The browser sees the arguments of the command with the URL as one of them.
        ATL::CStringW shape(c.command);
        shape.Replace(L"%1", L"URL");
        std::vector<std::wstring> expected = SplitArgs(shape);
        for (std::wstring& arg : expected)
            if (arg == L"URL") arg = c.argument;
        EXPECT_EQ(SplitArgs(g_started[0].c_str()), expected) << g_started[0];
    }
}

TEST_F(OpenUrlTest, OnlyWebUrlsStartAnything)
{
    for (const wchar_t* url : {L"file:///C:/Windows/system32/calc.exe", L"javascript:alert(1)", L"not a url", L"",
                               L"mailto:a@b.example", L"ftp://h/x", L"C:\\Windows\\notepad.exe", L"httpx://h/"})
    {
        EXPECT_FALSE(CSysUtil::GetInstance().OpenUrl(url)) << url;
        EXPECT_FALSE(OpenUrlByHtmlFile(url)) << url;
    }
    EXPECT_FALSE(CSysUtil::GetInstance().OpenUrl(nullptr));
    EXPECT_TRUE(g_started.empty());
}

TEST_F(OpenUrlTest, FallsBackToTheHtmlFileCommand)
{
    {
        ScopedRegValue noChoice(HKEY_CURRENT_USER, kUserChoiceKey, L"Progid", nullptr);
        EXPECT_TRUE(CSysUtil::GetInstance().OpenUrl(L"http://h/a b"));
        ASSERT_EQ(g_started.size(), 1u);
        EXPECT_EQ(g_started.back(), Quoted(m_browser) + L" " + Quoted(m_record) + L" http://h/a%20b");
    }
    {
        ScopedRegValue emptyChoice(HKEY_CURRENT_USER, kUserChoiceKey, L"Progid", L"");
        EXPECT_TRUE(CSysUtil::GetInstance().OpenUrl(L"http://h/1"));
        EXPECT_EQ(g_started.back(), Quoted(m_browser) + L" " + Quoted(m_record) + L" http://h/1");
    }

    // A choice whose Progid has no open command.
    {
        ScopedRegValue choice(HKEY_CURRENT_USER, kUserChoiceKey, L"Progid", L"Deskshell.NoSuchProgId");
        EXPECT_TRUE(CSysUtil::GetInstance().OpenUrl(L"http://h/2"));
        EXPECT_EQ(g_started.back(), Quoted(m_browser) + L" " + Quoted(m_record) + L" http://h/2");
    }
    // An htmlfile command without "-nohome" runs without the URL.
    {
        ScopedRegValue html(HKEY_CLASSES_ROOT, kHtmlFileCommandKey, nullptr, L"\"b.exe\" -x");
        EXPECT_TRUE(OpenUrlByHtmlFile(L"http://h/3"));
        EXPECT_EQ(g_started.back(), L"\"b.exe\" -x");
    }
}

TEST_F(OpenUrlTest, TheBrowserReceivesTheUrlAsOneArgument)
{
    ExpectFakeBrowserChosen(L"http://h.example/");
    ASSERT_TRUE(CSysUtil::GetInstance().OpenUrl(L"http://h.example/a b\"c --x"));
    EXPECT_EQ(Record(), (std::vector<std::wstring>{
                            Quoted(m_browser) + L" " + Quoted(m_record) + L" \"http://h.example/a%20b%22c%20--x\"",
                            L"http://h.example/a%20b%22c%20--x"}));

    ::DeleteFileW(m_record.c_str());
    const std::wstring wide = L"http://h.example/\u65E5\u672C\u8A9E?q=\u00E9\u0436";
    ASSERT_TRUE(CSysUtil::GetInstance().OpenUrl(wide.c_str()));
    EXPECT_EQ(Record().back(), wide);
}

TEST_F(OpenUrlTest, TheHtmlFileFallbackStartsTheBrowser)
{
    ScopedRegValue noChoice(HKEY_CURRENT_USER, kUserChoiceKey, L"Progid", nullptr);
    ExpectFakeBrowserChosen(L"https://h.example/");
    ASSERT_TRUE(CSysUtil::GetInstance().OpenUrl(L"https://h.example/page"));
    EXPECT_EQ(Record().back(), L"https://h.example/page");
}

// --- shortcuts ------------------------------------------------------------------

namespace
{
using LinkFields = testsupport::ShellLinkFields;

LinkFields ReadShortcut(const std::wstring& path)
{
    const LinkFields fields = testsupport::ReadShellLink(path);
    EXPECT_TRUE(fields.read) << "not a shell link: " << ATL::CStringA(path.c_str()).GetString();
    return fields;
}

std::wstring OwnPath()
{
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}
} // namespace

TEST(CreateShortcut, WritesTargetFolderArgumentsAndIcon)
{
    TempFolder temp;
    const std::wstring target = OwnPath();
    const std::wstring folder = target.substr(0, target.rfind(L'\\'));
    const std::wstring icon = common::ModuleRelativePath(L"..\\commonprobe.dll").GetString();
    const struct
    {
        const wchar_t* extra;
        const wchar_t* icon;
        const wchar_t* arguments;
    } cases[] = {
        {nullptr, icon.c_str(), L"-starttype desktop"},
        {L"", nullptr, L"-starttype desktop"},
        {L"-h -rapk \"123\"", icon.c_str(), L"-starttype desktop -h -rapk \"123\""},
    };
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    int n = 0;
    for (const auto& c : cases)
    {
        const std::wstring link = temp / (L"link" + std::to_wstring(n++) + L".lnk");
        ASSERT_TRUE(CSysUtil::GetInstance().CreateShortcut(target.c_str(), link.c_str(), c.icon, c.extra));
        const LinkFields fields = ReadShortcut(link);
        EXPECT_EQ(_wcsicmp(fields.target.c_str(), target.c_str()), 0) << fields.target;
        EXPECT_EQ(fields.folder, folder);
        EXPECT_EQ(fields.arguments, c.arguments);
        if (c.icon)
        {
            EXPECT_EQ(_wcsicmp(fields.icon.c_str(), c.icon), 0) << fields.icon;
            EXPECT_EQ(fields.iconIndex, 0);
        }
        else
        {
            EXPECT_EQ(fields.icon, L"");
        }
    }
    ::CoUninitialize();
    EXPECT_FALSE(CSysUtil::GetInstance().CreateShortcut(target.c_str(), (temp / L"no\\such\\folder.lnk").c_str(),
                                                        nullptr, nullptr));
    EXPECT_FALSE(CSysUtil::GetInstance().CreateShortcut(nullptr, (temp / L"x.lnk").c_str(), nullptr, nullptr));
}

TEST(CreateShortcut, BalancesComOnTheCallersThread)
{
    TempFolder temp;
    const std::wstring target = OwnPath();
    // A thread without COM: afterwards it can still enter the multithreaded
    // apartment, so the call left no single-threaded initialisation behind.
    HRESULT after = E_FAIL;
    BOOL saved = FALSE;
    std::thread([&] {
        saved = CSysUtil::GetInstance().CreateShortcut(target.c_str(), (temp / L"a.lnk").c_str(), nullptr, nullptr);
        after = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (SUCCEEDED(after)) ::CoUninitialize();
    }).join();
    EXPECT_TRUE(saved);
    EXPECT_EQ(after, S_OK);

    // A thread already in the multithreaded apartment keeps it.
    std::thread([&] {
        ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        saved = CSysUtil::GetInstance().CreateShortcut(target.c_str(), (temp / L"b.lnk").c_str(), nullptr,
                                                       L"--mta");
        after = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        ::CoUninitialize();
        EXPECT_EQ(ReadShortcut(temp / L"b.lnk").arguments, L"-starttype desktop --mta");
        ::CoUninitialize();
    }).join();
    EXPECT_TRUE(saved);
    EXPECT_EQ(after, S_FALSE);
}
