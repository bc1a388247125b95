// A fake Windows Firewall for the engine's tests, behind its factory: manager,
// policy, profile and the authorised applications, with the program in one of
// three states and an Add that can fail. It records what was added.
#pragma once

#include "guestdesk/firewall.h"

#include <atlbase.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace guestdesk_test
{

struct FirewallState
{
    enum class Program
    {
        Enabled,  // listed and enabled
        Disabled, // listed, not enabled
        Missing,  // not listed
    };
    Program program = Program::Missing;
    HRESULT addResult = S_OK;

    struct Added
    {
        std::wstring image;
        std::wstring name;
    };
    std::mutex lock;
    std::vector<std::wstring> lookedUp; // Item's image names
    std::vector<Added> added;
};

// IUnknown with a real count, and an IDispatch that knows no names.
template <class Itf>
class FakeObject : public Itf
{
public:
    explicit FakeObject(std::shared_ptr<FirewallState> state) : m_state(std::move(state)) {}
    virtual ~FakeObject() = default;

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (InlineIsEqualGUID(riid, __uuidof(Itf)) || InlineIsEqualGUID(riid, IID_IDispatch) ||
            InlineIsEqualGUID(riid, IID_IUnknown))
        {
            *ppv = static_cast<Itf*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(::InterlockedIncrement(&m_refs)); }
    STDMETHOD_(ULONG, Release)() override
    {
        const LONG left = ::InterlockedDecrement(&m_refs);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }
    STDMETHOD(GetTypeInfoCount)(UINT*) override { return E_NOTIMPL; }
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }

    // A new object with one reference, handed out through `out`.
    template <class T>
    static HRESULT Give(T* object, typename T::Interface** out)
    {
        *out = object;
        object->AddRef();
        return S_OK;
    }

protected:
    std::shared_ptr<FirewallState> m_state;

private:
    LONG m_refs = 0;
};

class FakeApplication final : public FakeObject<INetFwAuthorizedApplication>
{
public:
    typedef INetFwAuthorizedApplication Interface;
    FakeApplication(std::shared_ptr<FirewallState> state, bool enabled) : FakeObject(std::move(state)), m_enabled(enabled)
    {
    }
    STDMETHOD(get_Name)(BSTR* name) override { return m_name.CopyTo(name); }
    STDMETHOD(put_Name)(BSTR name) override
    {
        m_name = name;
        return S_OK;
    }
    STDMETHOD(get_ProcessImageFileName)(BSTR* image) override { return m_image.CopyTo(image); }
    STDMETHOD(put_ProcessImageFileName)(BSTR image) override
    {
        m_image = image;
        return S_OK;
    }
    STDMETHOD(get_IpVersion)(NET_FW_IP_VERSION*) override { return E_NOTIMPL; }
    STDMETHOD(put_IpVersion)(NET_FW_IP_VERSION) override { return E_NOTIMPL; }
    STDMETHOD(get_Scope)(NET_FW_SCOPE*) override { return E_NOTIMPL; }
    STDMETHOD(put_Scope)(NET_FW_SCOPE) override { return E_NOTIMPL; }
    STDMETHOD(get_RemoteAddresses)(BSTR*) override { return E_NOTIMPL; }
    STDMETHOD(put_RemoteAddresses)(BSTR) override { return E_NOTIMPL; }
    STDMETHOD(get_Enabled)(VARIANT_BOOL* enabled) override
    {
        *enabled = m_enabled ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    STDMETHOD(put_Enabled)(VARIANT_BOOL enabled) override
    {
        m_enabled = enabled != VARIANT_FALSE;
        return S_OK;
    }

    CComBSTR m_name, m_image;
    bool m_enabled;
};

class FakeApplications final : public FakeObject<INetFwAuthorizedApplications>
{
public:
    typedef INetFwAuthorizedApplications Interface;
    using FakeObject::FakeObject;
    STDMETHOD(get_Count)(LONG* count) override
    {
        *count = m_state->program == FirewallState::Program::Missing ? 0 : 1;
        return S_OK;
    }
    STDMETHOD(Add)(INetFwAuthorizedApplication* app) override
    {
        std::lock_guard<std::mutex> lock(m_state->lock);
        if (FAILED(m_state->addResult)) return m_state->addResult;
        CComBSTR image, name;
        app->get_ProcessImageFileName(&image);
        app->get_Name(&name);
        m_state->added.push_back({image ? std::wstring(image) : L"", name ? std::wstring(name) : L""});
        return S_OK;
    }
    STDMETHOD(Remove)(BSTR) override { return E_NOTIMPL; }
    STDMETHOD(Item)(BSTR image, INetFwAuthorizedApplication** app) override
    {
        *app = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_state->lock);
            m_state->lookedUp.push_back(image ? std::wstring(image) : L"");
        }
        if (m_state->program == FirewallState::Program::Missing) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        return Give(new FakeApplication(m_state, m_state->program == FirewallState::Program::Enabled), app);
    }
    STDMETHOD(get__NewEnum)(IUnknown**) override { return E_NOTIMPL; }
};

class FakeProfile final : public FakeObject<INetFwProfile>
{
public:
    typedef INetFwProfile Interface;
    using FakeObject::FakeObject;
    STDMETHOD(get_Type)(NET_FW_PROFILE_TYPE*) override { return E_NOTIMPL; }
    STDMETHOD(get_FirewallEnabled)(VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHOD(put_FirewallEnabled)(VARIANT_BOOL) override { return E_NOTIMPL; }
    STDMETHOD(get_ExceptionsNotAllowed)(VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHOD(put_ExceptionsNotAllowed)(VARIANT_BOOL) override { return E_NOTIMPL; }
    STDMETHOD(get_NotificationsDisabled)(VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHOD(put_NotificationsDisabled)(VARIANT_BOOL) override { return E_NOTIMPL; }
    STDMETHOD(get_UnicastResponsesToMulticastBroadcastDisabled)(VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHOD(put_UnicastResponsesToMulticastBroadcastDisabled)(VARIANT_BOOL) override { return E_NOTIMPL; }
    STDMETHOD(get_RemoteAdminSettings)(INetFwRemoteAdminSettings**) override { return E_NOTIMPL; }
    STDMETHOD(get_IcmpSettings)(INetFwIcmpSettings**) override { return E_NOTIMPL; }
    STDMETHOD(get_GloballyOpenPorts)(INetFwOpenPorts**) override { return E_NOTIMPL; }
    STDMETHOD(get_Services)(INetFwServices**) override { return E_NOTIMPL; }
    STDMETHOD(get_AuthorizedApplications)(INetFwAuthorizedApplications** apps) override
    {
        return Give(new FakeApplications(m_state), apps);
    }
};

class FakePolicy final : public FakeObject<INetFwPolicy>
{
public:
    typedef INetFwPolicy Interface;
    using FakeObject::FakeObject;
    STDMETHOD(get_CurrentProfile)(INetFwProfile** profile) override { return Give(new FakeProfile(m_state), profile); }
    STDMETHOD(GetProfileByType)(NET_FW_PROFILE_TYPE, INetFwProfile**) override { return E_NOTIMPL; }
};

class FakeManager final : public FakeObject<INetFwMgr>
{
public:
    typedef INetFwMgr Interface;
    using FakeObject::FakeObject;
    STDMETHOD(get_LocalPolicy)(INetFwPolicy** policy) override { return Give(new FakePolicy(m_state), policy); }
    STDMETHOD(get_CurrentProfileType)(NET_FW_PROFILE_TYPE*) override { return E_NOTIMPL; }
    STDMETHOD(RestoreDefaults)() override { return E_NOTIMPL; }
    STDMETHOD(IsPortAllowed)(BSTR, NET_FW_IP_VERSION, LONG, BSTR, NET_FW_IP_PROTOCOL, VARIANT*, VARIANT*) override
    {
        return E_NOTIMPL;
    }
    STDMETHOD(IsIcmpTypeAllowed)(NET_FW_IP_VERSION, BSTR, BYTE, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
};

// The factory over `state`.
inline guestdesk::firewall::FirewallFactory FakeFirewall(std::shared_ptr<FirewallState> state)
{
    guestdesk::firewall::FirewallFactory factory;
    factory.makeManager = [state](INetFwMgr** manager) {
        return FakeObject<INetFwMgr>::Give(new FakeManager(state), manager);
    };
    factory.makeApplication = [state](INetFwAuthorizedApplication** application) {
        return FakeObject<INetFwMgr>::Give(new FakeApplication(state, false), application);
    };
    return factory;
}

} // namespace guestdesk_test
