#include "platform/vbox_com/model/state_file.h"

#include "platform/vbox_com/model/json_io.h"
#include "platform/vbox_com/model/text.h"

#include <cstdlib>

namespace vboxcom
{

namespace
{

const char* const kLockTypes[] = {"shared", "write", "launch"};
const char* const kErrorForms[] = {"errorInfo", "none", "exception"};

template <class Enum, size_t N>
bool ReadEnum(const Json::Value& object, const char* key, const char* const (&names)[N], Enum& out)
{
    const Json::Value& v = object[key];
    if (v.isNull()) return true;
    if (!v.isString()) return false;
    for (size_t i = 0; i < N; ++i)
    {
        if (v.asString() == names[i])
        {
            out = static_cast<Enum>(i);
            return true;
        }
    }
    return false;
}

// An HRESULT as a signed or unsigned 32-bit number, or as "0x...." text.
bool ReadHresult(const Json::Value& object, const char* key, HRESULT& out)
{
    const Json::Value& v = object[key];
    if (v.isNull()) return true;
    if (v.isInt())
    {
        out = static_cast<HRESULT>(v.asInt());
        return true;
    }
    if (v.isUInt())
    {
        out = static_cast<HRESULT>(v.asUInt());
        return true;
    }
    if (v.isString())
    {
        const std::string text = v.asString();
        char* end = nullptr;
        unsigned long long n = std::strtoull(text.c_str(), &end, 0);
        if (text.empty() || *end != '\0' || n > 0xFFFFFFFFull) return false;
        out = static_cast<HRESULT>(static_cast<unsigned long>(n));
        return true;
    }
    return false;
}

bool ReadProgress(const Json::Value& object, const char* key, ProgressOption& out)
{
    const Json::Value& v = object[key];
    if (v.isNull()) return true;
    return v.isObject() && ReadInt(v, "delayMs", out.delayMs) && ReadHresult(v, "resultCode", out.resultCode) &&
           ReadBool(v, "never", out.never) && out.delayMs >= 0;
}

Json::Value ProgressValue(const ProgressOption& p)
{
    Json::Value v(Json::objectValue);
    v["delayMs"] = p.delayMs;
    v["resultCode"] = static_cast<int>(p.resultCode);
    v["never"] = p.never;
    return v;
}

// One of two words: the first gives false, the second true.
bool ReadChoice(const Json::Value& object, const char* key, const char* no, const char* yes, bool& out)
{
    const Json::Value& v = object[key];
    if (v.isNull()) return true;
    if (!v.isString() || (v.asString() != no && v.asString() != yes)) return false;
    out = v.asString() == yes;
    return true;
}

} // namespace

const wchar_t* LockTypeName(LockType type) noexcept
{
    switch (type)
    {
    case LockType::Shared: return L"shared";
    case LockType::Write: return L"write";
    case LockType::Launch: return L"launch";
    }
    return L"?";
}

bool StateFile::Parse(const std::string& text, std::string* error)
{
    *this = StateFile();
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return true;
    Json::Value root;
    if (!ParseJson(text, root, error)) return false;
    if (!root.isObject()) return Fail(error, "the state is not a JSON object");

    if (!ReadArray(root, "machines", machines, [](const Json::Value& v, MachineEntry& m) {
            return ReadWide(v, "id", m.id) && ReadWide(v, "settingsFile", m.settingsFile) &&
                   ReadInt(v, "state", m.state) && !NormalizeId(m.id).empty();
        }))
        return Fail(error, "bad \"machines\"");
    if (!ReadArray(root, "media", media, [](const Json::Value& v, MediumEntry& m) {
            return ReadWide(v, "id", m.id) && ReadWide(v, "location", m.location) &&
                   ReadInt(v, "forcedState", m.forcedState) && !NormalizeId(m.id).empty() && !m.location.empty();
        }))
        return Fail(error, "bad \"media\"");
    if (!ReadArray(root, "locks", locks, [](const Json::Value& v, SessionLock& l) {
            int pid = 0;
            const Json::Value& start = v["processStart"];
            if (!start.isNull() && !start.isUInt64()) return false;
            l.processStart = start.isNull() ? 0 : start.asUInt64();
            bool ok = ReadWide(v, "machine", l.machineId) && ReadEnum(v, "type", kLockTypes, l.type) &&
                      ReadInt(v, "pid", pid) && ReadWide(v, "session", l.session) && pid >= 0;
            l.pid = static_cast<DWORD>(pid);
            return ok;
        }))
        return Fail(error, "bad \"locks\"");
    if (!ReadArray(root, "injections", injections, [](const Json::Value& v, Injection& i) {
            return ReadWide(v, "object", i.object) && ReadWide(v, "member", i.member) &&
                   ReadWide(v, "match", i.match) && ReadInt(v, "times", i.times) &&
                   ReadHresult(v, "hresult", i.hresult) && ReadWide(v, "description", i.description) &&
                   ReadEnum(v, "errorForm", kErrorForms, i.form) && !i.member.empty();
        }))
        return Fail(error, "bad \"injections\"");

    const Json::Value& o = root["options"];
    if (!o.isNull())
    {
        if (!o.isObject()) return Fail(error, "bad \"options\"");
        if (!ReadChoice(o, "listElement", "dispatch", "unknown", options.listsAsUnknown) ||
            !ReadChoice(o, "emptyList", "array", "empty", options.emptyListAsEmpty) ||
            !ReadChoice(o, "missingConsole", "failure", "null", options.missingConsoleAsNull))
            return Fail(error, "bad list or console option");
        if (!ReadInt(o, "waitCapMs", options.waitCapMs) || options.waitCapMs < 0 ||
            !ReadProgress(o, "launchProgress", options.launch) ||
            !ReadProgress(o, "powerDownProgress", options.powerDown))
            return Fail(error, "bad wait or progress option");
        const Json::Value& c = o["clientCreation"];
        if (!c.isNull() && (!c.isObject() || !ReadInt(c, "failures", options.clientCreation.failures) ||
                            !ReadBool(c, "untilMarker", options.clientCreation.untilMarker) ||
                            !ReadHresult(c, "hresult", options.clientCreation.hresult)))
            return Fail(error, "bad \"clientCreation\"");
    }
    return true;
}

std::string StateFile::Serialize() const
{
    Json::Value root(Json::objectValue);
    Json::Value& m = root["machines"] = Json::Value(Json::arrayValue);
    for (const MachineEntry& e : machines)
    {
        Json::Value v(Json::objectValue);
        v["id"] = WideValue(e.id);
        v["settingsFile"] = WideValue(e.settingsFile);
        v["state"] = e.state;
        m.append(v);
    }
    Json::Value& d = root["media"] = Json::Value(Json::arrayValue);
    for (const MediumEntry& e : media)
    {
        Json::Value v(Json::objectValue);
        v["id"] = WideValue(e.id);
        v["location"] = WideValue(e.location);
        v["forcedState"] = e.forcedState;
        d.append(v);
    }
    Json::Value& l = root["locks"] = Json::Value(Json::arrayValue);
    for (const SessionLock& e : locks)
    {
        Json::Value v(Json::objectValue);
        v["machine"] = WideValue(e.machineId);
        v["type"] = kLockTypes[static_cast<int>(e.type)];
        v["pid"] = static_cast<Json::UInt>(e.pid);
        v["processStart"] = static_cast<Json::UInt64>(e.processStart);
        v["session"] = WideValue(e.session);
        l.append(v);
    }
    Json::Value& o = root["options"] = Json::Value(Json::objectValue);
    o["listElement"] = options.listsAsUnknown ? "unknown" : "dispatch";
    o["emptyList"] = options.emptyListAsEmpty ? "empty" : "array";
    o["missingConsole"] = options.missingConsoleAsNull ? "null" : "failure";
    o["waitCapMs"] = options.waitCapMs;
    o["launchProgress"] = ProgressValue(options.launch);
    o["powerDownProgress"] = ProgressValue(options.powerDown);
    Json::Value& c = o["clientCreation"] = Json::Value(Json::objectValue);
    c["failures"] = options.clientCreation.failures;
    c["untilMarker"] = options.clientCreation.untilMarker;
    c["hresult"] = static_cast<int>(options.clientCreation.hresult);
    Json::Value& i = root["injections"] = Json::Value(Json::arrayValue);
    for (const Injection& e : injections)
    {
        Json::Value v(Json::objectValue);
        v["object"] = WideValue(e.object);
        v["member"] = WideValue(e.member);
        v["match"] = WideValue(e.match);
        v["times"] = e.times;
        v["hresult"] = static_cast<int>(e.hresult);
        v["description"] = WideValue(e.description);
        v["errorForm"] = kErrorForms[static_cast<int>(e.form)];
        i.append(v);
    }
    return WriteJson(root);
}

bool StateFile::Load(const std::wstring& path, std::string* error)
{
    std::string text;
    if (!ReadFileBytes(path, text))
    {
        if (::GetLastError() == ERROR_FILE_NOT_FOUND || ::GetLastError() == ERROR_PATH_NOT_FOUND)
        {
            *this = StateFile();
            return true;
        }
        return Fail(error, "the state file cannot be read");
    }
    return Parse(text, error);
}

bool StateFile::Save(const std::wstring& path) const
{
    return WriteFileReplacing(path, Serialize());
}

} // namespace vboxcom
