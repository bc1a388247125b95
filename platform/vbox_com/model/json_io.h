// jsoncpp glue shared by the stand-in's files: parsing with an error text,
// pretty and one-line writers, wide strings in and out.
#pragma once

#include <json/json.h>

#include <string>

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

} // namespace vboxcom
