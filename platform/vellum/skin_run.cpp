#include "platform/vellum/skin_run.h"

#include <algorithm>
#include <climits>

#include "platform/vellum/host_object.h"
#include "platform/vellum/script_site.h"

namespace vellum
{
namespace
{
// Windows Script's "JScript 5.8" behaviour, which brings JSON.
constexpr long kScriptVersion = SCRIPTLANGUAGEVERSION_5_8;

// EXCEPINFO's strings are the receiver's to free.
struct ExcepInfo : EXCEPINFO
{
    ExcepInfo() : EXCEPINFO() {}
    ~ExcepInfo()
    {
        ::SysFreeString(bstrSource);
        ::SysFreeString(bstrDescription);
        ::SysFreeString(bstrHelpFile);
    }
    ExcepInfo(const ExcepInfo&) = delete;
    ExcepInfo& operator=(const ExcepInfo&) = delete;

    void Fill()
    {
        if (pfnDeferredFillIn) pfnDeferredFillIn(this);
        pfnDeferredFillIn = nullptr;
    }
    HRESULT Code(HRESULT fallback) const { return scode ? scode : (wCode ? MAKE_HRESULT(1, FACILITY_DISPATCH, wCode) : fallback); }
    std::wstring Description(const wchar_t* fallback) const
    {
        return bstrDescription ? std::wstring(bstrDescription, ::SysStringLen(bstrDescription)) : fallback;
    }
};
} // namespace

SkinRun::SkinRun(Transcript& transcript, const VellumSettings& settings)
    : m_transcript(transcript),
      m_settings(settings),
      m_window(SkinWindow::Listener{
          [this](UINT message, WPARAM wParam, LPARAM lParam) {
              wchar_t text[80];
              swprintf(text, 80, L"window 0x%X 0x%llX 0x%llX", message, static_cast<unsigned long long>(wParam),
                       static_cast<unsigned long long>(static_cast<ULONG_PTR>(lParam)));
              Record(text);
          },
          [this] { End(RunEnd::Window); }}),
      m_objects(*this)
{
}

SkinRun::~SkinRun()
{
    // Released without a run: nothing of the script may outlive the engine.
    if (m_script) m_script->Close();
    if (m_host) m_host->Detach();
    if (m_site) m_site->Detach();
    m_objects.ReleaseAll();
    m_window.Close();
}

HRESULT SkinRun::Prepare()
{
    CLSID clsid = {};
    HRESULT hr = ::CLSIDFromProgID(m_settings.engine.c_str(), &clsid);
    if (SUCCEEDED(hr))
        hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript,
                                reinterpret_cast<void**>(&m_script));
    if (SUCCEEDED(hr)) hr = m_script.QueryInterface(&m_parse);
    if (SUCCEEDED(hr))
    {
        // Set before InitNew: the engine takes its version from it then.
        CComQIPtr<IActiveScriptProperty> property(m_script.p);
        CComVariant version(kScriptVersion);
        hr = property ? property->SetProperty(SCRIPTPROP_INVOKEVERSIONING, nullptr, &version) : E_NOINTERFACE;
    }
    if (SUCCEEDED(hr)) hr = m_parse->InitNew();
    if (SUCCEEDED(hr))
    {
        m_host.Attach(new HostObject(this));
        m_site.Attach(new ScriptSite(this, m_host));
        hr = m_script->SetScriptSite(m_site);
    }
    if (SUCCEEDED(hr)) hr = m_script->AddNamedItem(L"host", SCRIPTITEM_ISVISIBLE);
    if (FAILED(hr))
    {
        if (m_script) m_script->Close();
        m_parse.Release();
        m_script.Release();
        m_transcript.Write(L"error 0:0 " + HexCode(hr) + L" the script engine \"" + m_settings.engine +
                           L"\" cannot be started");
    }
    return hr;
}

HRESULT SkinRun::Open(const std::wstring& package, const std::wstring& layout)
{
    m_transcript.Write(L"open " + package + L" " + layout);
    if (m_opened || m_ran) return E_UNEXPECTED;
    std::wstring error;
    HRESULT hr = ReadSkinPackage(package, layout, m_settings.script, m_content, error);
    if (SUCCEEDED(hr) && !m_window.Open(m_content.title.c_str()))
    {
        hr = HRESULT_FROM_WIN32(::GetLastError());
        if (SUCCEEDED(hr)) hr = E_FAIL;
        error = L"the skin window cannot be created";
    }
    if (FAILED(hr))
    {
        m_transcript.Write(L"error 0:0 " + HexCode(hr) + L" " + error);
        return hr;
    }
    m_opened = true;
    return S_OK;
}

void SkinRun::End(RunEnd end, int code, std::wstring text)
{
    if (Ended()) return;
    m_end = end;
    m_quitCode = code;
    m_failText = std::move(text);
}

void SkinRun::Record(std::wstring_view line)
{
    if (!Ended()) m_transcript.Write(line);
}

void SkinRun::ReportError(ULONG line, ULONG column, HRESULT code, const std::wstring& description)
{
    if (Ended()) return;
    Record(L"error " + std::to_wstring(line) + L":" + std::to_wstring(column) + L" " + HexCode(code) + L" " +
           description);
    End(RunEnd::Error);
}

void SkinRun::OnScriptError(IActiveScriptError* error)
{
    if (Ended()) return;
    ExcepInfo excep;
    error->GetExceptionInfo(&excep);
    excep.Fill();
    DWORD context = 0;
    ULONG line = 0;
    LONG column = 0;
    // Zero-based; the record counts from 1.
    const bool placed = SUCCEEDED(error->GetSourcePosition(&context, &line, &column));
    ReportError(placed ? line + 1 : 0, placed && column >= 0 ? static_cast<ULONG>(column) + 1 : 0,
                excep.Code(E_FAIL), excep.Description(L"script error"));
}

void SkinRun::CallHandler(IDispatch* handler, VARIANT* args, UINT count)
{
    DISPPARAMS params = {args, nullptr, count, 0};
    CComVariant result;
    ExcepInfo excep;
    UINT argErr = 0;
    const HRESULT hr =
        handler->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, &excep, &argErr);
    if (SUCCEEDED(hr) || Ended()) return;
    excep.Fill();
    ReportError(0, 0, hr == DISP_E_EXCEPTION ? excep.Code(hr) : hr, excep.Description(L"the event handler failed"));
}

bool SkinRun::Pump(DWORD ms, const std::function<bool()>& done)
{
    const ULONGLONG until = ms == INFINITE ? ULLONG_MAX : ::GetTickCount64() + ms;
    for (;;)
    {
        if (Ended()) return false;
        if (done && done()) return true;
        const ULONGLONG now = ::GetTickCount64();
        if (m_deadline && now >= m_deadline)
        {
            End(RunEnd::Timeout);
            return false;
        }
        if (now >= until) return false;
        ULONGLONG wait = until - now;
        if (m_deadline) wait = std::min(wait, m_deadline - now);
        ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(std::min<ULONGLONG>(wait, INFINITE - 1)),
                                      QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        MSG msg;
        while (!Ended() && ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            if (msg.message == WM_QUIT)
            {
                End(RunEnd::WmQuit);
                return false;
            }
            if (!m_objects.PreTranslate(msg))
            {
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
            if (done && done()) return true;
            const ULONGLONG later = ::GetTickCount64();
            if (later >= until || (m_deadline && later >= m_deadline)) break;
        }
    }
}

HRESULT SkinRun::Run()
{
    if (m_ran) return E_UNEXPECTED;
    m_ran = true;
    if (m_settings.timeoutMs) m_deadline = ::GetTickCount64() + m_settings.timeoutMs;

    if (!m_opened)
        End(RunEnd::Error);
    // Every script is added first, so a syntax error stops the run before any
    // code ran; the global code then runs, in the layout's order, once the
    // engine is connected.
    for (size_t i = 0; i < m_content.scripts.size() && !Ended(); ++i)
    {
        const SkinScript& script = m_content.scripts[i];
        ExcepInfo excep;
        const HRESULT hr = m_parse->ParseScriptText(script.text.c_str(), nullptr, nullptr, nullptr, i, 0,
                                                    SCRIPTTEXT_ISVISIBLE, nullptr, &excep);
        if (FAILED(hr))
        {
            excep.Fill();
            ReportError(0, 0, excep.Code(hr), excep.Description((L"the script " + script.name + L" was refused").c_str()));
        }
    }
    if (!Ended())
    {
        const HRESULT hr = m_script->SetScriptState(SCRIPTSTATE_CONNECTED);
        if (FAILED(hr)) ReportError(0, 0, hr, L"the script engine did not start");
    }
    while (!Ended()) Pump(INFINITE, nullptr);

    Finish();
    if (m_end == RunEnd::Quit && m_quitCode == 0) return S_OK;
    if (m_end == RunEnd::Timeout) return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    return E_FAIL;
}

void SkinRun::Finish()
{
    // The engine drops the script's references (to `host` and the objects).
    if (m_script) m_script->Close();
    m_parse.Release();
    m_script.Release();
    if (m_host) m_host->Detach();
    if (m_site) m_site->Detach();
    m_objects.ReleaseAll();
    m_window.Close();
    m_transcript.Write(EndRecord());
}

std::wstring SkinRun::EndRecord() const
{
    switch (m_end)
    {
    case RunEnd::Quit: return L"end quit " + std::to_wstring(m_quitCode);
    case RunEnd::Fail: return L"end fail " + m_failText;
    case RunEnd::Window: return L"end window";
    case RunEnd::WmQuit: return L"end wm_quit";
    case RunEnd::Timeout: return L"end timeout";
    case RunEnd::Error:
    case RunEnd::None: break;
    }
    return L"end error";
}

} // namespace vellum
