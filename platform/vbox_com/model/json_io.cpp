#include "platform/vbox_com/model/json_io.h"

#include "platform/vbox_com/model/text.h"

#include <memory>

namespace vboxcom
{

bool ParseJson(const std::string& text, Json::Value& value, std::string* error)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return true;
    if (error) *error = errors;
    return false;
}

std::string WriteJson(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    return Json::writeString(builder, value) + "\n";
}

std::string WriteJsonLine(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

Json::Value WideValue(const std::wstring& text)
{
    return Json::Value(ToUtf8(text));
}

std::wstring WideOf(const Json::Value& value)
{
    return value.isString() ? FromUtf8(value.asString()) : std::wstring();
}

bool ReadInt(const Json::Value& object, const char* key, int& out)
{
    const Json::Value& v = object[key];
    if (v.isNull()) return true;
    if (!v.isInt()) return false;
    out = v.asInt();
    return true;
}

bool ReadBool(const Json::Value& object, const char* key, bool& out)
{
    const Json::Value& v = object[key];
    if (v.isNull()) return true;
    if (!v.isBool()) return false;
    out = v.asBool();
    return true;
}

bool Fail(std::string* error, const char* what)
{
    if (error) *error = what;
    return false;
}

bool ReadWide(const Json::Value& object, const char* key, std::wstring& out)
{
    const Json::Value& v = object[key];
    if (v.isNull()) return true;
    if (!v.isString()) return false;
    out = FromUtf8(v.asString());
    return true;
}

} // namespace vboxcom
