#include "platform/vellum/tests/vellum_test_util.h"

#include <atlbase.h>
#include <atlconv.h>
#include <atlstr.h>

#include <cwchar>
#include <memory>
#include <sstream>

#include "atl/testing/script_host.h"
#include "common/class_loader.h"
#include "common/hub/hub_window.h"
#include "common/hub/tests/testhub_fixture.h"
#include "common/shared_names.h"

namespace vellum_test
{

std::wstring Binaries()
{
    return testutil::ProgramFolder();
}

std::wstring BasicSkin()
{
    return Binaries() + L"vellum_skins\\basic.vlp";
}

HRESULT CreateEngine(CComPtr<shells::IVellumEngine>& engine)
{
    engine.Release();
    return common::CoCreateInstanceFromDll((Binaries() + names::kVellumDll).c_str(), names::kVellumClassId,
                                           names::kVellumInterfaceId, reinterpret_cast<void**>(&engine));
}

std::string Utf8(const std::wstring& text)
{
    return ATL::CW2A(text.c_str(), CP_UTF8).c_str();
}

size_t Outcome::Find(const std::string& line, bool prefix) const
{
    for (size_t i = 0; i < lines.size(); ++i)
        if (prefix ? lines[i].compare(0, line.size(), line) == 0 : lines[i] == line) return i;
    return lines.size();
}

size_t Outcome::Count(const std::string& prefix) const
{
    size_t n = 0;
    for (const std::string& l : lines)
        if (l.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
}

std::string Outcome::Text() const
{
    std::string text;
    for (const std::string& l : lines) text += "  " + l + "\n";
    return text;
}

Outcome RunSkin(const Options& options)
{
    Outcome outcome;
    testutil::TempFolder temp;
    const std::wstring log = temp / L"transcript.txt";
    ScopedEnv logSetting(L"VELLUM_LOG", log);
    ScopedEnv timeoutSetting(L"VELLUM_TIMEOUT_MS", options.timeoutMs ? std::to_wstring(options.timeoutMs) : L"");
    std::unique_ptr<ScopedEnv> scriptSetting;
    if (!options.script.empty())
    {
        testutil::WriteFile(temp / L"script.js", Utf8(options.script));
        scriptSetting = std::make_unique<ScopedEnv>(L"VELLUM_SCRIPT", temp / L"script.js");
    }
    {
        CComPtr<shells::IVellumEngine> engine;
        EXPECT_EQ(CreateEngine(engine), S_OK);
        if (!engine) return outcome;
        outcome.initialise = engine->Initialize();
        if (!options.baseFolder.empty()) engine->SetBaseFolder(options.baseFolder.c_str());
        outcome.open = engine->OpenSkinPackage(options.package.c_str(), options.layout.c_str());
        if (options.beforeRun) options.beforeRun(SkinWindowOfThisThread());
        const ULONGLONG start = ::GetTickCount64();
        outcome.run = engine->Run(&outcome.result);
        outcome.runMs = static_cast<DWORD>(::GetTickCount64() - start);
    }
    std::istringstream in(testutil::ReadFile(log));
    for (std::string line; std::getline(in, line);)
    {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        outcome.lines.push_back(line);
    }
    return outcome;
}

std::wstring WithHubIds(std::wstring script)
{
    const struct
    {
        const wchar_t* mark;
        std::wstring id;
    } marks[] = {{L"$MAIN", atl_testing::GuidText(CLSID_MainLikeHub)},
                 {L"$UNINSTALL", atl_testing::GuidText(CLSID_UninstallLikeHub)}};
    for (const auto& m : marks)
        for (size_t at; (at = script.find(m.mark)) != std::wstring::npos;)
            script.replace(at, wcslen(m.mark), m.id);
    return script;
}

namespace
{
BOOL CALLBACK TakeSkinWindow(HWND hwnd, LPARAM param)
{
    wchar_t name[64] = {};
    ::GetClassNameW(hwnd, name, 64);
    if (wcscmp(name, names::kVellumWindowClass) != 0) return TRUE;
    *reinterpret_cast<HWND*>(param) = hwnd;
    return FALSE;
}
} // namespace

HWND SkinWindowOfThisThread()
{
    HWND found = nullptr;
    ::EnumThreadWindows(::GetCurrentThreadId(), TakeSkinWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

std::wstring MakeFolderPackage(const std::wstring& parent, const std::string& layout,
                               const std::vector<std::pair<std::string, std::string>>& files)
{
    const std::wstring package = parent + L"skin.vlp";
    ::CreateDirectoryW(package.c_str(), nullptr);
    testutil::WriteFile(package + L"\\skin.xml", layout);
    for (const auto& [name, content] : files)
    {
        std::wstring path = package + L"\\" + std::wstring(ATL::CA2W(name.c_str(), CP_UTF8).c_str());
        for (size_t at = package.size() + 1; (at = path.find_first_of(L"/\\", at)) != std::wstring::npos; ++at)
        {
            path[at] = L'\\';
            ::CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
        }
        testutil::WriteFile(path, content);
    }
    return package;
}

void ExpectCleanedUp()
{
    EXPECT_EQ(hub::FindHubWindow(testhub::kMainLike.title), nullptr);
    EXPECT_EQ(hub::FindHubWindow(testhub::kUninstallLike.title), nullptr);
    EXPECT_EQ(SkinWindowOfThisThread(), nullptr);
    HMODULE testhubModule = ::GetModuleHandleW(testhub::TestHubPath().c_str());
    if (!testhubModule) return; // never loaded
    typedef HRESULT(STDAPICALLTYPE * CanUnload)();
    auto canUnload =
        reinterpret_cast<CanUnload>(reinterpret_cast<void*>(::GetProcAddress(testhubModule, "DllCanUnloadNow")));
    ASSERT_NE(canUnload, nullptr);
    EXPECT_EQ(canUnload(), S_OK);
}

} // namespace vellum_test
