#include "maindesk/apk_info.h"

#include "common/apk_badging.h"
#include "common/elevated_launch.h"
#include "common/file_io.h"
#include "common/logging.h"
#include "common/module_path.h"
#include "common/shared_names.h"
#include "common/string_util.h"
#include "common/sys_util.h"
#include "maindesk/info_mgr.h"
#include "maindesk/maindesk_settings.h"

#include <atlconv.h>

#include <algorithm>

namespace maindesk
{
namespace
{
log4cplus::Logger& _Logger()
{
    static log4cplus::Logger logger = common::GetClassLogger(L"CApkInfo");
    return logger;
}
} // namespace

CApkInfo ParseBadging(const std::string& output)
{
    const common::ApkBadging facts = common::ParseApkBadging(output.substr(0, kBadgingMaxBytes));
    CApkInfo info;
    info.package = facts.package;
    info.activity = facts.activity;
    info.icon = facts.icon;
    info.name = CSysUtil::GetInstance().RemoveNbsp(facts.label);
    return info;
}

CApkInfo GetLocalApkInfo(const ATL::CStringW& apkPath)
{
    // No Windows file name holds a quote; such a text is never put on a command line.
    if (apkPath.IsEmpty() || apkPath.Find(L'"') >= 0)
    {
        LOG_WARN(L"not an APK path: " << common::LogSafe(apkPath.GetString()));
        return CApkInfo();
    }
    const ATL::CStringW relative = GetInfoMgr().ReadApkInfoSetting(names::kKeyAaptPath);
    const ATL::CStringW aapt = common::CombinePath(HostProgramPath(), L"..\\" + relative);
    if (relative.IsEmpty() || aapt.IsEmpty())
    {
        LOG_WARN(L"no aapt at " << common::LogSafe(aapt.GetString()));
        return CApkInfo();
    }
    return ParseBadging(common::ReadApkBadging(aapt, apkPath, kBadgingMaxBytes, AaptWaitMs()));
}

} // namespace maindesk
