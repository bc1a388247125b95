// Small text, path and file helpers of the stand-in and its test kit.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace vboxcom
{

std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view text);

// Ordinal comparison without case, as Windows compares file names.
bool EqualNoCase(std::wstring_view a, std::wstring_view b) noexcept;

// GetFullPathNameW; the input unchanged when it cannot be resolved.
std::wstring FullPath(const std::wstring& path);
// The part after the last backslash or slash; the folder before it (no trailing separator).
std::wstring FileNameOf(const std::wstring& path);
std::wstring FolderOf(const std::wstring& path);
bool FileExists(const std::wstring& path) noexcept;
// Full path of a loaded module (nullptr: the program), and its folder (no
// trailing backslash); empty when the path cannot be read.
std::wstring ModulePath(HMODULE module);
std::wstring ModuleFolder(HMODULE module);

// The command line as CommandLineToArgvW splits it, the program first.
std::vector<std::wstring> CommandLineArgs();

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in lower case.
std::wstring GuidText(const GUID& guid);
std::wstring NewGuidText();
// An id with or without braces, in any case, as lower case without braces;
// empty when the text is no id.
std::wstring NormalizeId(std::wstring_view id);

// Whole-file reads and writes. A write goes to a temporary file in the same
// folder that is then moved over the target, so readers never see half a file.
bool ReadFileBytes(const std::wstring& path, std::string& bytes);
bool WriteFileReplacing(const std::wstring& path, const std::string& bytes);
bool AppendToFile(const std::wstring& path, const std::string& bytes);

// The value of an environment variable; empty when unset.
std::wstring GetEnv(const wchar_t* name);

} // namespace vboxcom
