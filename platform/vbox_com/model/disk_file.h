// Disk files of the stand-in: the first line holds the image id
// ("VBOXCOM-DISK {id}"); what follows is the image's content.
#pragma once

#include <string>

namespace vboxcom
{

// The image id of an existing file: the one in its first line, else one derived
// from its full path (the same path always gives the same id). Empty when the
// file cannot be read.
std::wstring ReadDiskId(const std::wstring& path);
// The id derived from a full path, compared without case.
std::wstring DerivedDiskId(const std::wstring& fullPath);
// Writes `id` into an existing file, keeping the content after the id line.
bool WriteDiskId(const std::wstring& path, const std::wstring& id);
// Makes a disk file with an id line and `content` after it.
bool CreateDiskFile(const std::wstring& path, const std::wstring& id, const std::string& content = "disk image\n");

} // namespace vboxcom
