#include "platform/vbox_com/model/settings_file.h"

#include "platform/vbox_com/model/json_io.h"
#include "platform/vbox_com/model/text.h"

#include <windows.h>

namespace vboxcom
{

bool MachineSettings::Parse(const std::string& text, std::string* error)
{
    *this = MachineSettings();
    Json::Value root;
    if (!ParseJson(text, root, error)) return false;
    if (!root.isObject() || !ReadWide(root, "id", id) || !ReadWide(root, "name", name) || NormalizeId(id).empty())
        return Fail(error, "a settings file needs an id and a name");

    const Json::Value& c = root["storageControllers"];
    const Json::Value& a = root["attachments"];
    const Json::Value& f = root["sharedFolders"];
    if ((!c.isNull() && !c.isArray()) || (!a.isNull() && !a.isArray()) || (!f.isNull() && !f.isArray()))
        return Fail(error, "lists of the settings file must be arrays");
    if (!ReadArray(root, "storageControllers", controllers, [](const Json::Value& v, StorageController& s) {
            return ReadWide(v, "name", s.name) && ReadInt(v, "bus", s.bus);
        }))
        return Fail(error, "bad storage controller");
    if (!ReadArray(root, "attachments", attachments, [](const Json::Value& v, Attachment& s) {
            return ReadWide(v, "controller", s.controller) && ReadInt(v, "port", s.port) &&
                   ReadInt(v, "device", s.device) && ReadWide(v, "medium", s.medium);
        }))
        return Fail(error, "bad attachment");
    if (!ReadArray(root, "sharedFolders", sharedFolders, [](const Json::Value& v, SharedFolder& s) {
            return ReadWide(v, "name", s.name) && ReadWide(v, "hostPath", s.hostPath) &&
                   ReadBool(v, "writable", s.writable) && ReadBool(v, "autoMount", s.autoMount);
        }))
        return Fail(error, "bad shared folder");
    return true;
}

std::string MachineSettings::Serialize() const
{
    Json::Value root(Json::objectValue);
    root["id"] = WideValue(id);
    root["name"] = WideValue(name);
    Json::Value& c = root["storageControllers"] = Json::Value(Json::arrayValue);
    for (const StorageController& s : controllers)
    {
        Json::Value v(Json::objectValue);
        v["name"] = WideValue(s.name);
        v["bus"] = s.bus;
        c.append(v);
    }
    Json::Value& a = root["attachments"] = Json::Value(Json::arrayValue);
    for (const Attachment& s : attachments)
    {
        Json::Value v(Json::objectValue);
        v["controller"] = WideValue(s.controller);
        v["port"] = s.port;
        v["device"] = s.device;
        v["medium"] = s.medium.empty() ? Json::Value() : WideValue(s.medium);
        a.append(v);
    }
    Json::Value& f = root["sharedFolders"] = Json::Value(Json::arrayValue);
    for (const SharedFolder& s : sharedFolders)
    {
        Json::Value v(Json::objectValue);
        v["name"] = WideValue(s.name);
        v["hostPath"] = WideValue(s.hostPath);
        v["writable"] = s.writable;
        v["autoMount"] = s.autoMount;
        f.append(v);
    }
    return WriteJson(root);
}

bool MachineSettings::Load(const std::wstring& path, std::string* error)
{
    std::string text;
    if (!ReadFileBytes(path, text)) return Fail(error, "the settings file cannot be read");
    return Parse(text, error);
}

bool MachineSettings::Save(const std::wstring& path) const
{
    if (FileExists(path) && !::CopyFileW(path.c_str(), (path + L"-prev").c_str(), FALSE)) return false;
    return WriteFileReplacing(path, Serialize());
}

} // namespace vboxcom
