// Target paths of DownloadFileEz: each URL's file lands in the folder
// "apkdownload" beside the host program, under a name taken from the URL when
// that name is a plain file name, else under "dl_" and a hash of the URL.
#pragma once

#include <deque>
#include <string>
#include <vector>

namespace fetchworks
{

// Whether `name` is a plain file name: no separators, wildcards or other
// characters Windows refuses, no "..", no ':', not a device name, not ending in
// a dot or a space.
bool IsPlainFileName(const std::wstring& name);

// The file name for `url`: the last component of its path (query and fragment
// dropped) when it is a plain, safe file name, else "dl_" and 16 hex digits.
std::wstring EzFileName(const std::string& url);

// One narrow save path per URL, in order. False (with the reason) when any of
// them cannot be built inside the folder within 259 characters.
bool BuildEzSavePaths(const std::deque<std::string>& urls, std::vector<std::string>& paths, std::wstring& error);

} // namespace fetchworks
