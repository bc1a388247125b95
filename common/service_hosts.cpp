#include "common/service_hosts.h"

#include "common/service_hosts_config.h"
#include "common/seam.h"

namespace
{
common::ValueSeam<common::ServiceEndpoint>& EndpointSeam(common::ServiceHost which)
{
    static common::ValueSeam<common::ServiceEndpoint> seams[static_cast<int>(common::ServiceHost::ApkCheck) + 1];
    return seams[static_cast<int>(which)];
}

common::ValueSeam<std::string>& DigestTableSeam()
{
    static common::ValueSeam<std::string> seam;
    return seam;
}

const wchar_t* BuiltInHost(common::ServiceHost which)
{
    switch (which)
    {
    case common::ServiceHost::Update:
        return DESKSHELL_UPDATE_HOST;
    case common::ServiceHost::Runtime:
        return DESKSHELL_RUNTIME_HOST;
    case common::ServiceHost::Bundle:
        return DESKSHELL_BUNDLE_HOST;
    case common::ServiceHost::GameInfo:
        return DESKSHELL_GAMEINFO_HOST;
    case common::ServiceHost::Static:
        return DESKSHELL_STATIC_HOST;
    case common::ServiceHost::ApkCheck:
        return DESKSHELL_APKCHECK_HOST;
    }
    return L"";
}
} // namespace

namespace common
{

ServiceEndpoint GetServiceEndpoint(ServiceHost which)
{
    if (std::optional<ServiceEndpoint> replacement = EndpointSeam(which).Get()) return *replacement;
    ServiceEndpoint endpoint;
    endpoint.host = BuiltInHost(which);
    return endpoint;
}

std::optional<ServiceEndpoint> SetServiceEndpointForTest(ServiceHost which, std::optional<ServiceEndpoint> endpoint)
{
    return EndpointSeam(which).Set(std::move(endpoint));
}

ATL::CStringW ServiceUrl(ServiceHost which, const wchar_t* path)
{
    const ServiceEndpoint endpoint = GetServiceEndpoint(which);
    ATL::CStringW url = L"http://" + endpoint.host;
    if (endpoint.port != INTERNET_DEFAULT_HTTP_PORT) url.AppendFormat(L":%u", static_cast<unsigned>(endpoint.port));
    return url + path;
}

std::optional<ServiceEndpoint> ParseServiceEndpoint(std::wstring_view text)
{
    const size_t colon = text.rfind(L':');
    const std::wstring_view host = text.substr(0, colon);
    if (host.empty() || host.find_first_of(L"/\\ ") != std::wstring_view::npos) return std::nullopt;
    ServiceEndpoint endpoint;
    endpoint.host = ATL::CStringW(host.data(), static_cast<int>(host.size()));
    if (colon == std::wstring_view::npos) return endpoint;
    const std::wstring_view digits = text.substr(colon + 1);
    if (digits.empty()) return std::nullopt;
    unsigned long port = 0;
    for (wchar_t c : digits)
    {
        if (c < L'0' || c > L'9') return std::nullopt;
        port = port * 10 + static_cast<unsigned long>(c - L'0');
        if (port > 0xFFFF) return std::nullopt;
    }
    if (port == 0) return std::nullopt;
    endpoint.port = static_cast<INTERNET_PORT>(port);
    return endpoint;
}

std::string RuntimeDigestTable()
{
    return DigestTableSeam().Get().value_or(DESKSHELL_RUNTIME_SHA256);
}

std::optional<std::string> SetRuntimeDigestTableForTest(std::optional<std::string> table)
{
    return DigestTableSeam().Set(std::move(table));
}

} // namespace common
