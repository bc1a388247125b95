#include "testsupport/StatTestServer.h"

#include "testsupport/Polling.h"

namespace testsupport
{

StatTestServer::Reply StatTestServer::Reply::Token(const std::string& token)
{
    return Raw("{\"status\":true,\"data\":\"" + token + "\"}");
}

StatTestServer::Reply StatTestServer::Reply::Refused()
{
    return Raw("{\"status\":false,\"data\":\"\"}");
}

StatTestServer::Reply StatTestServer::Reply::Raw(std::string body)
{
    Reply reply;
    reply.body = std::move(body);
    return reply;
}

StatTestServer::Reply StatTestServer::Reply::Slow(std::string body, uint64_t bytesPerSecond)
{
    Reply reply = Raw(std::move(body));
    reply.bytesPerSecond = bytesPerSecond;
    return reply;
}

StatTestServer::Reply StatTestServer::Reply::Silent()
{
    Reply reply;
    reply.silent = true;
    return reply;
}

StatTestServer::StatTestServer() : m_default(Reply::Token("T1"))
{
    HttpRoute route;
    route.ranges = false;
    route.headers = {{"Content-Type", "text/html"}};
    route.respond = [this](const HttpRequestRecord& request, HttpRoute& answer) { Answer(request, answer); };
    m_http.SetRoute(kPath, std::move(route));
}

StatTestServer::~StatTestServer()
{
    Stop();
}

bool StatTestServer::Start()
{
    return m_http.Start();
}

bool StatTestServer::Stop()
{
    return m_http.Stop();
}

void StatTestServer::SetDefault(Reply reply)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_default = std::move(reply);
}

void StatTestServer::Queue(Reply reply)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_queue.push_back(std::move(reply));
}

void StatTestServer::Answer(const HttpRequestRecord&, HttpRoute& route)
{
    Reply reply;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_queue.empty())
        {
            reply = m_default;
        }
        else
        {
            reply = std::move(m_queue.front());
            m_queue.pop_front();
        }
    }
    route.body = reply.body;
    route.bytesPerSecond = reply.bytesPerSecond;
    route.silent = reply.silent;
}

std::vector<std::string> StatTestServer::Queries() const
{
    std::vector<std::string> queries;
    for (const HttpRequestRecord& request : m_http.Requests())
    {
        if (request.path != kPath) continue;
        const size_t mark = request.target.find('?');
        queries.push_back(mark == std::string::npos ? std::string() : request.target.substr(mark + 1));
    }
    return queries;
}

std::vector<std::string> StatTestServer::QueriesStartingWith(const std::string& prefix) const
{
    std::vector<std::string> found;
    for (std::string& query : Queries())
    {
        if (query.compare(0, prefix.size(), prefix) == 0) found.push_back(std::move(query));
    }
    return found;
}

bool StatTestServer::WaitFor(const std::string& prefix, size_t count, unsigned timeoutMs) const
{
    return WaitUntil([&] { return QueriesStartingWith(prefix).size() >= count; }, timeoutMs);
}

std::string QueryValue(const std::string& query, const std::string& name)
{
    size_t start = 0;
    while (start <= query.size())
    {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string field = query.substr(start, end - start);
        if (field.compare(0, name.size() + 1, name + "=") == 0) return field.substr(name.size() + 1);
        start = end + 1;
    }
    return std::string();
}

std::string DecodeQueryValue(const std::string& value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i)
    {
        if (value[i] == '+')
            out += ' ';
        else if (value[i] == '%' && i + 2 < value.size())
        {
            out += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
            i += 2;
        }
        else
            out += value[i];
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> QueryPairs(const std::string& target)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    const size_t q = target.find('?');
    if (q == std::string::npos) return pairs;
    const std::string rest = target.substr(q + 1);
    size_t start = 0;
    for (;;)
    {
        const size_t amp = rest.find('&', start);
        const std::string part = rest.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        const size_t eq = part.find('=');
        pairs.emplace_back(part.substr(0, eq),
                           eq == std::string::npos ? std::string() : DecodeQueryValue(part.substr(eq + 1)));
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return pairs;
}

} // namespace testsupport
