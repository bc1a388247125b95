// A file from the web that replaces its target only when it is the whole 2xx
// answer: the shell's downloader answers S_OK for an error page and keeps the
// page as the file (checked under Wine 8), and it can stall for ever.
#pragma once

#include <windows.h>

#include <atlstr.h>

#include <string_view>

namespace gamedesk
{

// Whether the address is an http:// or https:// one (case-insensitive).
bool IsWebAddress(std::wstring_view address);

struct CheckedDownload
{
    HRESULT hr = E_FAIL;  // URLDownloadToFileW's answer (E_INVALIDARG: not a web address)
    DWORD httpStatus = 0; // the answer's status; 0 before any header
    bool timedOut = false;
    bool stored = false; // the target now holds the answer
};

// Downloads `address` (http or https only) into a temporary file in
// `tempFolder`, bound by `limitMs`, and moves it over `target` only for S_OK
// with a 2xx status; otherwise the temporary file is removed and the target is
// left as it was. Needs COM on the calling thread.
CheckedDownload DownloadChecked(const CStringW& address, const CStringW& target, const CStringW& tempFolder,
                                DWORD limitMs);

} // namespace gamedesk
