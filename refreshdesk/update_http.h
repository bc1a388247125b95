// The update check's one HTTP exchange: a form POST to the update service.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

#include "common/service_hosts.h"

namespace refreshdesk
{

struct HttpLimits
{
    DWORD timeoutMs = 30000;             // connect, send and receive, each
    size_t replyCapBytes = 8 * 1024 * 1024;
};

// POSTs `body` to `target` (a path and query beginning with "/") on the
// endpoint, with the single header "Content-Type: application/x-www-form-urlencoded",
// the default proxy settings and a kept connection. True with the whole reply
// in `reply` when the status is 2xx and the reply fits the cap; otherwise false,
// `reply` empty and `why` saying what failed.
bool PostUpdateCheck(const common::ServiceEndpoint& endpoint, const std::string& target, const std::string& body,
                     const HttpLimits& limits, std::string& reply, std::wstring& why);

} // namespace refreshdesk
