// A library with its own copy of the common library and maindesk_shared, so a
// test can show that the common test keys change this copy, not the test's:
// Apply takes a settings text, Ask answers what the copy's seams now say.
#include <windows.h>

#include <atlstr.h>

#include <cwchar>
#include <memory>
#include <string>

#include "common/elevated_launch.h"
#include "common/ipc_channel.h"
#include "common/msi_product.h"
#include "common/order_event.h"
#include "common/os_version.h"
#include "common/runtime_check.h"
#include "common/service_control.h"
#include "common/service_hosts.h"
#include "common/special_folders.h"
#include "maindesk/shared/ipc_peer_wrapper.h"
#include "common/verified_file.h"
#include "maindesk/shared/common_test_settings.h"

namespace
{
constexpr wchar_t kVariable[] = L"SETTINGSPROBE_TEST_SETTINGS";

struct ProbeSettings : maindesk::test::CommonTestSettings
{
};

std::unique_ptr<CIpcChannel> g_channel;

int CopyOut(const std::wstring& text, wchar_t* out, int outChars)
{
    if (out && outChars > 0)
    {
        const int n = static_cast<int>(text.size()) < outChars ? static_cast<int>(text.size()) : outChars - 1;
        wmemcpy(out, text.c_str(), static_cast<size_t>(n));
        out[n] = L'\0';
    }
    return static_cast<int>(text.size());
}

std::wstring Endpoint(common::ServiceHost which)
{
    const common::ServiceEndpoint endpoint = common::GetServiceEndpoint(which);
    return std::wstring(endpoint.host.GetString()) + L":" + std::to_wstring(endpoint.port);
}

// "<question>" or "<question>:<argument>".
std::wstring Answer(const std::wstring& question, const std::wstring& argument)
{
    if (question == L"systemTool") return common::SystemToolPath(L"msiexec.exe").GetString();
    if (question == L"is64") return Is64BitWindows() ? L"1" : L"0";
    if (question == L"programFiles") return common::GetNativeProgramFilesDir().GetString();
    if (question == L"state") return std::to_wstring(GetServiceState(argument.c_str()));
    if (question == L"start") return std::to_wstring(suplibOsStartService(argument.c_str()));
    if (question == L"memory")
    {
        ATL::CStringW text;
        const int passed = CheckPhysicalMemory(text);
        return std::to_wstring(passed) + L"|" + text.GetString();
    }
    if (question == L"net20") return std::to_wstring(IsNet20Sp2Installed());
    if (question == L"msi") return std::to_wstring(IsMsiProductInstalled(argument.c_str()));
    if (question == L"join")
    {
        g_channel = std::make_unique<CIpcChannel>(argument.c_str());
        return std::to_wstring(g_channel->BusThreadId());
    }
    if (question == L"leave")
    {
        g_channel.reset();
        return L"";
    }
    if (question == L"host")
    {
        if (argument == L"update") return Endpoint(common::ServiceHost::Update);
        if (argument == L"runtime") return Endpoint(common::ServiceHost::Runtime);
        if (argument == L"bundle") return Endpoint(common::ServiceHost::Bundle);
        if (argument == L"gameInfo") return Endpoint(common::ServiceHost::GameInfo);
        if (argument == L"static") return Endpoint(common::ServiceHost::Static);
        if (argument == L"apkCheck") return Endpoint(common::ServiceHost::ApkCheck);
    }
    if (question == L"digests")
    {
        std::wstring joined;
        for (const std::string& digest : common::RuntimeInstallerDigests(argument.c_str()))
            joined += (joined.empty() ? L"" : L",") + std::wstring(ATL::CStringW(digest.c_str()).GetString());
        return joined;
    }
    if (question == L"order") return common::OrderEventName(_wtoi(argument.c_str())).GetString();
    if (question == L"peerlink") return maindesk::PeerlinkLibraryPath().GetString();
    if (question == L"launch") return std::to_wstring(ExecuteAsAdmin(argument.c_str(), L"-x", FALSE, FALSE));
    return L"?";
}
} // namespace

extern "C" void __cdecl SettingsProbeApply(const wchar_t* text)
{
    ProbeSettings settings;
    hub::test::ApplyTestSettings(kVariable, text ? text : L"", maindesk::test::CommonTestKeys<ProbeSettings>(),
                                 settings);
    maindesk::test::ApplyCommonTestSettings(kVariable, settings);
}

extern "C" int __cdecl SettingsProbeAsk(const wchar_t* question, wchar_t* out, int outChars)
{
    const std::wstring text = question ? question : L"";
    const size_t colon = text.find(L':');
    return CopyOut(Answer(text.substr(0, colon), colon == std::wstring::npos ? L"" : text.substr(colon + 1)), out,
                   outChars);
}
