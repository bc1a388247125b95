#include "common/apk_badging.h"

#include "common/child_process.h"
#include "common/elevated_launch.h"
#include "common/file_io.h"
#include "common/logging.h"
#include "common/string_util.h"

#include <atlconv.h>

#include <initializer_list>

namespace common
{
namespace
{

log4cplus::Logger& _Logger()
{
    static log4cplus::Logger logger = common::GetClassLogger(L"ApkBadging");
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

std::string ReadApkBadging(const ATL::CStringW& aaptPath, const ATL::CStringW& apkPath, size_t maxBytes,
                           DWORD waitMs)
{
    if (apkPath.IsEmpty() || apkPath.Find(L'"') >= 0)
    {
        LOG_WARN(L"not an APK path: " << LogSafe(apkPath.GetString()));
        return std::string();
    }
    if (aaptPath.IsEmpty() || !IsFileExist(aaptPath))
    {
        LOG_WARN(L"no aapt at " << LogSafe(aaptPath.GetString()));
        return std::string();
    }
    CChildProcess runner;
    if (!runner.Run(QuoteArg(aaptPath) + L" dump badging " + QuoteArg(apkPath))) return std::string();
    std::string output = runner.ReadUpTo(maxBytes, waitMs);
    if (runner.ReadTimedOut()) LOG_WARN(L"aapt took longer than " << waitMs << L" ms on " << LogSafe(apkPath.GetString()));
    // Ends a tool that still runs: one that hangs, or one whose output went on.
    runner.Close();
    if (output.empty()) LOG_WARN(L"aapt said nothing of " << LogSafe(apkPath.GetString()));
    return output;
}

ApkBadging ParseApkBadging(const std::string& listing)
{
    const std::string text = listing.substr(0, listing.find('\0'));
    ApkBadging facts;
    std::string value;
    GetQuotedAttr(value, text, "package:", "name=");
    facts.package = FromCodePage(value, CP_THREAD_ACP);
    GetQuotedAttr(value, text, "launchable-activity:", "name=");
    facts.activity = FromCodePage(value, CP_THREAD_ACP);
    value = FirstQuoted(text, {"application-icon-240:"});
    if (value.empty()) GetQuotedAttr(value, text, "application:", "icon=");
    facts.icon = FromCodePage(value, CP_THREAD_ACP);
    value = FirstQuoted(text, {"application-label-zh_CN:", "application-label-zh:", "application-label:"});
    facts.label = FromCodePage(value, CP_UTF8);
    return facts;
}

} // namespace common
