#include "platform/vellum/vellum_engine_object.h"

#include "common/com_result.h"
#include "common/logging.h"
#include "platform/vellum/settings.h"

namespace vellum
{

template <class F>
HRESULT CVellumEngine::Guarded(const wchar_t* where, F&& body) noexcept
{
    return common::GuardedCall(
        where, [this](const std::wstring& line) { m_transcript.Write(L"error 0:0 " + HexCode(E_FAIL) + L" " + line); },
        std::forward<F>(body));
}

STDMETHODIMP CVellumEngine::Initialize()
{
    return Guarded(L"Initialize", [this] {
        if (m_initialised != E_UNEXPECTED) return SUCCEEDED(m_initialised) ? S_OK : m_initialised;
        // What the library code inside (zip reading) logs goes where the hubs' lines go.
        static const bool logging = common::ConfigureLogging(L"log4cplus_Maindesk.cfg");
        (void)logging;
        const VellumSettings settings = VellumSettings::FromEnvironment();
        m_transcript.Open(settings.log);
        auto run = std::make_unique<SkinRun>(m_transcript, settings);
        m_initialised = run->Prepare();
        if (SUCCEEDED(m_initialised)) m_run = std::move(run);
        return m_initialised;
    });
}

STDMETHODIMP CVellumEngine::SetBaseFolder(const wchar_t* folder)
{
    return Guarded(L"SetBaseFolder", [&] {
        if (!m_run) return E_UNEXPECTED;
        if (!folder || !*folder) return E_INVALIDARG;
        m_run->SetBaseFolder(folder);
        return S_OK;
    });
}

STDMETHODIMP CVellumEngine::OpenSkinPackage(const wchar_t* package, const wchar_t* layout)
{
    return Guarded(L"OpenSkinPackage", [&] {
        if (!m_run) return E_UNEXPECTED;
        return m_run->Open(package ? package : L"", layout ? layout : L"");
    });
}

STDMETHODIMP CVellumEngine::Run(int* result)
{
    return Guarded(L"Run", [&] {
        if (!m_run) return E_UNEXPECTED;
        if (result) *result = 0;
        return m_run->Run();
    });
}

} // namespace vellum
