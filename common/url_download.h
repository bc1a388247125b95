// Fetching one http or https address into a file with the shell's downloader
// (URLDownloadToFileW), within a bound: a server that stops answering cannot
// hold the caller, which may be a UI thread.
#pragma once

#include <windows.h>

namespace common
{

// Downloads `url` into `path` (replacing it). Only "http://" and "https://"
// addresses are fetched: E_INVALIDARG, touching nothing, for any other and for
// an empty path. S_OK once the whole answer is in the file;
// INET_E_DOWNLOAD_FAILURE when the server answered with a status of 400 or
// more (the downloader would keep its error page as the file); E_ABORT when
// `boundMs` passed first, whether or not the server was sending; else the
// downloader's error. After any of these failures no file is left at `path`.
// COM is initialised on the calling thread for the call when needed.
HRESULT DownloadUrlToFile(const wchar_t* url, const wchar_t* path, DWORD boundMs);

} // namespace common
