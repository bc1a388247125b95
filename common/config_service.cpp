#include "common/config_service.h"

#include <atlbase.h>
#include <urlmon.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "common/bind_status.h"
#include "common/com_init.h"
#include "common/config.h"
#include "common/config_service_build.h"
#include "common/file_io.h"
#include "common/logging.h"
#include "common/module_thread.h"
#include "common/stat_http.h"

namespace common
{
namespace
{

constexpr wchar_t kRequestPath[] = L"/vbox/config/geturl?";

ATL::CStringW FromUtf8(const char* text, size_t size)
{
    if (size > INT_MAX) return ATL::CStringW();
    return ATL::CStringW(ATL::detail::StrTraits<wchar_t>::Convert(text, static_cast<int>(size), CP_UTF8).c_str());
}

// What the fetching thread hands back; shared, since a caller that stopped
// waiting leaves the thread to finish on its own.
struct FetchResult
{
    std::mutex lock;
    ATL::CStringW file;
    unique_handle done{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

} // namespace

ATL::CStringW BuiltConfigServiceUrl()
{
    return MAINDESK_CONFIG_SERVICE_URL;
}

ATL::CStringW BuiltConfigChecksum()
{
    return MAINDESK_CONFIG_CHECKSUM;
}

ATL::CStringW BuildConfigRequestUrl(const wchar_t* serviceUrl, const ATL::CStringW& version, const ATL::CStringW& mac)
{
    ATL::CStringW url;
    url.Format(L"%s%sversion=%s&mac=%s&channel=%s&customizeNumber=%s", serviceUrl ? serviceUrl : L"", kRequestPath,
               EscapeUrlQuery(version).GetString(), EscapeUrlQuery(mac).GetString(),
               EscapeUrlQuery(GetConfigChannel()).GetString(), EscapeUrlQuery(GetConfigCustomize()).GetString());
    return url;
}

ATL::CStringW FetchToInternetCache(const ATL::CStringW& url, ULONGLONG limitMs)
{
    // The callback's abort only acts while data arrives, and urlmon waits on a
    // silent server without calling it: the fetch runs on a thread of its own
    // (holding the module), and the caller waits at most the limit for it.
    std::shared_ptr<FetchResult> result;
    try
    {
        result = std::make_shared<FetchResult>();
    }
    catch (const std::bad_alloc&)
    {
        return ATL::CStringW();
    }
    if (!result->done) return ATL::CStringW();
    const unique_handle thread = StartModuleThread([result, url, limitMs]() -> DWORD {
        ScopedComInit com;
        wchar_t file[MAX_PATH] = {};
        // The newest version of the reply, never a stale cache entry.
        const DWORD bindLimitMs = limitMs >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(limitMs);
        const CComPtr<CBindStatus> status = CBindStatus::Create(bindLimitMs, BINDF_GETNEWESTVERSION);
        const HRESULT hr =
            status ? ::URLDownloadToCacheFileW(nullptr, url, file, MAX_PATH, 0, status) : E_OUTOFMEMORY;
        if (status) status->Finish();
        // An error page is no reply: urlmon stores it like any other body.
        const bool answered = SUCCEEDED(hr) && status && status->HttpStatus() < 400;
        {
            std::lock_guard<std::mutex> guard(result->lock);
            if (answered) result->file = file;
        }
        ::SetEvent(result->done.get());
        return 0;
    });
    if (!thread) return ATL::CStringW();
    const DWORD waitMs = limitMs >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(limitMs);
    if (::WaitForSingleObject(result->done.get(), waitMs) != WAIT_OBJECT_0) return ATL::CStringW();
    std::lock_guard<std::mutex> guard(result->lock);
    return result->file;
}

int ParseJsonFile(const wchar_t* path, Json::Value& value, const log4cplus::Logger& logger)
{
    value = Json::Value();
    if (!path || !IsFileExist(path))
    {
        LOG4CPLUS_WARN(logger, L"szPath not exist.szPath:" << LogSafe(path ? path : L""));
        return 0;
    }
    // The wide path: the Internet cache's folder holds the user's name.
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    if (!in) return 0;
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    std::string errors;
    try
    {
        return Json::parseFromStream(builder, in, &value, &errors) ? 1 : 0;
    }
    catch (const std::exception&)
    {
        value = Json::Value();
        return 0;
    }
}

int ParseConfigReply(const wchar_t* path, Json::Value& value, const wchar_t* checksum, const log4cplus::Logger& logger)
{
    if (!ParseJsonFile(path, value, logger)) return 0;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    const std::string content = Json::writeString(writer, value);
    LOG4CPLUS_DEBUG(logger, L"ParseConfigURL szPath:" << LogSafe(path) << L" jsoncontent:"
                                                      << LogSafe(FromUtf8(content.data(), content.size()).GetString())
                                                      << L" type:" << static_cast<int>(value.type()));
    const Json::Value& given =
        value.isObject() ? static_cast<const Json::Value&>(value)["checksum"] : Json::Value::nullSingleton();
    if (!given.isString())
    {
        LOG4CPLUS_WARN(logger, L"no checksum:" << LogSafe(path));
        return 0;
    }
    return JsonText(given).CompareNoCase(checksum ? checksum : L"") == 0 ? 1 : 0;
}

bool IsAcceptableUrl(const ATL::CStringW& url)
{
    const bool web = url.Left(7).CompareNoCase(L"http://") == 0 || url.Left(8).CompareNoCase(L"https://") == 0;
    if (!web) return false;
    for (int i = 0; i < url.GetLength(); ++i)
        if (url[i] < 0x20 || url[i] == 0x7F) return false;
    return true;
}

ATL::CStringW JsonText(const Json::Value& value)
{
    if (!value.isString()) return ATL::CStringW();
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!value.getString(&begin, &end)) return ATL::CStringW();
    return FromUtf8(begin, static_cast<size_t>(end - begin));
}

} // namespace common
