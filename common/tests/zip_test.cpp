// Zip extraction with ordinary and hostile archives. The archives are made with
// the tests' zip writer; the lying one is patched afterwards.
//
// This program replaces the global operator new to record the largest single
// allocation, so it runs apart from the other tests of the library.
#include "common/sys_util.h"
#include "common/zip_extract.h"
#include "testsupport/ZipWriter.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "test_util.h"

// --- the largest allocation while tracking is on ----------------------------
namespace
{
std::atomic<bool> g_tracking{false};
std::atomic<size_t> g_largest{0};

void* Allocate(size_t size)
{
    if (g_tracking.load())
    {
        size_t seen = g_largest.load();
        while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {}
        // Refuse what a naive extractor would ask for, instead of committing it.
        if (size > (256u << 20)) return nullptr;
    }
    return std::malloc(size ? size : 1);
}
} // namespace

// GCC cannot see that these replace the pair it warns about.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size)
{
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size)
{
    return operator new(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept
{
    std::free(p);
}

namespace
{
using testutil::TempFolder;

struct TrackAllocations
{
    TrackAllocations()
    {
        g_largest = 0;
        g_tracking = true;
    }
    ~TrackAllocations() { g_tracking = false; }
};

using Entry = testsupport::ZipEntry;

void WriteZip(const std::wstring& path, const std::vector<Entry>& entries)
{
    ASSERT_TRUE(testsupport::MakeZip(path, entries)) << "cannot write the test archive";
}

void Put32(std::string& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Patches the uncompressed size of entry `name` in its local and its central
// header, so both agree on the lie.
void PatchDeclaredSize(const std::wstring& path, const std::string& name, uint32_t size)
{
    std::string bytes = testutil::ReadFile(path);
    int patched = 0;
    for (size_t at = 0; at + 46 <= bytes.size(); ++at)
    {
        if (bytes.compare(at, 4, "PK\x03\x04", 4) == 0 &&
            bytes.compare(at + 30, name.size(), name) == 0 &&
            static_cast<unsigned char>(bytes[at + 26]) == name.size())
        {
            Put32(bytes, at + 22, size);
            ++patched;
        }
        if (bytes.compare(at, 4, "PK\x01\x02", 4) == 0 &&
            bytes.compare(at + 46, name.size(), name) == 0 &&
            static_cast<unsigned char>(bytes[at + 28]) == name.size())
        {
            Put32(bytes, at + 24, size);
            ++patched;
        }
    }
    ASSERT_EQ(patched, 2);
    testutil::WriteFile(path, bytes);
}

// Flips the first stored data byte of entry `name`.
void CorruptData(const std::wstring& path, const std::string& name)
{
    std::string bytes = testutil::ReadFile(path);
    const size_t at = bytes.find(std::string("PK\x03\x04", 4));
    ASSERT_EQ(bytes.compare(at + 30, name.size(), name), 0);
    const size_t extra = static_cast<unsigned char>(bytes[at + 28]) | (static_cast<unsigned char>(bytes[at + 29]) << 8);
    bytes[at + 30 + name.size() + extra] ^= 0x55;
    testutil::WriteFile(path, bytes);
}

std::string Narrow(const std::wstring& wide)
{
    return std::string(ATL::CStringA(wide.c_str()).GetString());
}

// The names in `folder`, "." and ".." left out.
std::vector<std::wstring> List(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do
    {
        if (wcscmp(data.cFileName, L".") && wcscmp(data.cFileName, L"..")) names.push_back(data.cFileName);
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

bool IsFolder(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

CSysUtil& Util()
{
    return CSysUtil::GetInstance();
}
} // namespace

TEST(UnzipAll, ExtractsSubfoldersBelowTheArchivesFolder)
{
    TempFolder temp;
    const std::wstring archive = temp / L"pack.zip";
    WriteZip(archive, {{"a.txt", "A"}, {"sub/b.txt", "B"}, {"sub/deeper/c.txt", std::string(200000, 'c')},
                      {"stored.txt", "S", 0, false, 0}, {"empty.txt", ""}});
    EXPECT_TRUE(Util().UnzipAll(Narrow(archive)));
    EXPECT_EQ(testutil::ReadFile(temp / L"a.txt"), "A");
    EXPECT_EQ(testutil::ReadFile(temp / L"sub\\b.txt"), "B");
    EXPECT_EQ(testutil::ReadFile(temp / L"sub\\deeper\\c.txt"), std::string(200000, 'c'));
    EXPECT_EQ(testutil::ReadFile(temp / L"stored.txt"), "S");
    EXPECT_TRUE(testutil::Exists(temp / L"empty.txt"));
}

TEST(UnzipAll, HostileNamesWriteNothingOutsideTheFolder)
{
    TempFolder temp;
    testutil::MakeDir(temp / L"inner");
    const std::wstring archive = temp / L"inner\\hostile.zip";
    const std::string marker = "escaped_" + std::to_string(::GetCurrentProcessId()) + ".txt";
    const std::vector<std::string> hostile = {
        "../" + marker,   "..\\" + marker, "a/../../" + marker, "C:\\" + marker, "C:" + marker,
        "/" + marker,     "\\" + marker,   "a:" + marker,       "CON",            "nul.txt",
        std::string(300, 'n'),
    };
    std::vector<Entry> entries;
    for (const std::string& name : hostile) entries.push_back({name, "x"});
    entries.push_back({"ok.txt", "fine"}); // extraction goes on behind the refused ones
    WriteZip(archive, entries);

    EXPECT_TRUE(Util().UnzipAll(Narrow(archive)));
    EXPECT_EQ(List(temp / L"inner"), (std::vector<std::wstring>{L"hostile.zip", L"ok.txt"}));
    EXPECT_EQ(List(temp.path()), std::vector<std::wstring>{L"inner"});
    const std::wstring wideMarker(marker.begin(), marker.end());
    wchar_t current[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, current);
    EXPECT_FALSE(testutil::Exists(L"C:\\" + wideMarker));
    EXPECT_FALSE(testutil::Exists(std::wstring(current) + L"\\" + wideMarker));
}

TEST(UnzipAll, FolderEntries)
{
    TempFolder temp;
    const std::wstring archive = temp / L"folders.zip";
    WriteZip(archive, {{"dir/", ""}, {"back\\", ""}, {"attr", "", FILE_ATTRIBUTE_DIRECTORY}, {"x/y/z/", ""}});
    EXPECT_TRUE(Util().UnzipAll(Narrow(archive)));
    for (const wchar_t* folder : {L"dir", L"back", L"attr", L"x\\y\\z"})
        EXPECT_TRUE(IsFolder(temp / folder)) << folder;
}

TEST(UnzipAll, NamesOutsideTheAnsiCodePage)
{
    TempFolder temp;
    const std::wstring archive = temp / L"names.zip";
    // UTF-8 names (flag bit 11): Japanese and Cyrillic folder names.
    const std::string utf8Name = "\xE6\x97\xA5\xE6\x9C\xAC/\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt";
    std::vector<Entry> entries = {{utf8Name, "utf8", 0, true}};
    // A name in the ANSI code page, without the flag.
    const ATL::CStringA ansi(L"caf\u00E9");
    const bool ansiHasIt = ATL::CStringW(ansi) == L"caf\u00E9";
    if (ansiHasIt) entries.push_back({std::string(ansi.GetString()) + "/x.txt", "ansi"});
    WriteZip(archive, entries);

    EXPECT_TRUE(Util().UnzipAll(Narrow(archive)));
    EXPECT_EQ(testutil::ReadFile(temp / L"\u65E5\u672C\\\u0444\u0430\u0439\u043B.txt"), "utf8");
    if (ansiHasIt)
    {
        EXPECT_EQ(testutil::ReadFile(temp / L"caf\u00E9\\x.txt"), "ansi");
    }
}

TEST(UnzipAll, MissingEmptyOrBrokenArchivesGiveZero)
{
    TempFolder temp;
    testutil::WriteFile(temp / L"not.zip", "this is not a zip archive");
    WriteZip(temp / L"empty.zip", {});
    EXPECT_FALSE(Util().UnzipAll(Narrow(temp / L"missing.zip")));
    EXPECT_FALSE(Util().UnzipAll(Narrow(temp / L"not.zip")));
    EXPECT_FALSE(Util().UnzipAll(Narrow(temp / L"empty.zip")));
    EXPECT_FALSE(Util().UnzipAll(""));
}

TEST(Unzip, EntriesWhoseDataDoesNotMatchTheirHeadersFailWithoutAPartialFile)
{
    const std::string data(100000, 'd');
    const struct
    {
        const char* what;
        uint32_t declared; // 0: keep the header, corrupt the data instead
        int method;
    } cases[] = {
        {"declares 2 GB", 0x7FFFFFF0u, Z_DEFLATED},
        {"declares 4 GB", 0xFFFFFFF0u, 0},
        {"declares less", 1000u, Z_DEFLATED},
        {"stored data corrupted", 0u, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempFolder temp;
        const std::wstring archive = temp / L"lying.zip";
        WriteZip(archive, {{"big.bin", data, 0, false, c.method}, {"after.txt", "after"}});
        if (c.declared)
            PatchDeclaredSize(archive, "big.bin", c.declared);
        else
            CorruptData(archive, "big.bin");

        {
            TrackAllocations track;
            EXPECT_TRUE(Util().UnzipAll(Narrow(archive)));
            EXPECT_LT(g_largest.load(), 1u << 20);
        }
        EXPECT_FALSE(testutil::Exists(temp / L"big.bin"));
        EXPECT_EQ(testutil::ReadFile(temp / L"after.txt"), "after");

        TrackAllocations track;
        EXPECT_FALSE(Util().UnzipFile(Narrow(archive), "big.bin", (temp / L"out.bin").c_str()));
        EXPECT_LT(g_largest.load(), 1u << 20);
        EXPECT_FALSE(testutil::Exists(temp / L"out.bin"));
    }
}

TEST(UnzipFile, FindsTheEntryWhateverItsCase)
{
    TempFolder temp;
    const std::wstring archive = temp / L"app.apk";
    WriteZip(archive, {{"AndroidManifest.xml", "<m/>"}, {"res/drawable/Icon.PNG", "png bytes"}});
    const std::wstring out = temp / L"icon.png";
    testutil::WriteFile(out, "an older, longer file that is replaced");
    EXPECT_TRUE(Util().UnzipFile(Narrow(archive), "RES/drawable/icon.png", out.c_str()));
    EXPECT_EQ(testutil::ReadFile(out), "png bytes");

    const std::wstring none = temp / L"none.png";
    EXPECT_FALSE(Util().UnzipFile(Narrow(archive), "res/drawable/missing.png", none.c_str()));
    EXPECT_FALSE(Util().UnzipFile(Narrow(temp / L"missing.apk"), "AndroidManifest.xml", none.c_str()));
    EXPECT_FALSE(testutil::Exists(none));
}

TEST(ZipEntryChecks, TargetsAndFolders)
{
    const ATL::CStringW root(L"C:\\root");
    ATL::CStringW target;
    EXPECT_TRUE(common::ZipEntryTarget(root, L"a/b.txt", target));
    EXPECT_EQ(target, L"C:\\root\\a\\b.txt");
    for (const wchar_t* name : {L"../x", L"a\\..\\..\\x", L"C:x", L"\\\\server\\share\\x", L"aux", L""})
    {
        EXPECT_FALSE(common::ZipEntryTarget(root, name, target)) << name;
        EXPECT_TRUE(target.IsEmpty());
    }
}

TEST(ZipEntryData, ReadsWithinTheCapAndRefusesWhatTheExtractorRefuses)
{
    const std::string data(100000, 'd');
    const struct
    {
        const char* what;
        size_t cap;
        uint32_t declared; // 0: the true size; 1: the data corrupted instead
        int method;
        HRESULT expected;
    } cases[] = {
        {"deflated, within the cap", 200000, 0, Z_DEFLATED, S_OK},
        {"stored, exactly the cap", 100000, 0, 0, S_OK},
        {"one byte over the cap", 99999, 0, Z_DEFLATED, HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)},
        {"declares 4 GB", 200000, 0xFFFFFFF0u, 0, HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)},
        // minizip stops at the declared size, and the CRC of the part read fails.
        {"declares less than it holds", 200000, 1000u, Z_DEFLATED, HRESULT_FROM_WIN32(ERROR_CRC)},
        {"declares less, more than the cap follows", 50000, 1000u, 0, HRESULT_FROM_WIN32(ERROR_CRC)},
        {"stored data corrupted", 200000, 1u, 0, HRESULT_FROM_WIN32(ERROR_CRC)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempFolder temp;
        const std::wstring archive = temp / L"entry.zip";
        WriteZip(archive, {{"big.bin", data, 0, false, c.method}});
        if (c.declared == 1)
            CorruptData(archive, "big.bin");
        else if (c.declared)
            PatchDeclaredSize(archive, "big.bin", c.declared);

        common::unique_unzfile zip = common::OpenZipArchive(archive.c_str());
        ASSERT_TRUE(zip);
        ASSERT_EQ(::unzGoToFirstFile(zip.get()), UNZ_OK);
        common::ZipEntry entry;
        ASSERT_TRUE(common::ReadCurrentZipEntry(zip.get(), entry));
        std::string read = "stale";
        TrackAllocations track;
        EXPECT_EQ(common::ReadCurrentZipEntryData(zip.get(), entry, c.cap, read), c.expected);
        // Never more than the cap (and a chunk) in memory, whatever the header says.
        EXPECT_LT(g_largest.load(), c.cap + (128u << 10));
        EXPECT_EQ(read, c.expected == S_OK ? data : std::string());
    }
}
