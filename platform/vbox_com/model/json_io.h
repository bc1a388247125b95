// jsoncpp glue shared by the stand-in's files: parsing with an error text,
// pretty and one-line writers, wide strings in and out.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

namespace vboxcom
{

bool ParseJson(const std::string& text, Json::Value& value, std::string* error);
std::string WriteJson(const Json::Value& value);     // indented, for files people read
std::string WriteJsonLine(const Json::Value& value); // one line, no trailing newline

Json::Value WideValue(const std::wstring& text);
std::wstring WideOf(const Json::Value& value); // empty unless a string

// A member that must be of one type when present.
bool ReadInt(const Json::Value& object, const char* key, int& out);
bool ReadBool(const Json::Value& object, const char* key, bool& out);
bool ReadWide(const Json::Value& object, const char* key, std::wstring& out);

// A list member of objects, each read by `readItem(value, item)`; a missing
// list is empty. False for a list that is no array or an item that fails.
template <class Item, class ReadItem>
bool ReadArray(const Json::Value& root, const char* key, std::vector<Item>& out, ReadItem readItem)
{
    const Json::Value& list = root[key];
    if (list.isNull()) return true;
    if (!list.isArray()) return false;
    for (const Json::Value& v : list)
    {
        if (!v.isObject()) return false;
        Item item;
        if (!readItem(v, item)) return false;
        out.push_back(std::move(item));
    }
    return true;
}

// Sets `*error` (when given) to `what`; false, for parsers to return.
bool Fail(std::string* error, const char* what);

} // namespace vboxcom
