#include "fetchworks/TestHooks.h"

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "common/logging.h"
#include "common/sha256.h"
#include "fetchworks/EngineSettings.h"
#include "fetchworks/FileDownloader.h"
#include "fetchworks/TextCodec.h"

using fetchworks::CFileDownloader;

namespace
{
int CopyOut(const std::string& text, char* buffer, int capacity)
{
    const int length = static_cast<int>(text.size());
    if (buffer && capacity > length) std::memcpy(buffer, text.c_str(), text.size() + 1);
    return length;
}

// Keeps "LEVEL logger: message" lines.
class CMemoryAppender : public log4cplus::Appender
{
public:
    void close() override {}
    std::string Text()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_text;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_text.clear();
    }

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override
    {
        std::wstring line = log4cplus::getLogLevelManager().toString(event.getLogLevel()) + L" " +
                            event.getLoggerName() + L": " + event.getMessage() + L"\n";
        std::lock_guard<std::mutex> lock(m_lock);
        m_text += fetchworks::WideToAnsi(line);
    }

private:
    std::mutex m_lock;
    std::string m_text;
};

log4cplus::SharedAppenderPtr& MemoryAppender()
{
    static log4cplus::SharedAppenderPtr* appender = new log4cplus::SharedAppenderPtr(new CMemoryAppender());
    return *appender;
}
} // namespace

FETCHWORKS_TEST_API int FetchworksTest_Snapshot(char* buffer, int capacity)
{
    try
    {
        CFileDownloader* engine = CFileDownloader::Instance(false);
        if (!engine) return CopyOut("exists=0\n", buffer, capacity);
        auto text = std::make_shared<std::string>();
        LRESULT ok = engine->Call(fetchworks::WM_DOWNLOAD_CALL, 0,
                                  [text](CFileDownloader& e) -> LRESULT {
                                      *text = e.Describe();
                                      return 1;
                                  },
                                  0);
        return ok == 1 ? CopyOut(*text, buffer, capacity) : -1;
    }
    catch (...)
    {
        return -1;
    }
}

FETCHWORKS_TEST_API void FetchworksTest_SetHttpTimeout(unsigned long ms)
{
    fetchworks::Settings().httpTimeoutMs = ms;
}

FETCHWORKS_TEST_API void FetchworksTest_ThrowInNextExport(int fault)
{
    fetchworks::Settings().exportFault = fault;
}

FETCHWORKS_TEST_API void FetchworksTest_SetCallTimeout(unsigned long ms)
{
    fetchworks::Settings().callTimeoutMs = ms;
}

FETCHWORKS_TEST_API void FetchworksTest_SetBodyCap(uint64_t bytes)
{
    fetchworks::Settings().bodyCap = bytes;
}

FETCHWORKS_TEST_API long FetchworksTest_FetchAttempts()
{
    return fetchworks::Settings().fetchAttempts.load();
}

FETCHWORKS_TEST_API void FetchworksTest_CaptureLog()
{
    // After the library's own configuration, which replaces the root's appenders.
    fetchworks::ConfigureLibraryLogging();
    log4cplus::SharedAppenderPtr& appender = MemoryAppender();
    static_cast<CMemoryAppender*>(appender.get())->Clear();
    appender->setName(L"fetchworks-test-capture");
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    if (!root.getAppender(appender->getName())) root.addAppender(appender);
}

FETCHWORKS_TEST_API int FetchworksTest_ReadLog(char* buffer, int capacity)
{
    return CopyOut(static_cast<CMemoryAppender*>(MemoryAppender().get())->Text(), buffer, capacity);
}

FETCHWORKS_TEST_API void FetchworksTest_SetArchiveUrl(const char* url)
{
    fetchworks::OverrideSdkArchiveUrl(url ? url : "");
}

FETCHWORKS_TEST_API void FetchworksTest_SetArchiveSha256(const char* hex)
{
    fetchworks::OverrideSdkArchiveSha256(hex ? hex : "");
}

FETCHWORKS_TEST_API void FetchworksTest_SetAcceptedSdkSha256(const char* list)
{
    fetchworks::OverrideAcceptedSdkSha256(common::ParseSha256List(list ? list : ""));
}

FETCHWORKS_TEST_API void FetchworksTest_SetElevated(int elevated)
{
    fetchworks::Settings().elevation = elevated < 0 ? -1 : (elevated ? 1 : 0);
}

FETCHWORKS_TEST_API void FetchworksTest_SetTicks(uint64_t ms)
{
    fetchworks::Settings().fixedTicks = ms;
}

FETCHWORKS_TEST_API int FetchworksTest_SetSdkFolder(const wchar_t* folder)
{
    try
    {
        CFileDownloader* engine = CFileDownloader::Instance(true);
        if (!engine) return -1;
        std::wstring copy = folder ? folder : L"";
        return engine->Call(fetchworks::WM_DOWNLOAD_CALL, 0,
                            [copy](CFileDownloader& e) -> LRESULT {
                                e.SetSdkFolder(copy);
                                return 1;
                            },
                            0) == 1
                   ? 0
                   : -1;
    }
    catch (...)
    {
        return -1;
    }
}
