#include "maindesk/apk_info.h"

#include "common/child_process.h"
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

ATL::CStringW FromCodePage(const std::string& text, UINT codePage)
{
    if (text.empty()) return ATL::CStringW();
    return ATL::CStringW(ATL::CA2W(text.c_str(), codePage));
}

// The first quoted value after the first key that has one.
std::string FirstQuoted(const std::string& text, std::initializer_list<const char*> keys)
{
    std::string value;
    for (const char* key : keys)
    {
        GetQuotedValue(value, text, key);
        if (!value.empty()) break;
    }
    return value;
}
} // namespace

CApkInfo ParseBadging(const std::string& output)
{
    // Narrow text ends at its first NUL, as the tool's listing never holds one.
    const std::string text = output.substr(0, std::min(output.find('\0'), kBadgingMaxBytes));
    CApkInfo info;
    std::string value;
    GetQuotedAttr(value, text, "package:", "name=");
    info.package = FromCodePage(value, CP_THREAD_ACP);
    GetQuotedAttr(value, text, "launchable-activity:", "name=");
    info.activity = FromCodePage(value, CP_THREAD_ACP);
    value = FirstQuoted(text, {"application-icon-240:"});
    if (value.empty()) GetQuotedAttr(value, text, "application:", "icon=");
    info.icon = FromCodePage(value, CP_THREAD_ACP);
    value = FirstQuoted(text, {"application-label-zh_CN:", "application-label-zh:", "application-label:"});
    info.name = CSysUtil::GetInstance().RemoveNbsp(FromCodePage(value, CP_UTF8));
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
    if (relative.IsEmpty() || aapt.IsEmpty() || !IsFileExist(aapt))
    {
        LOG_WARN(L"no aapt at " << common::LogSafe(aapt.GetString()));
        return CApkInfo();
    }
    CChildProcess runner;
    if (!runner.Run(common::QuoteArg(aapt) + L" dump badging " + common::QuoteArg(apkPath))) return CApkInfo();
    const std::string output = runner.ReadUpTo(kBadgingMaxBytes, AaptWaitMs());
    // Ends a tool that still runs: one that hangs, or one whose output went on.
    runner.Close();
    if (output.empty())
        LOG_WARN(L"aapt said nothing of " << common::LogSafe(apkPath.GetString()));
    return ParseBadging(output);
}

} // namespace maindesk
