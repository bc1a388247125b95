// Small stateless operations that the hubs share: file versions, JSON text
// repair, folder deletion, the colour under the mouse, zip extraction, the
// game-script storage path, process lookup, opening a URL in the user's browser,
// desktop shortcuts, the module name and a formatted debug output.
//
// CSysUtil has no data members and one process-wide instance (GetInstance).
// Its operations are grouped by the source file that defines them; a new group
// adds its own section and its own .cpp.
#pragma once

#include <windows.h>

#include <atlstr.h>

#include <cstdarg>
#include <string>

#include "common/os_version.h"   // IsVistaOrLater, Is64BitWindows
#include "common/string_util.h"  // SplitStringW

class CSysUtil
{
public:
    static CSysUtil& GetInstance();

    // --- sys_util.cpp ---------------------------------------------------------

    // Wide characters an out buffer of GetFileVersion/GetProductVersion must
    // hold: "65535.65535.65535.65535" and its terminator.
    static constexpr size_t kVersionChars = 24;
    // The file (product) version of `path`'s version resource as "a.b.c.d" in
    // `version`, which must hold kVersionChars characters. FALSE (and `version`
    // untouched) for a null argument or a file without a version resource.
    BOOL GetFileVersion(const wchar_t* path, wchar_t* version);
    BOOL GetProductVersion(const wchar_t* path, wchar_t* version);

    // `json` with every bare dotted number after a key turned into a string:
    // {"ver":1.2.3,"n":2} gives {"ver":"1.2.3","n":2}. The new quotes end at the
    // first ",", "}", "]", CR or LF after the ":". Numbers already quoted and
    // plain integers are left alone.
    std::string QuoteDottedNumbers(const std::string& json);

    // DeleteDirectory (common/file_mgr.h): links are never followed.
    BOOL DeleteDir(const ATL::CStringW& folder, const wchar_t* keepFolder);

    // The colour of the screen pixel under the mouse cursor (CLR_INVALID when
    // it cannot be read).
    COLORREF GetCurPosColor();

    // IsWow64Process of this process (FALSE in a 64-bit process, and when the
    // function is missing). To ask whether Windows is 64-bit, use Is64BitWindows.
    BOOL IsWow64();

    // The id of the first process in the system's snapshot whose executable
    // name equals `exeName`, ignoring case; 0 when none does.
    DWORD GetProcessIdByName(const wchar_t* exeName);

    // `text` without its no-break spaces (U+00A0).
    ATL::CStringW RemoveNbsp(const ATL::CStringW& text);

    // The web service's storage path of a game script, "xy/zw/<id>", from the
    // MD5 of the id in decimal followed by a fixed suffix. The text form reads
    // the id like _wtoi (white space, a sign, digits; 0 without digits) but
    // clamps values outside the int range.
    ATL::CStringW GetAppIdPath(int id);
    ATL::CStringW GetAppIdPath(const wchar_t* id);

    // --- zip_extract.cpp ------------------------------------------------------
    // Neither verifies the archive: callers that unpack downloaded code check
    // its SHA-256 first.

    // Writes entry `entryName` (found ignoring case) of the archive at `archive`
    // (ANSI code page) to `outputPath`, replacing it. 1 when the entry was found
    // and written whole; 0 otherwise, with no partial file left.
    BOOL UnzipFile(const std::string& archive, const std::string& entryName, const ATL::CStringW& outputPath);
    // Extracts every entry of `archive` (ANSI code page) into the archive's own
    // folder (common/zip_extract.h says which entries are refused). 0 when the
    // archive cannot be opened or has no first entry, else 1.
    BOOL UnzipAll(const std::string& archive);

    // --- shell_util.cpp -------------------------------------------------------

    // Opens an http: or https: URL with the user's browser command. 1 when the
    // command was started; 0 for any other text or when nothing could be
    // started. Quotes, spaces and control characters in the URL are
    // percent-encoded, so the URL stays one argument.
    BOOL OpenUrl(const wchar_t* url);

    // Saves a shortcut at `shortcutPath` to `target` (working folder: the
    // target's folder) with the arguments "-starttype desktop" and, when given,
    // `extraArgument` behind them (inserted as given: callers quote and validate
    // it), and the icon `iconPath` (index 0) when given. 1 when saved.
    BOOL CreateShortcut(const wchar_t* target, const wchar_t* shortcutPath, const wchar_t* iconPath,
                        const wchar_t* extraArgument);

private:
    CSysUtil() = default;
    ~CSysUtil() = default;
    CSysUtil(const CSysUtil&) = delete;
    CSysUtil& operator=(const CSysUtil&) = delete;
};

// The fallback of CSysUtil::OpenUrl: the htmlfile open command with "-nohome"
// replaced by the URL (encoded the same way). Only http: and https: URLs.
BOOL OpenUrlByHtmlFile(const ATL::CStringW& url);

// File name of the module that contains the calling code (the DLL or EXE this
// library is linked into, never the host program), without folder and extension.
std::wstring GetModuleNameNoExt();

// Formats with the library's wide formatter (%s is a wide string), cuts the
// text to 1023 characters and sends it to the debugger output.
void OutputDebugPrintf(const wchar_t* format, ...);

namespace common
{
// The text OutputDebugPrintf sends.
ATL::CStringW FormatDebugTextV(const wchar_t* format, va_list args);

// Test seam: how OpenUrl and OpenUrlByHtmlFile start the browser command
// (default: CreateProcessW, not inherited handles, shown). Returns the previous
// starter; nullptr restores the default.
typedef bool (*UrlCommandStarter)(const ATL::CStringW& commandLine);
UrlCommandStarter SetUrlCommandStarterForTest(UrlCommandStarter starter);
} // namespace common
