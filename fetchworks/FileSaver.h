// Writing a downloaded body to its target file.
#pragma once

#include <string>

namespace fetchworks
{

// Whether a save path names its target in full: a drive and its root
// (C:\...) or a UNC path (\\server\share\...). Anything else would be
// resolved against the process's current folder, which the caller does not control.
bool IsFullSavePath(const std::wstring& path) noexcept;

// Creates the missing folders above `path` (the file itself is not made).
// Paths of at most 259 characters only; shorter than 3 characters is a root.
void CreateParentFolders(const std::wstring& path);

// Writes `body` to `path` through a temporary file in the same folder, then
// replaces the target with it. On any failure no new file is left and false is
// answered, with the reason in `error`.
bool SaveBody(const std::wstring& path, const std::string& body, std::wstring& error);

} // namespace fetchworks
