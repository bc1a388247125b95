// Splitting delimited strings and taking values out of tool listings (aapt
// "dump badging", VBoxManage, adb). Comparisons are exact (case-sensitive).
// Positions are size_t with std::string::npos as "not found"; nothing throws
// for any position or text.
#pragma once

#include <atlstr.h>

#include <string>
#include <vector>

// The splitters differ on purpose when the delimiter never occurs:
//   SplitString returns the whole text as the only piece;
//   SplitStringA (like SplitStringW) returns no pieces and 0.
// With at least one delimiter all of them keep empty pieces, including the one
// after a trailing delimiter. An empty delimiter gives no pieces.

// Splits `text` at every `delimiter` into `out`; 1 when the delimiter occurs.
BOOL SplitStringA(std::vector<std::string>& out, const std::string& delimiter, const std::string& text);

// Splits `text` at every `separator` into `out`; 1 when the separator occurs.
BOOL SplitStringW(const ATL::CStringW& text, const ATL::CStringW& separator, std::vector<ATL::CStringW>& out);

// Splits `text` at every `delimiter` into `out`.
void SplitString(const ATL::CStringW& text, const ATL::CStringW& delimiter, std::vector<ATL::CStringW>& out);

// The arguments of a command line as CommandLineToArgvW splits it (the first is
// the program) in `out`. False, with `out` empty, for an empty text (which that
// function answers with the running program's path) or when the split fails.
bool SplitCommandLine(const ATL::CStringW& commandLine, std::vector<ATL::CStringW>& out);

// `out` = the text between the first `startMarker` at or after `startPos` and
// the next `endMarker` behind it; empty when either marker is missing.
void GetStringBetween(const std::string& startMarker, std::string& out, const std::string& text,
                      const std::string& endMarker, size_t startPos);

// `out` = the single-quoted value after `attrKey` on the line that holds
// `lineKey` (the first one): "package: name='com.x' ..." with "package:" and
// "name=" gives com.x. Empty when the attribute is not on that line or no line
// feed ends the line.
void GetQuotedAttr(std::string& out, const std::string& text, const std::string& lineKey,
                   const std::string& attrKey);

// `out` = the text inside the first pair of single quotes at or after `key`;
// empty when the key or the quotes are missing.
void GetQuotedValue(std::string& out, const std::string& text, const std::string& key);
