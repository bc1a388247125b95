// Where the stand-in keeps its files.
#pragma once

#include <string>

namespace vboxcom
{

constexpr wchar_t kDefaultStateFileName[] = L"vboxcom_state.json";
constexpr wchar_t kDefaultMarkerFileName[] = L"VBoxSVC.marker";

// The state file: named by the environment, else beside the stand-in DLL
// (whose folder is given).
std::wstring StateFilePath(const std::wstring& standinFolder);
// The journal, beside the state file: "<state file without extension>.journal.jsonl".
std::wstring JournalPathFor(const std::wstring& stateFile);
// The service stand-in's marker file: named by the environment, else beside
// VBoxSVC.exe (whose folder is given).
std::wstring MarkerFilePath(const std::wstring& serviceFolder);

} // namespace vboxcom
