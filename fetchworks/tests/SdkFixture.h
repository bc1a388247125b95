// Pieces of the SDK-side tests: the download SDK stand-in loaded by the test
// itself (platform/download_sdk/testkit), zip archives made at run time, and
// the vendor's registry values.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/download_sdk/testkit/sdk_standin_client.h"
#include "testsupport/ZipWriter.h"

// Zip archives of (name, bytes) entries come from the tests' zip writer.
using testsupport::MakeZip;
using testsupport::ZipEntry;

std::string Sha256OfPath(const std::wstring& path);
bool CopyInto(const std::wstring& source, const std::wstring& folder); // creates the folder
void MakeFolders(const std::wstring& folder);

// The vendor's registry values and folders that discovery reads.
struct VendorPlaces
{
    // Removes every value the tests write, under both roots.
    static void Clean();
    static bool Set(HKEY root, const wchar_t* key, const wchar_t* value, const std::wstring& data,
                    DWORD type = REG_SZ);
    static const wchar_t kDsKey[];
    static const wchar_t kOemKey[];
    static const wchar_t kXmpKey[];
    // %LOCALAPPDATA%\Thunder Network (without trailing backslash).
    static std::wstring LocalVendorFolder();
    // The temporary "tp.zip" the engine saves the archive as.
    static std::wstring TempArchive();
};
