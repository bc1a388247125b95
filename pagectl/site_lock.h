// Which web pages may drive the control once a browser has told it that
// untrusted pages script it: only pages of the allowed origins.
#pragma once

#include <string_view>

namespace pagectl
{

// Whether `url` is an https page whose host (compared without case) and port
// (443 when not given) are those of one entry of `origins`,
// "https://host[:port];...". A URL with user information, a host that is not
// plain letters, digits, dots and hyphens, or any other scheme is refused, as
// is everything when the list is empty.
bool IsAllowedPageUrl(std::wstring_view url, std::wstring_view origins);

} // namespace pagectl
