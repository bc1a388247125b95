#include "common/logging.h"

#include <gtest/gtest.h>

#include <log4cplus/loggingmacros.h>

#include <fstream>
#include <string>

#include "test_util.h"

namespace
{
class CTraced
{
public:
    DECLARE_CLASS_LOGGER(CTraced)

    int Work(int x)
    {
        LOG_TRACE_METHOD();
        LOG_INFO(L"working on " << x);
        return x + 1;
    }
};
} // namespace

TEST(Logging, PropertyFileNextToModuleDrivesClassLoggers)
{
    wchar_t dir[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameW(nullptr, dir, MAX_PATH), 0u);
    std::wstring folder(dir);
    folder.resize(folder.find_last_of(L'\\') + 1);
    const std::wstring logPath = folder + L"logging_test.log";
    ::DeleteFileW(logPath.c_str());

    {
        std::wofstream cfg((folder + L"log4cplus_test.cfg").c_str());
        cfg << L"log4cplus.rootLogger=TRACE, f\n"
               L"log4cplus.appender.f=log4cplus::FileAppender\n"
               L"log4cplus.appender.f.File=logging_test.log\n"
               L"log4cplus.appender.f.layout=log4cplus::PatternLayout\n"
               L"log4cplus.appender.f.layout.ConversionPattern=%-5p %c|%M|%b:%L|%m%n\n";
    }
    EXPECT_FALSE(common::ConfigureLogging(L"no_such_config.cfg"));
    ASSERT_TRUE(common::ConfigureLogging(L"log4cplus_test.cfg"));

    EXPECT_EQ(CTraced().Work(41), 42);
    // Text outside ASCII (a game's name, a supplementary character) is written
    // as UTF-8; the classic locale's failed conversion would end the process
    // when the file is closed.
    LOG4CPLUS_INFO(log4cplus::Logger::getRoot(), L"game \u6e38\u620f \U0001F600 end");
    log4cplus::Logger::getRoot().closeNestedAppenders();

    const std::string log = testutil::ReadFile(logPath);
    const std::string logger = "common_tests.CTraced";
    EXPECT_NE(log.find("TRACE " + logger + "|"), std::string::npos) << log;
    EXPECT_NE(log.find("|ENTER: Work\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("|EXIT:  Work\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("INFO  " + logger), std::string::npos) << log;
    EXPECT_NE(log.find("|working on 41\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("|game \xe6\xb8\xb8\xe6\x88\x8f \xf0\x9f\x98\x80 end\r\n"), std::string::npos) << log;
    // Function signature, file name and line on every line.
    EXPECT_NE(log.find("CTraced::Work(int)|logging_test.cpp:"), std::string::npos) << log;
    EXPECT_EQ(common::ModuleBaseName(), L"common_tests");
}
