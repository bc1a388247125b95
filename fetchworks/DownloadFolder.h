// The default download folder: the user's application-data folder followed by
// "\Quenta\". Computed once and kept; while it cannot be determined it is
// empty and asked for again at the next use.
#pragma once

#include <string>

namespace fetchworks
{

// Narrow text ending in a backslash, or empty. The string lives for the life
// of the process and never changes once it is not empty.
const std::string& DefaultDownloadFolder();

} // namespace fetchworks
