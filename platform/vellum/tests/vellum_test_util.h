// Running skins in Vellum.dll from a test: the engine created from the test
// program's folder on the calling thread (an STA), the VELLUM_* settings for one
// run, the transcript read back, and small skin packages written on the spot.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/tests/test_util.h"
#include "shells/shell_common/vellum_engine.h"
#include "testsupport/ScopedEnv.h"

namespace vellum_test
{

std::wstring Binaries();
// The stand-in's own skin, packed by the build, and its layout.
std::wstring BasicSkin();
inline constexpr wchar_t kBasicLayout[] = L"basic.xml";

// An environment variable for one scope.
using testsupport::ScopedEnv;

// The engine from the binaries' folder, asked for its interface.
HRESULT CreateEngine(CComPtr<shells::IVellumEngine>& engine);

struct Options
{
    std::wstring package = BasicSkin();
    std::wstring layout = kBasicLayout;
    // Non-empty: VELLUM_SCRIPT, a file with this text (UTF-8).
    std::wstring script;
    // Non-empty: slot 32.
    std::wstring baseFolder;
    // VELLUM_TIMEOUT_MS; the tests' default keeps a broken run from hanging.
    DWORD timeoutMs = 60000;
    // Called after slot 10 with the skin window (null when there is none).
    std::function<void(HWND)> beforeRun;
};

struct Outcome
{
    HRESULT initialise = E_FAIL;
    HRESULT open = E_FAIL;
    HRESULT run = E_FAIL;
    int result = 7;     // slot 28's int, preset to 7
    DWORD runMs = 0;    // how long slot 28 took
    std::vector<std::string> lines;

    std::string Last() const { return lines.empty() ? std::string() : lines.back(); }
    // Index of the first line equal to `line` (or starting with it when
    // `prefix`), lines.size() when there is none.
    size_t Find(const std::string& line, bool prefix = false) const;
    bool Has(const std::string& line) const { return Find(line) < lines.size(); }
    size_t Count(const std::string& prefix) const;
    std::string Text() const; // for failure messages
};

// One run: initialise, (base folder), open, run, release.
Outcome RunSkin(const Options& options);

// Replaces "$MAIN" and "$UNINSTALL" with the test hubs' class ids.
std::wstring WithHubIds(std::wstring script);

// The skin window of the calling thread (class "Vellum Skin Host"), or null.
HWND SkinWindowOfThisThread();

// A folder package below `parent` with the layout "skin.xml" and `files`
// (name, UTF-8 content; "/" makes folders). Returns its path.
std::wstring MakeFolderPackage(const std::wstring& parent, const std::string& layout,
                               const std::vector<std::pair<std::string, std::string>>& files);

// After a run: no test hub window, no skin window, and testhub.dll unloadable.
void ExpectCleanedUp();

std::string Utf8(const std::wstring& text);

} // namespace vellum_test
