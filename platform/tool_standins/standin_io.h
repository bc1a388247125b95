// What the tool stand-ins share: a scenario file read at start, a record file
// appended per run (both beside the program) and raw writes to standard output.
#pragma once

#include <windows.h>

#include <json/json.h>

#include <string>
#include <vector>

namespace standins
{

// A file beside the program: the program's file name without its extension,
// followed by `suffix`. With a module (a stand-in DLL): beside that module,
// after its file name without the extension.
std::wstring BesideSelf(const wchar_t* suffix, HMODULE module = nullptr);

// The scenario at `path`; an empty object when it is missing or does not parse.
Json::Value ReadScenario(const std::wstring& path);

// What a run records first: "program" (its file name), "cwd" (its current
// folder) and "args" (the command line's arguments after the program).
Json::Value RunRecord(const std::vector<std::wstring>& args);

// Appends `record` as one JSON line to the file at `path`, with the process id
// ("pid") and a system-wide order stamp ("order", the performance counter).
void AppendRecord(const std::wstring& path, Json::Value record);

// A member of `object` as a count of milliseconds (0 when missing), at most 10 minutes.
DWORD Milliseconds(const Json::Value& object, const char* key);

// The event that ends the adb stand-in's servers of the copy at
// `programPath`: copies in other folders or under other names keep their own.
std::wstring AdbStopEventName(const std::wstring& programPath);

// Bytes to standard output exactly as given, in one write.
void WriteOut(const std::string& bytes);

} // namespace standins
