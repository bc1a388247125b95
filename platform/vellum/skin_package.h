// Skin packages (*.vlp): a zip archive or a folder holding a layout and the
// scripts it names.
//
//   <skin>
//     <window title="Tavoli"/>
//     <script src="main.js"/>
//     <script src="lib/util.js"/>
//   </skin>
//
// The layout is UTF-8 XML (read with TinyXML); scripts are UTF-8 (a BOM is
// allowed) and run in the layout's order. Names inside a package follow
// common::JoinUnderRoot's rules ("/" or "\" between folders, no "..", no drive).
// Caps: layout 64 KiB, script 1 MiB, 16 scripts.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace vellum
{

inline constexpr size_t kMaxLayoutBytes = 64 * 1024;
inline constexpr size_t kMaxScriptBytes = 1024 * 1024;
inline constexpr size_t kMaxScripts = 16;

struct SkinScript
{
    std::wstring name; // as the layout names it, or the override's path
    std::wstring text;
};

struct SkinContent
{
    std::wstring title;   // the window's title ("" without a <window> element)
    std::wstring folder;  // the folder that holds the package, without a trailing backslash
    std::vector<SkinScript> scripts;
};

// Reads `package` (a full path) with its layout `layout`. With a non-empty
// `scriptOverride` (a file path), that file is the one script and the layout's
// scripts are not read. S_OK, or a failure with `error` saying what is wrong.
HRESULT ReadSkinPackage(const std::wstring& package, const std::wstring& layout, const std::wstring& scriptOverride,
                        SkinContent& content, std::wstring& error);

// Reads a whole file of at most `maxBytes` bytes.
HRESULT ReadCappedFile(const std::wstring& path, size_t maxBytes, std::string& data);

} // namespace vellum
