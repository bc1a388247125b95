// The configuration the main UI takes from the configuration-URL service: the
// addresses of its web pages and the layout of its tab bar, the cache of the
// last good answer beside this library, the shipped fallbacks, and the service's
// reply. The hub applies them (config_url_commands.cpp); everything here is
// plain reading, checking and writing.
#pragma once

#include <atlstr.h>

#include <json/json.h>

#include <vector>

namespace maindesk
{

struct TabItem
{
    ATL::CStringW act_type; // the tab's action word; its picture is "<act_type>.png"
    ATL::CStringW pic_url;  // where its picture is downloaded from
    ATL::CStringW pic_path; // full path of its picture file
};

struct TabLayout
{
    ATL::CStringW tab_version;
    std::vector<TabItem> tabs;
};

struct UrlConfig
{
    ATL::CStringW tab_version;
    std::vector<TabItem> tabs; // in display order
    ATL::CStringW url_version; // empty while no URL set is known
    ATL::CStringW pic_url, down_url, static_url, emres_url, loading_url, imei_url, key_config_url, recommend_url,
        bbs_url, hot_url, faq_url, video_url, help, app_url;
};

// Where the configuration lives: this library's folder (ending in "\\") with
// CacheConfig and LocalConfig below it, and the shipped url_config.js beside
// the host program.
struct ConfigFiles
{
    ATL::CStringW moduleFolder;
    ATL::CStringW localUrlFile; // host program path + "..\\LocalConfig\\url_config.js"

    ATL::CStringW CacheFolder() const { return moduleFolder + L"CacheConfig"; }
    ATL::CStringW CacheFile() const { return moduleFolder + L"CacheConfig\\CacheConfig.ini"; }
    ATL::CStringW LocalFolder() const { return moduleFolder + L"LocalConfig"; }
    ATL::CStringW LayoutFile() const { return moduleFolder + L"LocalConfig\\LayoutConfig.ini"; }
};

// Whether `newer` is a newer dotted version than `older`: the pieces both have
// are compared as numbers (as _wtol reads them, clamped), left to right; equal
// common pieces are not newer ("1.2" against "1.2.5" either way).
bool IsNewerVersion(const wchar_t* newer, const wchar_t* older);

// Reads the JSON file (comments allowed) into `value`, which is cleared first.
// 0 with a WARN line when the file is missing, 0 when it is not JSON, else 1.
int ParsePathFile(const wchar_t* path, Json::Value& value);
// A service reply: ParsePathFile, then 1 only for an object whose "checksum"
// equals `checksum` without regard to letter case.
int ParseConfigURL(const wchar_t* path, Json::Value& value, const wchar_t* checksum);
// The shipped url_config.js (no checksum). 0 with an ERROR line when it cannot
// be read.
int ParseLocalConfigURL(const wchar_t* path, Json::Value& value);

// The cache: the tab layout when it has a version, then the URL set when it has
// one. A picture's path is its file name under CacheConfig.
void LoadUrlCache(const ConfigFiles& files, UrlConfig& config);
// [url_setting] and [url], only when the URL set has a version.
void SaveUrlSet(const ConfigFiles& files, const UrlConfig& config);
// [tab_setting] and one [tab_index<n>] per tab, only when the layout has a
// version; a picture is written as its file name.
void SaveTabLayout(const ConfigFiles& files, const UrlConfig& config);

// The URL set of the shipped url_config.js: its version becomes "0.0.0.0" and
// the thirteen cached addresses are taken (a missing one is empty).
void TakeLocalUrlSet(const Json::Value& document, UrlConfig& config);
// The addresses a service reply gives (hot_url, app_url, bbs_url, recommend_url,
// faq_url, video_url, loading_url, IMEI_url, help): a missing or null one
// leaves its field, and so does one that is no acceptable address (logged).
void TakeReplyUrlSet(const Json::Value& document, UrlConfig& config);

// The shipped layout (LocalConfig\LayoutConfig.ini), when it exists: its
// version ("0.0.0.0" when empty) and tabs, each picture copied into CacheConfig
// and taken from there. False when there is no such file.
bool LoadLocalLayout(const ConfigFiles& files, UrlConfig& config);

// "<module folder>\<act_type>.png" when act_type is one plain file name that
// stays in the module folder; false (the tab keeps no picture) otherwise.
bool TabPicturePath(const ATL::CStringW& moduleFolder, const ATL::CStringW& actType, ATL::CStringW& path);
// Where the loading page at `url` is saved: its file name (after the last "/"
// or "\\", without query or fragment) in the module folder; false when that
// name is not one plain file name.
bool LoadingPageTarget(const ATL::CStringW& moduleFolder, const ATL::CStringW& url, ATL::CStringW& target);

// The service request: `serviceUrl` + "/vbox/config/geturl?" and the escaped
// product version, MAC address, channel and customize number of this module's
// ZynConfig.ini.
ATL::CStringW BuildConfigRequestUrl(const wchar_t* serviceUrl);

} // namespace maindesk
