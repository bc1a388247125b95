// Guestctl's standard output: exact bytes, whatever the console code page or
// the C runtime's stdio. The program's fixed texts are code page 936 bytes.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace guestctl
{

// "参数有误！" and a line feed, in code page 936.
inline constexpr char kParamErrorOutput[] = "\xB2\xCE\xCA\xFD\xD3\xD0\xCE\xF3\xA3\xA1\n";
// "VM路径为空" and a line feed, in code page 936.
inline constexpr char kVmPathEmptyOutput[] = "VM\xC2\xB7\xBE\xB6\xCE\xAA\xBF\xD5\n";

// Writes `bytes` as they are to the output sink.
void WriteOutput(const std::string& bytes);

// `text` in code page 936 (characters it lacks become its default character).
std::string ToCodePage936(const wchar_t* text);

// Test seam: receives what would go to standard output. An empty function
// restores the standard-output handle.
using OutputSink = std::function<void(const std::string& bytes)>;
void SetOutputSinkForTest(OutputSink sink);

} // namespace guestctl
