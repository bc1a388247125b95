#include "testsupport/LogCapture.h"

#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

namespace testsupport
{

class LogCapture::Appender : public log4cplus::Appender
{
public:
    ~Appender() override { destructorImpl(); }
    void close() override {}

    std::vector<LogRecord> Records() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_records;
    }

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_records.push_back({event.getLoggerName(), event.getLogLevel(), event.getMessage()});
    }

private:
    mutable std::mutex m_lock;
    std::vector<LogRecord> m_records;
};

LogCapture::LogCapture()
{
    m_own = new Appender();
    m_appender = log4cplus::SharedAppenderPtr(m_own);
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
    root.addAppender(m_appender);
}

LogCapture::~LogCapture()
{
    log4cplus::Logger::getRoot().removeAppender(m_appender);
}

std::vector<LogRecord> LogCapture::Records() const
{
    return m_own->Records();
}

std::vector<std::wstring> LogCapture::Messages() const
{
    std::vector<std::wstring> messages;
    for (const LogRecord& record : Records()) messages.push_back(record.message);
    return messages;
}

bool LogCapture::Has(const std::wstring& text, int level) const
{
    for (const LogRecord& record : Records())
        if (record.message.find(text) != std::wstring::npos && (level < 0 || record.level == level)) return true;
    return false;
}

} // namespace testsupport
