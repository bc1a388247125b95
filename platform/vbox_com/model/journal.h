// The journal: one JSON object per line, appended by every process that uses
// the stand-in, read back by tests.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

namespace vboxcom
{

// Appends `line` with the calling process's id as member "pid".
bool AppendJournalLine(const std::wstring& path, Json::Value line);
// Every line of the journal that parses; an empty list when it is missing.
std::vector<Json::Value> ReadJournal(const std::wstring& path);

// "0x80004005": how the journal writes HRESULTs.
std::string HresultText(long hr);

} // namespace vboxcom
