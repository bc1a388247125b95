#include "guestdesk/firewall.h"

#include "common/logging.h"

#include <atlbase.h>
#include <atlconv.h>

#include <cstdarg>
#include <cstdio>

namespace guestdesk::firewall
{

namespace
{

// The firewall's classes; MinGW's import libraries do not carry their ids.
constexpr CLSID kNetFwMgr = {0x304CE942, 0x6E39, 0x40D8, {0x94, 0x3A, 0xB9, 0x13, 0xC4, 0x0C, 0x9C, 0xD4}};
constexpr CLSID kNetFwAuthorizedApplication = {
    0xEC9846B3, 0x2762, 0x4A6B, {0xA2, 0x14, 0x6A, 0xCB, 0x60, 0x34, 0x62, 0xD2}};

log4cplus::Logger& Log()
{
    static log4cplus::Logger logger = common::GetClassLogger(L"CGenyVm");
    return logger;
}

// One line to the console, and the same text to the log.
void Say(const char* format, ...)
{
    char line[1024] = {};
    va_list args;
    va_start(args, format);
    ::vsnprintf(line, sizeof(line) - 1, format, args);
    va_end(args);
    std::fputs(line, stdout);
    std::fflush(stdout);
    std::wstring text(ATL::CA2W(line, CP_ACP));
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
    LOG4CPLUS_INFO(Log(), common::LogSafe(text));
}

HRESULT Failed(const char* call, HRESULT hr)
{
    Say("%s failed: 0x%08lx\n", call, static_cast<unsigned long>(hr));
    return hr;
}

} // namespace

FirewallFactory FirewallFactory::System()
{
    FirewallFactory factory;
    factory.makeManager = [](INetFwMgr** manager) {
        return ::CoCreateInstance(kNetFwMgr, nullptr, CLSCTX_INPROC_SERVER, __uuidof(INetFwMgr),
                                  reinterpret_cast<void**>(manager));
    };
    factory.makeApplication = [](INetFwAuthorizedApplication** application) {
        return ::CoCreateInstance(kNetFwAuthorizedApplication, nullptr, CLSCTX_INPROC_SERVER,
                                  __uuidof(INetFwAuthorizedApplication), reinterpret_cast<void**>(application));
    };
    return factory;
}

HRESULT WindowsFirewallInitialize(const FirewallFactory& factory, INetFwProfile** profile)
{
    if (!profile) return E_POINTER;
    *profile = nullptr;
    CComPtr<INetFwMgr> manager;
    HRESULT hr = factory.makeManager ? factory.makeManager(&manager) : E_NOTIMPL;
    if (SUCCEEDED(hr) && !manager) hr = E_POINTER;
    if (FAILED(hr)) return Failed("CoCreateInstance", hr);
    CComPtr<INetFwPolicy> policy;
    hr = manager->get_LocalPolicy(&policy);
    if (SUCCEEDED(hr) && !policy) hr = E_POINTER;
    if (FAILED(hr)) return Failed("get_LocalPolicy", hr);
    hr = policy->get_CurrentProfile(profile);
    if (SUCCEEDED(hr) && !*profile) hr = E_POINTER;
    if (FAILED(hr)) return Failed("get_CurrentProfile", hr);
    return S_OK;
}

HRESULT WindowsFirewallAppIsEnabled(INetFwProfile* profile, const wchar_t* path, bool* enabled)
{
    if (!profile || !path || !enabled) return E_POINTER;
    *enabled = false;
    CComPtr<INetFwAuthorizedApplications> applications;
    HRESULT hr = profile->get_AuthorizedApplications(&applications);
    if (SUCCEEDED(hr) && !applications) hr = E_POINTER;
    if (FAILED(hr)) return Failed("get_AuthorizedApplications", hr);
    CComBSTR image(path);
    if (!image) return Failed("SysAllocString", E_OUTOFMEMORY);
    CComPtr<INetFwAuthorizedApplication> application;
    // Not listed is an answer, not a failure.
    if (SUCCEEDED(applications->Item(image, &application)) && application)
    {
        VARIANT_BOOL on = VARIANT_FALSE;
        hr = application->get_Enabled(&on);
        if (FAILED(hr)) return Failed("get_Enabled", hr);
        *enabled = on != VARIANT_FALSE;
    }
    Say(*enabled ? "Authorized application %ls is enabled in the firewall.\n"
                 : "Authorized application %ls is disabled in the firewall.\n",
        path);
    return S_OK;
}

HRESULT WindowsFirewallAddApp(const FirewallFactory& factory, INetFwProfile* profile, const wchar_t* path,
                              const wchar_t* name)
{
    if (!profile || !path || !name) return E_POINTER;
    bool enabled = false;
    HRESULT hr = WindowsFirewallAppIsEnabled(profile, path, &enabled);
    if (FAILED(hr)) return Failed("WindowsFirewallAppIsEnabled", hr);
    if (enabled) return S_OK;

    CComPtr<INetFwAuthorizedApplications> applications;
    hr = profile->get_AuthorizedApplications(&applications);
    if (SUCCEEDED(hr) && !applications) hr = E_POINTER;
    if (FAILED(hr)) return Failed("get_AuthorizedApplications", hr);
    CComPtr<INetFwAuthorizedApplication> application;
    hr = factory.makeApplication ? factory.makeApplication(&application) : E_NOTIMPL;
    if (SUCCEEDED(hr) && !application) hr = E_POINTER;
    if (FAILED(hr)) return Failed("CoCreateInstance", hr);
    CComBSTR image(path);
    if (!image) return Failed("SysAllocString", E_OUTOFMEMORY);
    hr = application->put_ProcessImageFileName(image);
    if (FAILED(hr)) return Failed("put_ProcessImageFileName", hr);
    CComBSTR shown(name);
    if (shown.Length() == 0) return Failed("SysAllocString", E_OUTOFMEMORY);
    hr = application->put_Name(shown);
    if (FAILED(hr)) return Failed("put_Name", hr);
    hr = applications->Add(application);
    if (FAILED(hr)) return Failed("Add", hr);
    Say("Authorized application %ls is now enabled in the firewall.\n", path);
    return S_OK;
}

HRESULT AuthorizeApplication(const FirewallFactory& factory, const wchar_t* path, const wchar_t* name)
{
    CComPtr<INetFwProfile> profile;
    HRESULT hr = WindowsFirewallInitialize(factory, &profile);
    if (FAILED(hr)) return Failed("WindowsFirewallInitialize", hr);
    hr = WindowsFirewallAddApp(factory, profile, path, name);
    if (FAILED(hr)) return Failed("WindowsFirewallAddApp", hr);
    return S_OK;
}

} // namespace guestdesk::firewall
