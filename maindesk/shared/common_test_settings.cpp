#include "maindesk/shared/common_test_settings.h"

#include <atlstr.h>

#include <cerrno>
#include <climits>
#include <cwchar>
#include <map>
#include <mutex>

#include "common/ipc_channel.h"
#include "common/logging.h"
#include "common/msi_product.h"
#include "common/order_event.h"
#include "common/os_version.h"
#include "common/runtime_check.h"
#include "common/service_control.h"
#include "common/service_hosts.h"
#include "common/special_folders.h"
#include "common/stat_report.h"
#include "maindesk/shared/ipc_peer_wrapper.h"
#include "maindesk/shared/scriptbag_loader.h"
#include "maindesk/shared/test_hooks.h"

namespace maindesk::test
{
namespace
{
void Refuse(const wchar_t* variable, const wchar_t* key, const std::wstring& value)
{
    LOG4CPLUS_ERROR(common::GetClassLogger(L"TestSettings"),
                    variable << L": malformed value \"" << key << L"=" << common::LogSafe(value) << L"\" ignored");
}

std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator)
{
    std::vector<std::wstring> parts;
    size_t start = 0;
    for (;;)
    {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
        if (end == std::wstring::npos) return parts;
        start = end + 1;
    }
}

bool ParseWhole(const std::wstring& text, long long& value, long long low, long long high)
{
    if (text.empty()) return false;
    wchar_t* end = nullptr;
    errno = 0;
    const long long v = std::wcstoll(text.c_str(), &end, 10);
    if (errno != 0 || !end || *end != L'\0' || v < low || v > high) return false;
    value = v;
    return true;
}

// "<name>:<state>[:<start answer>[:<state after a start>]],..."
bool ParseServices(const std::wstring& text, std::map<std::wstring, common::ScriptedService>& services)
{
    for (const std::wstring& entry : Split(text, L','))
    {
        const std::vector<std::wstring> fields = Split(entry, L':');
        if (fields.size() < 2 || fields.size() > 4 || fields[0].empty()) return false;
        long long numbers[3] = {0, 0, SERVICE_RUNNING};
        for (size_t i = 1; i < fields.size(); ++i)
            if (!ParseWhole(fields[i], numbers[i - 1], -1, 7)) return false;
        common::ScriptedService service;
        service.state = static_cast<int>(numbers[0]);
        service.startAnswer = static_cast<int>(numbers[1]);
        service.stateAfterStart = static_cast<int>(numbers[2]);
        services[fields[0]] = service;
    }
    return true;
}

// The product codes the fake MsiEnumProductsW lists.
std::mutex g_lock;
std::vector<std::wstring> g_msiProducts;

UINT WINAPI ListedMsiProducts(DWORD index, LPWSTR productCode)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (index >= g_msiProducts.size()) return ERROR_NO_MORE_ITEMS;
    ::wcscpy_s(productCode, 39, g_msiProducts[index].c_str());
    return ERROR_SUCCESS;
}

bool ParseProductCodes(const std::wstring& text, std::vector<std::wstring>& codes)
{
    for (const std::wstring& code : Split(text, L','))
    {
        if (code.size() != 38 || code.front() != L'{' || code.back() != L'}') return false;
        codes.push_back(code);
    }
    return true;
}
} // namespace

void ApplyCommonTestSettings(const wchar_t* variable, const CommonTestSettings& s)
{
    if (!s.orderPrefix.empty()) common::SetOrderEventPrefix(s.orderPrefix.c_str());
    if (!s.stat.empty() && !common::UseStatServerForTest(s.stat)) Refuse(variable, L"stat", s.stat);
    if (!s.shellLog.empty()) RecordShellLaunches(s.shellLog, s.shellRun);
    if (!s.systemFolder.empty()) common::SetSystemFolderForTest(ATL::CStringW(s.systemFolder.c_str()));
    if (s.is64 == 0 || s.is64 == 1)
        common::SetIs64BitWindowsForTest(s.is64 == 1);
    else if (s.is64 != -1)
        Refuse(variable, L"is64", std::to_wstring(s.is64));
    if (!s.programFiles.empty()) common::SetNativeProgramFilesDirForTest(ATL::CStringW(s.programFiles.c_str()));
    if (!s.services.empty())
    {
        std::map<std::wstring, common::ScriptedService> services;
        if (ParseServices(s.services, services))
            common::SetServiceScriptForTest(std::move(services));
        else
            Refuse(variable, L"services", s.services);
    }
    if (!s.memoryBytes.empty())
    {
        long long bytes = 0;
        if (ParseWhole(s.memoryBytes, bytes, 0, LLONG_MAX))
            common::SetPhysicalMemoryForTest(static_cast<DWORDLONG>(bytes));
        else
            Refuse(variable, L"memoryBytes", s.memoryBytes);
    }
    if (!s.ndpKey.empty()) common::SetNdpKeyPathForTest(ATL::CStringW(s.ndpKey.c_str()));
    if (!s.msiProducts.empty())
    {
        std::vector<std::wstring> codes;
        if (ParseProductCodes(s.msiProducts, codes))
        {
            {
                std::lock_guard<std::mutex> lock(g_lock);
                g_msiProducts = std::move(codes);
            }
            common::SetMsiEnumProductsForTest(&ListedMsiProducts);
        }
        else
        {
            Refuse(variable, L"msiProducts", s.msiProducts);
        }
    }
    if (!s.bus.empty()) common::SetDefaultIpcChannelOptionsForTest(IpcChannelOptions::ForBus(s.bus.c_str()));
    const struct
    {
        const wchar_t* key;
        const std::wstring& value;
        common::ServiceHost which;
    } hosts[] = {
        {L"updateHost", s.updateHost, common::ServiceHost::Update},
        {L"runtimeHost", s.runtimeHost, common::ServiceHost::Runtime},
        {L"bundleHost", s.bundleHost, common::ServiceHost::Bundle},
        {L"gameInfoHost", s.gameInfoHost, common::ServiceHost::GameInfo},
        {L"staticHost", s.staticHost, common::ServiceHost::Static},
        {L"apkCheckHost", s.apkCheckHost, common::ServiceHost::ApkCheck},
    };
    for (const auto& host : hosts)
    {
        if (host.value.empty()) continue;
        if (const std::optional<common::ServiceEndpoint> endpoint = common::ParseServiceEndpoint(host.value))
            common::SetServiceEndpointForTest(host.which, *endpoint);
        else
            Refuse(variable, host.key, host.value);
    }
    if (!s.messageBoxLog.empty())
        SetErrorBoxForTest([log = s.messageBoxLog](const wchar_t* text, const wchar_t* caption) {
            RecordCall(log, L"MessageBox", {text ? text : L"", caption ? caption : L""});
        });
    if (!s.runtimeSha256.empty())
    {
        std::wstring table = s.runtimeSha256;
        for (wchar_t& c : table)
            if (c == L'|') c = L';';
        common::SetRuntimeDigestTableForTest(std::string(ATL::CStringA(table.c_str()).GetString()));
    }
    if (!s.peerlink.empty()) SetPeerlinkLibraryForTest(ATL::CStringW(s.peerlink.c_str()));
}

} // namespace maindesk::test
