// One skin's run in the stand-in: the script engine (JScript through the
// Windows Script interfaces), the skin window, the objects the scripts create,
// the message loop and the transcript records. Everything runs on the thread
// that called Run (the shell's main thread, an STA).
#pragma once

#include <activscp.h>
#include <atlbase.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/vellum/hosted_objects.h"
#include "platform/vellum/settings.h"
#include "platform/vellum/skin_package.h"
#include "platform/vellum/skin_window.h"
#include "platform/vellum/transcript.h"

namespace vellum
{

class HostObject;
class ScriptSite;

// How a run ended; the first cause wins.
enum class RunEnd
{
    None,
    Quit,    // host.quit(code)
    Fail,    // host.fail(text)
    Error,   // a script error, a refused package, a failed start
    Window,  // the skin window was destroyed
    WmQuit,  // WM_QUIT on the thread
    Timeout, // VELLUM_TIMEOUT_MS passed
};

class SkinRun
{
public:
    SkinRun(Transcript& transcript, const VellumSettings& settings);
    ~SkinRun();
    SkinRun(const SkinRun&) = delete;
    SkinRun& operator=(const SkinRun&) = delete;

    // Initialise: the script engine with versioning 2, its site and `host`.
    HRESULT Prepare();
    void SetBaseFolder(std::wstring folder) { m_baseFolder = std::move(folder); }
    // Open skin package: reads it and creates the skin window.
    HRESULT Open(const std::wstring& package, const std::wstring& layout);
    // Run: adds every script, starts the engine, pumps until the run ends,
    // cleans up and writes the end record. S_OK only after host.quit(0).
    HRESULT Run();

    // For `host`, the sinks, the site and the window.
    bool Ended() const { return m_end != RunEnd::None; }
    void End(RunEnd end, int code = 0, std::wstring text = std::wstring());
    // A transcript record while the run goes on (none once it has ended).
    void Record(std::wstring_view line);
    // An `error` record (line and column 0 when unknown), then the end.
    void ReportError(ULONG line, ULONG column, HRESULT code, const std::wstring& description);
    void OnScriptError(IActiveScriptError* error);
    // Calls a script function with `count` arguments (last first); a failure
    // that the engine did not report itself is reported here.
    void CallHandler(IDispatch* handler, VARIANT* args, UINT count);
    // Pumps the thread's messages, PreTranslateMessage first, for `ms`
    // (INFINITE: until the end) or until `done` answers true; true when it did.
    // The watchdog and WM_QUIT end the run here.
    bool Pump(DWORD ms, const std::function<bool()>& done);

    HostedObjects& Objects() { return m_objects; }
    HWND Window() const { return m_window.m_hWnd; }
    // Where host.create looks: the base folder, else the package's folder.
    const std::wstring& LibraryRoot() const { return m_baseFolder.empty() ? m_content.folder : m_baseFolder; }

private:
    void Finish();
    std::wstring EndRecord() const;

    Transcript& m_transcript;
    VellumSettings m_settings;
    CComPtr<IActiveScript> m_script;
    CComPtr<IActiveScriptParse> m_parse;
    CComPtr<ScriptSite> m_site;
    CComPtr<HostObject> m_host;
    SkinWindow m_window;
    HostedObjects m_objects;
    SkinContent m_content;
    std::wstring m_baseFolder;
    bool m_opened = false;
    bool m_ran = false;
    ULONGLONG m_deadline = 0; // the watchdog's tick, 0 for none
    RunEnd m_end = RunEnd::None;
    int m_quitCode = 0;
    std::wstring m_failText;
};

} // namespace vellum
