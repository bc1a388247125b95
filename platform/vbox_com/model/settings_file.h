// A guest machine's settings file in the stand-in's own JSON form: id, name,
// storage controllers, attachments and shared folders, in settings order.
#pragma once

#include <string>
#include <vector>

namespace vboxcom
{

struct StorageController
{
    std::wstring name;
    int bus = 1; // 1 = IDE
};

struct Attachment
{
    std::wstring controller;
    int port = 0;
    int device = 0;
    std::wstring medium; // full path of the disk file; empty for an empty drive
};

struct SharedFolder
{
    std::wstring name;
    std::wstring hostPath;
    bool writable = true;
    bool autoMount = true;
};

struct MachineSettings
{
    std::wstring id;
    std::wstring name;
    std::vector<StorageController> controllers;
    std::vector<Attachment> attachments;
    std::vector<SharedFolder> sharedFolders;

    bool Parse(const std::string& text, std::string* error = nullptr);
    std::string Serialize() const;

    // Fails when the file is missing or is not a settings file.
    bool Load(const std::wstring& path, std::string* error = nullptr);
    // Writes the file; an existing file is first kept as "<path>-prev".
    bool Save(const std::wstring& path) const;
};

} // namespace vboxcom
