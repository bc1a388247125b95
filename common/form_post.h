// One form POST to a web service over WinINet, within bounds: a server that
// stops answering or sends without end cannot hold the caller for ever.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

#include "common/service_hosts.h"

namespace common
{

struct FormPostLimits
{
    DWORD timeoutMs = 30000;                // connect, send and receive, each
    size_t replyCapBytes = 8 * 1024 * 1024; // a longer reply counts as failed
};

struct FormPostResult
{
    DWORD status = 0;     // the HTTP status; 0 when no answer came
    std::string reply;    // the whole reply of a 2xx answer; empty otherwise
    std::wstring failure; // what failed; empty for a whole 2xx reply
    bool Succeeded() const noexcept { return failure.empty(); }
};

// POSTs `body` to `target` (a path, with any query) on the endpoint, with the
// single header "Content-Type: application/x-www-form-urlencoded", the
// preconfigured proxy settings and a kept connection. The reply is read only
// for a 2xx status; a reply over the cap, or one whose read fails, is dropped.
FormPostResult PostForm(const ServiceEndpoint& endpoint, const std::wstring& target, const std::string& body,
                        const FormPostLimits& limits);

} // namespace common
