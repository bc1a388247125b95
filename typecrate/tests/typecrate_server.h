// typecrate.dll as hubs use it: loaded by path, objects from its class factory.
#pragma once

#include <atlbase.h>

#include <string>

#include "common/class_loader.h"
#include "typecrate.h"

namespace typecrate_testing
{

class TypecrateServer
{
public:
    explicit TypecrateServer(const std::wstring& path) : m_module(::LoadLibraryW(path.c_str())) {}
    ~TypecrateServer()
    {
        if (m_module) ::FreeLibrary(m_module);
    }
    TypecrateServer(const TypecrateServer&) = delete;
    TypecrateServer& operator=(const TypecrateServer&) = delete;

    HMODULE module() const noexcept { return m_module; }

    HRESULT Factory(IClassFactory** factory) const
    {
        auto get = reinterpret_cast<HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**)>(
            ::GetProcAddress(m_module, "DllGetClassObject"));
        if (!get) return E_UNEXPECTED;
        return get(CLSID_Typecrate, IID_IClassFactory, reinterpret_cast<void**>(factory));
    }

    // A new object (main face); null when it cannot be made.
    CComPtr<ITypecrate3> Create() const
    {
        CComPtr<ITypecrate3> object;
        common::CreateInstanceFromModule(m_module, CLSID_Typecrate, IID_ITypecrate3, reinterpret_cast<void**>(&object));
        return object;
    }

    HRESULT CanUnloadNow() const
    {
        auto can = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(::GetProcAddress(m_module, "DllCanUnloadNow"));
        return can ? can() : E_UNEXPECTED;
    }

private:
    HMODULE m_module;
};

} // namespace typecrate_testing
