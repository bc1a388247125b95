// Whole-file reads and writes on wide paths.
//
// Two ways to write: WriteStringToFile truncates the file and writes it in
// place, for callers that need exactly that; ReplaceFileContents never leaves
// a half-written file, for files that record state (a failed write must not
// destroy the record).
#pragma once

#include <windows.h>

#include <atlstr.h>

#include <cstddef>
#include <string>

// 1 when `path` names an existing file (not a folder), else 0. A path with a
// wildcard names no file.
int IsFileExist(const wchar_t* path);

// The whole file as bytes; empty when it is missing or cannot be read.
std::string ReadFileToString(const wchar_t* path);

// Creates or truncates the file (others may read it meanwhile) and writes the
// `length` bytes of `buffer`. 1 when all were written, else 0.
int WriteStringToFile(const char* buffer, size_t length, const wchar_t* path);

namespace common
{

// Writes `bytes` to a temporary file in the folder of `path`, reads it back
// and checks every byte, then moves it over `path` (replacing it, written
// through). On any failure the old file stays as it was, no temporary file is
// left, false is answered and `why` (when given) says what failed.
bool ReplaceFileContents(const wchar_t* path, const std::string& bytes, std::wstring* why = nullptr);

} // namespace common
