#include "maindesk/url_config.h"

#include <shlwapi.h>

#include <climits>
#include <cwctype>

#include "common/config.h"
#include "common/config_service.h"
#include "common/file_io.h"
#include "common/ini.h"
#include "common/logging.h"
#include "common/path_guard.h"
#include "common/stat_http.h"
#include "common/stat_report.h"
#include "common/string_util.h"

namespace maindesk
{
namespace
{

using ATL::CStringW;
using common::IsAcceptableUrl;

constexpr wchar_t kTabSetting[] = L"tab_setting";
constexpr wchar_t kTabVersion[] = L"tab_version";
constexpr wchar_t kTabCount[] = L"tab_count";
constexpr wchar_t kCacheTabSection[] = L"tab_index%d";
constexpr wchar_t kLocalTabSection[] = L"tabindex%d";
constexpr wchar_t kActType[] = L"act_type";
constexpr wchar_t kPicUrl[] = L"pic_url";
constexpr wchar_t kPicPath[] = L"pic_path";
constexpr wchar_t kUrlSetting[] = L"url_setting";
constexpr wchar_t kUrlVersion[] = L"url_version";
constexpr wchar_t kUrlSection[] = L"url";
constexpr wchar_t kFirstVersion[] = L"0.0.0.0";
// INI values are read into 260 characters.
constexpr DWORD kValueChars = MAX_PATH;

log4cplus::Logger Logger()
{
    static log4cplus::Logger logger = common::GetClassLogger(L"CMaindeskCore");
    return logger;
}

// The thirteen cached addresses, by their [url] key (the reply's "IMEI_url" is
// imei_url; "help" is not cached).
struct CachedUrl
{
    const wchar_t* key;
    const char* localKey; // its key in url_config.js
    CStringW UrlConfig::*field;
};
const CachedUrl kCachedUrls[] = {
    {L"app_url", "app_url", &UrlConfig::app_url},
    {L"bbs_url", "bbs_url", &UrlConfig::bbs_url},
    {L"down_url", "down_url", &UrlConfig::down_url},
    {L"emres_url", "emres_url", &UrlConfig::emres_url},
    {L"faq_url", "faq_url", &UrlConfig::faq_url},
    {L"hot_url", "hot_url", &UrlConfig::hot_url},
    {L"imei_url", "IMEI_url", &UrlConfig::imei_url},
    {L"key_config_url", "key_config_url", &UrlConfig::key_config_url},
    {L"loading_url", "loading_url", &UrlConfig::loading_url},
    {L"pic_url", "pic_url", &UrlConfig::pic_url},
    {L"recommend_url", "recommend_url", &UrlConfig::recommend_url},
    {L"static_url", "static_url", &UrlConfig::static_url},
    {L"video_url", "video_url", &UrlConfig::video_url},
};

// What a service reply may change.
struct ReplyUrl
{
    const char* key;
    CStringW UrlConfig::*field;
};
const ReplyUrl kReplyUrls[] = {
    {"hot_url", &UrlConfig::hot_url},         {"app_url", &UrlConfig::app_url},
    {"bbs_url", &UrlConfig::bbs_url},         {"recommend_url", &UrlConfig::recommend_url},
    {"faq_url", &UrlConfig::faq_url},         {"video_url", &UrlConfig::video_url},
    {"loading_url", &UrlConfig::loading_url}, {"IMEI_url", &UrlConfig::imei_url},
    {"help", &UrlConfig::help},
};

CStringW ReadValue(const CStringW& file, const wchar_t* section, const wchar_t* key)
{
    return common::ReadIniString(file, section, key, L"", kValueChars);
}

void Write(const CStringW& file, const wchar_t* section, const wchar_t* key, const CStringW& value)
{
    common::WriteIniString(section, key, value, file);
}

CStringW SectionName(const wchar_t* format, size_t index)
{
    CStringW name;
    name.Format(format, static_cast<int>(index));
    return name;
}

int TabCount(const CStringW& file)
{
    const int count = common::ReadIniInt(file, kTabSetting, kTabCount, 0);
    return count > 0 ? count : 0;
}

// A picture of the cache: its file name under CacheConfig; empty when the
// name would leave the folder.
CStringW CachedPicture(const ConfigFiles& files, const CStringW& stored)
{
    if (stored.IsEmpty()) return CStringW();
    CStringW path;
    if (!common::JoinUnderRoot(files.CacheFolder(), ::PathFindFileNameW(stored), path)) return CStringW();
    return path;
}

// One piece of a version as _wtol reads it, clamped to the long range.
long VersionPiece(const std::wstring& piece)
{
    size_t i = 0;
    while (i < piece.size() && std::iswspace(piece[i])) ++i;
    bool negative = false;
    if (i < piece.size() && (piece[i] == L'+' || piece[i] == L'-')) negative = piece[i++] == L'-';
    long long value = 0;
    for (; i < piece.size() && piece[i] >= L'0' && piece[i] <= L'9'; ++i)
    {
        value = value * 10 + (piece[i] - L'0');
        if (value > static_cast<long long>(LONG_MAX) + 1) value = static_cast<long long>(LONG_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > LONG_MAX) return LONG_MAX;
    if (value < LONG_MIN) return LONG_MIN;
    return static_cast<long>(value);
}

std::vector<std::wstring> VersionPieces(const wchar_t* version)
{
    std::vector<std::wstring> pieces;
    std::wstring text = version ? version : L"";
    size_t start = 0;
    for (;;)
    {
        const size_t dot = text.find(L'.', start);
        pieces.push_back(text.substr(start, dot == std::wstring::npos ? std::wstring::npos : dot - start));
        if (dot == std::wstring::npos) return pieces;
        start = dot + 1;
    }
}

} // namespace

bool IsNewerVersion(const wchar_t* newer, const wchar_t* older)
{
    const std::vector<std::wstring> a = VersionPieces(newer);
    const std::vector<std::wstring> b = VersionPieces(older);
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    {
        const long x = VersionPiece(a[i]);
        const long y = VersionPiece(b[i]);
        if (y < x) return true;
        if (y > x) return false;
    }
    return false;
}

int ParsePathFile(const wchar_t* path, Json::Value& value)
{
    return common::ParseJsonFile(path, value, Logger());
}

int ParseConfigURL(const wchar_t* path, Json::Value& value, const wchar_t* checksum)
{
    return common::ParseConfigReply(path, value, checksum, Logger());
}

int ParseLocalConfigURL(const wchar_t* path, Json::Value& value)
{
    if (ParsePathFile(path, value)) return 1;
    LOG4CPLUS_ERROR(Logger(), L"Local js not parse, szLocalPath:" << common::LogSafe(path ? path : L""));
    return 0;
}

void LoadUrlCache(const ConfigFiles& files, UrlConfig& config)
{
    const CStringW file = files.CacheFile();
    config.tab_version = ReadValue(file, kTabSetting, kTabVersion);
    if (!config.tab_version.IsEmpty())
    {
        const int count = TabCount(file);
        for (int i = 0; i < count; ++i)
        {
            const CStringW section = SectionName(kCacheTabSection, static_cast<size_t>(i));
            TabItem tab;
            tab.act_type = ReadValue(file, section, kActType);
            tab.pic_url = ReadValue(file, section, kPicUrl);
            tab.pic_path = CachedPicture(files, ReadValue(file, section, kPicPath));
            config.tabs.push_back(tab);
        }
    }
    config.url_version = ReadValue(file, kUrlSetting, kUrlVersion);
    if (config.url_version.IsEmpty()) return;
    for (const CachedUrl& url : kCachedUrls) config.*url.field = ReadValue(file, kUrlSection, url.key);
}

void SaveUrlSet(const ConfigFiles& files, const UrlConfig& config)
{
    if (config.url_version.IsEmpty()) return;
    const CStringW file = files.CacheFile();
    Write(file, kUrlSetting, kUrlVersion, config.url_version);
    for (const CachedUrl& url : kCachedUrls) Write(file, kUrlSection, url.key, config.*url.field);
}

void SaveTabLayout(const ConfigFiles& files, const UrlConfig& config)
{
    if (config.tab_version.IsEmpty()) return;
    const CStringW file = files.CacheFile();
    Write(file, kTabSetting, kTabVersion, config.tab_version);
    CStringW count;
    count.Format(L"%d", static_cast<int>(config.tabs.size()));
    Write(file, kTabSetting, kTabCount, count);
    for (size_t i = 0; i < config.tabs.size(); ++i)
    {
        const CStringW section = SectionName(kCacheTabSection, i);
        const TabItem& tab = config.tabs[i];
        Write(file, section, kActType, tab.act_type);
        Write(file, section, kPicUrl, tab.pic_url);
        Write(file, section, kPicPath, CStringW(::PathFindFileNameW(tab.pic_path)));
    }
}

void TakeLocalUrlSet(const Json::Value& document, UrlConfig& config)
{
    config.url_version = kFirstVersion;
    for (const CachedUrl& url : kCachedUrls)
    {
        const Json::Value& value = document[url.localKey];
        CStringW text = common::JsonText(value);
        if (!text.IsEmpty() && !IsAcceptableUrl(text))
        {
            LOG4CPLUS_WARN(Logger(), L"url_config.js: " << url.key << L" is no web address: \""
                                                         << common::LogSafe(text.GetString()) << L"\"");
            text.Empty();
        }
        config.*url.field = text;
    }
}

void TakeReplyUrlSet(const Json::Value& document, UrlConfig& config)
{
    for (const ReplyUrl& url : kReplyUrls)
    {
        const Json::Value& value = document[url.key];
        if (value.isNull()) continue;
        const CStringW text = common::JsonText(value);
        if (!value.isString() || !IsAcceptableUrl(text))
        {
            LOG4CPLUS_WARN(Logger(), L"configuration reply: " << url.key << L" is no web address, kept: \""
                                                               << common::LogSafe(text.GetString()) << L"\"");
            continue;
        }
        config.*url.field = text;
    }
}

bool LoadLocalLayout(const ConfigFiles& files, UrlConfig& config)
{
    const CStringW file = files.LayoutFile();
    if (!IsFileExist(file)) return false;
    config.tab_version = ReadValue(file, kTabSetting, kTabVersion);
    if (config.tab_version.IsEmpty()) config.tab_version = kFirstVersion;
    const int count = TabCount(file);
    for (int i = 0; i < count; ++i)
    {
        const CStringW section = SectionName(kLocalTabSection, static_cast<size_t>(i));
        TabItem tab;
        tab.act_type = ReadValue(file, section, kActType);
        const CStringW picture = ReadValue(file, section, kPicPath);
        CStringW source;
        if (!picture.IsEmpty() && common::IsAbsolutePath(picture.GetString()))
            source = picture;
        else if (!picture.IsEmpty())
            common::JoinUnderRoot(files.LocalFolder(), picture, source);
        CStringW copy;
        if (!source.IsEmpty() && common::JoinUnderRoot(files.CacheFolder(), ::PathFindFileNameW(source), copy))
        {
            ::CopyFileW(source, copy, FALSE); // a missing picture leaves the tab without one
            tab.pic_path = copy;
        }
        config.tabs.push_back(tab);
    }
    return true;
}

bool TabPicturePath(const CStringW& moduleFolder, const CStringW& actType, CStringW& path)
{
    path.Empty();
    CStringW folder = moduleFolder;
    folder.TrimRight(L'\\');
    if (!common::IsPlainPathComponent(std::wstring_view(actType.GetString(), actType.GetLength()))) return false;
    return common::JoinUnderRoot(folder, actType + L".png", path);
}

bool LoadingPageTarget(const CStringW& moduleFolder, const CStringW& url, CStringW& target)
{
    target.Empty();
    CStringW name = url;
    const int end = name.FindOneOf(L"?#");
    if (end >= 0) name = name.Left(end);
    const int slash = (std::max)(name.ReverseFind(L'/'), name.ReverseFind(L'\\'));
    name = name.Mid(slash + 1);
    CStringW folder = moduleFolder;
    folder.TrimRight(L'\\');
    if (!common::IsPlainPathComponent(std::wstring_view(name.GetString(), name.GetLength()))) return false;
    return common::JoinUnderRoot(folder, name, target);
}

CStringW BuildConfigRequestUrl(const wchar_t* serviceUrl)
{
    const common::StatConfig stat = common::StatConfig::Read(GetConfigIniPath());
    return common::BuildConfigRequestUrl(serviceUrl, stat.proVersion, GetMacAddress());
}

} // namespace maindesk
