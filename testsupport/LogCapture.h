// Captures log4cplus records in-process: an appender on the root logger for the
// lifetime of the object.
#pragma once

#include <log4cplus/appender.h>

#include <mutex>
#include <string>
#include <vector>

namespace testsupport
{

struct LogRecord
{
    std::wstring logger;
    int level = 0; // log4cplus::LogLevel
    std::wstring message;
};

class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> Records() const;
    std::vector<std::wstring> Messages() const;
    // Whether some record's message contains `text` (and has `level`, when given).
    bool Has(const std::wstring& text, int level = -1) const;

private:
    class Appender;
    log4cplus::SharedAppenderPtr m_appender;
    Appender* m_own = nullptr;
};

} // namespace testsupport
