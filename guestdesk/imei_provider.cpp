#include "guestdesk/imei_provider.h"

#include "common/config_service.h"
#include "common/file_io.h"
#include "common/imei.h"
#include "common/ini.h"
#include "common/module_path.h"
#include "common/shared_names.h"
#include "common/stat_http.h"
#include "guestdesk/guestdesk_settings.h"

#include <utility>

namespace
{

constexpr wchar_t kMainHubLibrary[] = L"Maindesk.dll";

} // namespace

CImeiProvider::CImeiProvider(ATL::CStringW propPath) : m_propPath(std::move(propPath))
{
}

ATL::CStringW CImeiProvider::LibraryPropPath()
{
    ATL::CStringW relative = L"..\\";
    relative += names::kAndroidPropIni;
    return common::ModuleRelativePath(relative);
}

ATL::CStringW CImeiProvider::Url()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_url;
}

ATL::CStringW CImeiProvider::Value()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_value;
}

int CImeiProvider::Provision(const ATL::CStringW& url, const StillWanted& stillWanted)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_url = url;
    return CheckDeviceId(stillWanted);
}

int CImeiProvider::CheckDeviceId(const StillWanted& stillWanted)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_propPath.IsEmpty() || !IsFileExist(m_propPath)) return 0;
    const ATL::CStringW present =
        common::ReadIniString(m_propPath, names::kAndroidPropSection, names::kAndroidPropDeviceId, L"");
    if (!present.IsEmpty()) return 1;

    const ATL::CStringW request = m_url + L"mac=" + EscapeUrlQuery(guestdesk::MacAddress());
    const ATL::CStringW file = common::FetchToInternetCache(request);
    if (file.IsEmpty() || !IsFileExist(file))
    {
        LOG_INFO(L"no identity reply from " << common::LogSafe(request.GetString()));
        return 0;
    }
    if (stillWanted && !stillWanted())
    {
        LOG_INFO(L"identity reply dropped: the hub is gone");
        return 0;
    }
    StoreReply(ReadFileToString(file));
    return 1;
}

void CImeiProvider::StoreReply(const std::string& reply)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    std::wstring given;
    if (common::ImeiInServiceReply(reply, given))
    {
        if (common::IsAcceptableImei(given))
            m_value = given.c_str();
        else
            LOG_WARN(L"identity reply refused: \"" << common::LogSafe(given) << L"\"");
    }
    const ATL::CStringW local = MakeLocalImei();
    if (!local.IsEmpty()) m_value = local;
    common::WriteIniString(names::kAndroidPropSection, names::kAndroidPropDeviceId, m_value, m_propPath);
}

ATL::CStringW CImeiProvider::MakeLocalImei()
{
    const HMODULE mainHub = ::GetModuleHandleW(kMainHubLibrary);
    const ATL::CStringW version = guestdesk::ProductVersionOf(common::GetModulePath(mainHub));
    if (version.Left(4) != L"2.3.") return ATL::CStringW();
    char imei[32] = {};
    if (!MakeImei(imei, sizeof(imei))) return ATL::CStringW();
    return ATL::CStringW(imei);
}
