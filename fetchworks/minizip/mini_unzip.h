// minizip.dll: unpacks a whole zip archive into a folder. Fetchworks.dll
// import-links it to unpack the download SDK's archive, which the engine has
// checked by SHA-256 beforehand.
#pragma once

#if defined(MINIZIP_DLL_BUILD)
#define MINIZIP_DLL_API extern "C" __declspec(dllexport)
#else
#define MINIZIP_DLL_API extern "C" __declspec(dllimport)
#endif

// Extracts every entry of the archive `zip` into `folder` (both narrow, in the
// thread's ANSI code page), keeping the archive's inner folders; `folder` is
// created when missing. An entry is written only when its path stays inside
// the folder: entries that are absolute, start with a drive, "\" or "/", are
// UNC paths, hold a ".." component or a device name, or would pass through a
// link, are passed over. Answers 0 only when the archive held entries and every
// one was written; -1 when the archive cannot be read; otherwise the number of
// entries passed over or not written.
MINIZIP_DLL_API int mini_unzip_dll(const char* zip, const char* folder);
