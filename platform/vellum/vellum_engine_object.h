// The stand-in's engine object: the engine's interface slot by slot
// (shells/shell_common/vellum_engine.h), over one SkinRun.
#pragma once

#include <atlbase.h>
#include <atlcom.h>

#include <memory>

#include "common/shared_names.h"
#include "platform/vellum/skin_run.h"
#include "platform/vellum/transcript.h"
#include "shells/shell_common/vellum_engine.h"

namespace vellum
{

class ATL_NO_VTABLE CVellumEngine : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                                    public ATL::CComCoClass<CVellumEngine, &names::kVellumClassId>,
                                    public shells::IVellumEngine
{
public:
    DECLARE_NO_REGISTRY()
    DECLARE_NOT_AGGREGATABLE(CVellumEngine)

    BEGIN_COM_MAP(CVellumEngine)
        COM_INTERFACE_ENTRY_IID(names::kVellumInterfaceId, shells::IVellumEngine)
    END_COM_MAP()

    STDMETHOD(Slot3)() override { return E_NOTIMPL; }
    STDMETHOD(Slot4)() override { return E_NOTIMPL; }
    STDMETHOD(Slot5)() override { return E_NOTIMPL; }
    STDMETHOD(Slot6)() override { return E_NOTIMPL; }
    STDMETHOD(Initialize)() override;
    STDMETHOD(Slot8)() override { return E_NOTIMPL; }
    STDMETHOD(Slot9)() override { return E_NOTIMPL; }
    STDMETHOD(OpenSkinPackage)(const wchar_t* package, const wchar_t* layout) override;
    STDMETHOD(Slot11)() override { return E_NOTIMPL; }
    STDMETHOD(Slot12)() override { return E_NOTIMPL; }
    STDMETHOD(Slot13)() override { return E_NOTIMPL; }
    STDMETHOD(Slot14)() override { return E_NOTIMPL; }
    STDMETHOD(Slot15)() override { return E_NOTIMPL; }
    STDMETHOD(Slot16)() override { return E_NOTIMPL; }
    STDMETHOD(Slot17)() override { return E_NOTIMPL; }
    STDMETHOD(Slot18)() override { return E_NOTIMPL; }
    STDMETHOD(Slot19)() override { return E_NOTIMPL; }
    STDMETHOD(Slot20)() override { return E_NOTIMPL; }
    STDMETHOD(Slot21)() override { return E_NOTIMPL; }
    STDMETHOD(Slot22)() override { return E_NOTIMPL; }
    STDMETHOD(Slot23)() override { return E_NOTIMPL; }
    STDMETHOD(Slot24)() override { return E_NOTIMPL; }
    STDMETHOD(Slot25)() override { return E_NOTIMPL; }
    STDMETHOD(Slot26)() override { return E_NOTIMPL; }
    STDMETHOD(Slot27)() override { return E_NOTIMPL; }
    STDMETHOD(Run)(int* result) override;
    STDMETHOD(Slot29)() override { return E_NOTIMPL; }
    STDMETHOD(Slot30)() override { return E_NOTIMPL; }
    STDMETHOD(Slot31)() override { return E_NOTIMPL; }
    STDMETHOD(SetBaseFolder)(const wchar_t* folder) override;

private:
    // What an exception that reaches a slot leaves: an error record.
    template <class F>
    HRESULT Guarded(const wchar_t* where, F&& body) noexcept;

    Transcript m_transcript;
    std::unique_ptr<SkinRun> m_run;
    // The first initialise's answer; E_UNEXPECTED before it.
    HRESULT m_initialised = E_UNEXPECTED;
};

} // namespace vellum
