// A local statistics service for tests: answers GET /api/stat/box on
// 127.0.0.1 with scripted replies and records the query of every request.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/HttpTestServer.h"

namespace testsupport
{

class StatTestServer
{
public:
    // One scripted answer.
    struct Reply
    {
        std::string body;
        uint64_t bytesPerSecond = 0; // > 0: a slow reply
        bool silent = false;         // never answer

        // {"status":true,"data":"<token>"} (the token is put in as it is).
        static Reply Token(const std::string& token);
        // {"status":false,"data":""}
        static Reply Refused();
        static Reply Raw(std::string body);
        static Reply Slow(std::string body, uint64_t bytesPerSecond);
        static Reply Silent();
    };

    static constexpr const char* kPath = "/api/stat/box";

    StatTestServer();
    ~StatTestServer();
    StatTestServer(const StatTestServer&) = delete;
    StatTestServer& operator=(const StatTestServer&) = delete;

    bool Start();
    bool Stop();
    unsigned short Port() const { return m_http.Port(); }

    // The answer when nothing is queued (at first: Token("T1")).
    void SetDefault(Reply reply);
    // Answers for the next requests, in order, before the default.
    void Queue(Reply reply);

    // The query (text after "?") of every request so far, in order.
    std::vector<std::string> Queries() const;
    // Queries that start with `prefix` (for example "bid=1000&").
    std::vector<std::string> QueriesStartingWith(const std::string& prefix) const;
    // Waits until `count` queries start with `prefix`.
    bool WaitFor(const std::string& prefix, size_t count, unsigned timeoutMs) const;

private:
    void Answer(const HttpRequestRecord& request, HttpRoute& route);

    HttpTestServer m_http;
    mutable std::mutex m_lock;
    Reply m_default;
    std::deque<Reply> m_queue;
};

// The value of `name` in a query ("a=1&b=2"), empty when missing.
std::string QueryValue(const std::string& query, const std::string& name);

// Percent-decoding of one query value ("+" is a blank).
std::string DecodeQueryValue(const std::string& value);

// The query of a target split at "&" into (key, decoded value), in order.
std::vector<std::pair<std::string, std::string>> QueryPairs(const std::string& target);

} // namespace testsupport
