// Extracting zip archives (minizip) safely with hostile archives:
//   - entry names go through common::JoinUnderRoot, so a refused name (absolute,
//     a drive, ":", a ".." component, a device name, too long a result) is
//     skipped and logged, and nothing is written outside the target folder;
//   - a name ending in "/" or "\" is a folder even without the folder attribute;
//   - entries are streamed in 64 KB chunks; the declared size is never
//     allocated, and data that does not match it, a read error or a CRC error
//     fails the entry and removes its partial file;
//   - names are UTF-8 when the entry says so (flag bit 11), else ANSI code page;
//     the archive, folders and files are opened with wide calls.
// These functions do not verify archives: callers that unpack downloaded code
// check its SHA-256 against a value known beforehand.
#pragma once

#include <windows.h>

#include <atlstr.h>

#include <unzip.h>

#include <string>

#include "common/handles.h"

namespace common
{

namespace handle_traits
{
struct unz_file
{
    typedef unzFile type;
    static unzFile invalid() noexcept { return nullptr; }
    static void close(unzFile f) noexcept { ::unzClose(f); }
};
} // namespace handle_traits
typedef unique_any<handle_traits::unz_file> unique_unzfile;

// Opens `archive` through minizip's Win32 wide 64-bit file functions; null when
// it cannot be opened or is not a zip archive.
unique_unzfile OpenZipArchive(const wchar_t* archive);

// The current entry of an open archive.
struct ZipEntry
{
    ATL::CStringW name;                 // as stored; empty when it cannot be converted
    bool isFolder = false;              // folder attribute (0x10) or a trailing separator
    unsigned long long declaredSize = 0; // uncompressed size from the central directory
};
bool ReadCurrentZipEntry(unzFile zip, ZipEntry& entry);

// Where entry `name` goes below `root` (`root` + "\" + name, "/" as "\"); false,
// with `target` empty, for a name that common::JoinUnderRoot refuses.
bool ZipEntryTarget(const ATL::CStringW& root, const ATL::CStringW& name, ATL::CStringW& target);

// Creates the missing folders of `path` below `root` (`path` lies under it); a
// path ending in a separator is a folder itself.
bool CreateFoldersBelow(const ATL::CStringW& root, const ATL::CStringW& path);

// Streams the current entry into a new file at `target` (CreateFileW with
// `access` and `shareMode`, replacing an existing file). False when the entry
// cannot be opened or the file created, and on a read error, a size mismatch or
// a CRC error; a partial file is removed then.
bool ExtractCurrentZipEntry(unzFile zip, const ZipEntry& entry, const wchar_t* target, DWORD access,
                            DWORD shareMode);

// Reads the current entry whole into `data` (replaced), for callers that use an
// entry in memory. An entry of more than `maxBytes` is refused before anything is
// read (declared size) or as soon as the data passes the cap, so a lying header
// cannot make it allocate more; otherwise the extractor's checks hold.
// S_OK, or HRESULT_FROM_WIN32 of ERROR_FILE_TOO_LARGE (over the cap),
// ERROR_CRC (CRC error), ERROR_INVALID_DATA (data that does not match the
// declared size) or ERROR_READ_FAULT (the entry cannot be opened or read);
// `data` is empty on failure.
HRESULT ReadCurrentZipEntryData(unzFile zip, const ZipEntry& entry, size_t maxBytes, std::string& data);

// Extracts every entry of `archive` below `folder` (which exists). Refused and
// failed entries are skipped and logged. False when the archive cannot be
// opened or has no first entry.
bool ExtractZipArchive(const wchar_t* archive, const ATL::CStringW& folder);

} // namespace common
