// The configuration-URL service as the main and guest machine hubs ask it: the
// built-in address and checksum, the request, the fetch into the Internet cache
// and the reading of its JSON reply. One request goes out the same way from
// every hub, so the service sees the same query and the same checksum rule.
#pragma once

#include <windows.h>

#include <atlstr.h>

#include <json/json.h>
#include <log4cplus/logger.h>

namespace common
{

// The build settings MAINDESK_CONFIG_SERVICE_URL (scheme, host and port) and
// MAINDESK_CONFIG_CHECKSUM (32 hexadecimal digits).
ATL::CStringW BuiltConfigServiceUrl();
ATL::CStringW BuiltConfigChecksum();

// `serviceUrl` + "/vbox/config/geturl?" and "version=%s&mac=%s&channel=%s&
// customizeNumber=%s", each value escaped (EscapeUrlQuery); the channel and
// customize number are those of the calling module's ZynConfig.ini.
ATL::CStringW BuildConfigRequestUrl(const wchar_t* serviceUrl, const ATL::CStringW& version,
                                    const ATL::CStringW& mac);

// The service must answer within this time, or the fetch is given up.
constexpr ULONGLONG kConfigFetchLimitMs = 60 * 1000;

// Fetches `url` into the Internet cache (URLDownloadToCacheFileW) on the calling
// thread, which must have COM: the newest version is asked for (no stale cache
// entry), and the fetch is given up after `limitMs`. The cache file's path, empty
// when the fetch failed.
ATL::CStringW FetchToInternetCache(const ATL::CStringW& url, ULONGLONG limitMs = kConfigFetchLimitMs);

// Reads the JSON file (comments kept) at its wide path into `value`, which is
// cleared first. 0 with the WARN "szPath not exist.szPath:" on `logger` when the
// file is missing, 0 when it is not JSON, else 1.
int ParseJsonFile(const wchar_t* path, Json::Value& value, const log4cplus::Logger& logger);

// A service reply: ParseJsonFile, then 1 only for an object whose "checksum" is
// a string equal to `checksum` without regard to letter case. A reply without a
// string "checksum" gives the WARN "no checksum:" and the path.
int ParseConfigReply(const wchar_t* path, Json::Value& value, const wchar_t* checksum,
                     const log4cplus::Logger& logger);

// An address from a reply that may be opened or asked: http or https (any
// case), no control character.
bool IsAcceptableUrl(const ATL::CStringW& url);

// The text of a JSON string member, converted from UTF-8; empty for any other type.
ATL::CStringW JsonText(const Json::Value& value);

} // namespace common
