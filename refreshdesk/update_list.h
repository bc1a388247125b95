// The update list and the update check's request and reply, as plain functions
// over bytes and TinyXML documents (no hub, no network), so that each rule can
// be tested on its own.
//
// The update list (UpdateFileList.xml in TempUpdate) is both the request body
// and the reply: the service answers with a new list in the same format. Every
// element is looked up by name as the first child of that name; items and news
// lines are taken in document order. A missing element reads as empty text.
//
//   update
//     updateSetting: version, mgrType, updateMode, mainVerUp, customize,
//                    downUrlG, downUrlB, oriVersion, versionNews/newsItem...
//     updateItems:   item... with fileName, fileVersion, newVersion, fileType,
//                    fileUrl, runFile and fileSha256 (64 hex digits; an item
//                    without it is never fetched)
//
// Texts are bytes in the thread's ANSI code page, except news lines (UTF-8).
#pragma once

#include <windows.h>

#include <atlstr.h>

#include <string>
#include <vector>

class TiXmlDocument;
class TiXmlElement;

namespace refreshdesk
{

// One update file to fetch. The four texts keep the list's narrow form (thread
// ANSI code page, at most 259 characters and the terminator).
struct UpdateFileItem
{
    char szLocalPath[MAX_PATH]; // where the file is stored: TempUpdate\fileName
    char szUrl[MAX_PATH];       // where it is fetched from
    char szRunPath[MAX_PATH];   // TempUpdate\runFile; empty: nothing to run
    char szFileType[MAX_PATH];  // how it is applied ("zip", ".exe", ...)
    char szSha256[65];          // the digest the fetched file must have, lower case
};

// Update result codes: the outcome the hub reports when it quits.
enum ResultCode : int
{
    kResultNone = 0,          // told to quit before any other outcome
    kResultEmptyReply = 1,    // no usable reply (network failure, non-2xx, too large)
    kResultNotXml = 2,        // the reply does not begin with "<?xml"
    kResultBadList = 3,       // not well-formed, or no update/updateItems
    kResultNothingToFetch = 4,
    kResultApplied = 5,
    kResultLowMemory = 6,
};

// 0 when the reply may be an update list: not empty, and "<?xml" (any case)
// at its start or right after a UTF-8 byte-order mark. Else kResultEmptyReply
// or kResultNotXml.
int ClassifyReply(const std::string& reply);

// Parses bytes into `doc`, letting TinyXML detect the encoding (byte-order
// mark or declaration). False when the text is not well-formed XML.
bool ParseUpdateList(const std::string& bytes, TiXmlDocument& doc);
// Whether the bytes begin with a UTF-8 byte-order mark.
bool HasByteOrderMark(const std::string& bytes);
// The list's text as TinyXML writes it, after a UTF-8 byte-order mark when
// asked (the mark of the text it was read from is kept so).
std::string SerializeUpdateList(const TiXmlDocument& doc, bool byteOrderMark);

// update/updateItems and update/updateSetting; null when missing.
const TiXmlElement* FindUpdateItems(const TiXmlDocument& doc);
TiXmlElement* FindUpdateSetting(TiXmlDocument& doc);

// The text of the first child element `name`; "" when there is none.
std::string ChildText(const TiXmlElement* parent, const char* name);
// Sets the text of the first child element `name`, adding it when missing.
void SetChildText(TiXmlElement& parent, const char* name, const std::string& text);

enum class ItemVerdict
{
    Fetch,    // `out` is filled
    UpToDate, // fileVersion equals newVersion byte for byte
    Dropped,  // refused; `why` says why
};

// Judges one item of updateItems against the TempUpdate folder (a full path
// without a trailing backslash). An item is dropped when a text is longer than
// 259 characters, when fileName (or a non-empty runFile) would not stay a
// plain path below TempUpdate, when a path does not fit or cannot be written
// in the ANSI code page, or when fileSha256 is missing or not 64 hex digits.
ItemVerdict ReadUpdateItem(const TiXmlElement& item, const ATL::CStringW& tempUpdateDir, UpdateFileItem& out,
                           std::wstring& why);

// The values of updateSetting that the hub acts on, as the list holds them.
struct UpdateSetting
{
    std::string version;
    std::string mgrType;
    std::string updateMode;
    std::string mainVerUp;
    std::string customize;
    std::string downUrlG;
    std::string downUrlB;
    std::vector<std::string> news; // versionNews/newsItem, in order (UTF-8)
};
UpdateSetting ReadUpdateSetting(const TiXmlElement& updateSetting);

// The decimal value of a text as the list's numbers are read (atoi: leading
// blanks and a sign taken, stopping at the first non-digit; 0 for none).
int ListNumber(const std::string& text);

// The download page for the engine type: downUrlG for 0, downUrlB for 1,
// empty for any other.
std::string DownloadPageFor(const UpdateSetting& setting);

// What the update check sends besides the list.
struct CheckRequest
{
    ATL::CStringW version;   // [Setting] ProVersion
    ATL::CStringW mgrType;   // [Selector] mgrtype, as text
    bool windows64 = false;
    int express = 0;         // [Selector] Express
    int vtx = 0;             // [Setting] IsSupportVTX
    ATL::CStringW cpu;
    ATL::CStringW channel;   // [Setting] Channel
    ATL::CStringW customize; // [Setting] Customize
};
inline constexpr char kCheckPath[] = "/check_version.php";
// "/check_version.php?ver=..&type=..&os_bit=..&exp=..&vtx=..&cpu=..&cnl=..&uc=..",
// each value percent-encoded over its bytes in the thread's ANSI code page, so
// blanks, "&" or "#" in a value keep it one value.
std::string BuildCheckTarget(const CheckRequest& request);
// "xml=" followed by the stored list's bytes, as they are.
std::string BuildCheckBody(const std::string& storedList);

// Text conversions of the list's narrow texts.
ATL::CStringW FromAnsi(const std::string& text);
ATL::CStringW FromUtf8(const std::string& text);
// False when a character has no form in the thread's ANSI code page.
bool ToAnsi(const ATL::CStringW& text, std::string& out);

} // namespace refreshdesk
