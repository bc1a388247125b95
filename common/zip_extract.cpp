#include "common/zip_extract.h"

#include <iowin32.h>

#include <vector>

#include "common/logging.h"
#include "common/path_guard.h"
#include "common/sys_util.h"

namespace common
{
namespace
{
constexpr unsigned long kZipUtf8NameFlag = 0x800;  // general purpose flag bit 11
constexpr unsigned long kDosFolderAttribute = 0x10;
constexpr unsigned kChunkBytes = 64 * 1024;

class CZipExtract
{
public:
    DECLARE_CLASS_LOGGER(CZipExtract)
};
#define ZIP_LOG_WARN(...) LOG4CPLUS_WARN(CZipExtract::_Logger(), __VA_ARGS__)

std::wstring NameForLog(const ATL::CStringW& name)
{
    return LogSafe(std::wstring_view(name.GetString(), static_cast<size_t>(name.GetLength())));
}

ATL::CStringW ConvertName(const std::vector<char>& raw, unsigned long flags)
{
    if (raw.empty()) return ATL::CStringW();
    const bool utf8 = (flags & kZipUtf8NameFlag) != 0;
    const UINT codePage = utf8 ? CP_UTF8 : CP_ACP;
    const DWORD strict = utf8 ? MB_ERR_INVALID_CHARS : 0;
    const int length = ::MultiByteToWideChar(codePage, strict, raw.data(), static_cast<int>(raw.size()), nullptr, 0);
    if (length <= 0) return ATL::CStringW();
    ATL::CStringW name;
    wchar_t* buffer = name.GetBufferSetLength(length);
    ::MultiByteToWideChar(codePage, strict, raw.data(), static_cast<int>(raw.size()), buffer, length);
    name.ReleaseBuffer(length);
    return name;
}

bool WriteAll(HANDLE file, const char* data, size_t size)
{
    while (size > 0)
    {
        DWORD written = 0;
        if (!::WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

// What went wrong with an entry's data.
enum class EntryFault
{
    None,
    Read,
    MoreThanDeclared,
    LessThanDeclared,
    OverCap,
    Write,
    Crc,
    Close,
};

const wchar_t* FaultText(EntryFault fault)
{
    switch (fault)
    {
    case EntryFault::None: return L"no fault";
    case EntryFault::Read: return L"read error";
    case EntryFault::MoreThanDeclared: return L"more data than the header declares";
    case EntryFault::LessThanDeclared: return L"less data than the header declares";
    case EntryFault::OverCap: return L"larger than allowed";
    case EntryFault::Write: return L"write error";
    case EntryFault::Crc: return L"CRC error";
    case EntryFault::Close: return L"error when closing the entry";
    }
    return L"unknown fault";
}

// Streams the open entry chunk by chunk into `write` (false: a write error),
// never past the declared size nor `cap`.
template <class Write>
EntryFault CopyEntry(unzFile zip, const ZipEntry& entry, unsigned long long cap, Write write)
{
    std::vector<char> chunk(kChunkBytes);
    unsigned long long total = 0;
    for (;;)
    {
        const int read = ::unzReadCurrentFile(zip, chunk.data(), kChunkBytes);
        if (read < 0) return EntryFault::Read;
        if (read == 0) break;
        total += static_cast<unsigned>(read);
        if (total > entry.declaredSize) return EntryFault::MoreThanDeclared;
        if (total > cap) return EntryFault::OverCap;
        if (!write(chunk.data(), static_cast<size_t>(read))) return EntryFault::Write;
    }
    if (total != entry.declaredSize) return EntryFault::LessThanDeclared;
    return EntryFault::None;
}

// Closes the open entry; closing checks the CRC once the whole entry was read.
// The first fault wins.
EntryFault CloseEntry(unzFile zip, EntryFault fault)
{
    const int closed = ::unzCloseCurrentFile(zip);
    if (fault != EntryFault::None) return fault;
    if (closed == UNZ_CRCERROR) return EntryFault::Crc;
    if (closed != UNZ_OK) return EntryFault::Close;
    return EntryFault::None;
}
} // namespace

unique_unzfile OpenZipArchive(const wchar_t* archive)
{
    if (!archive || !*archive) return unique_unzfile();
    zlib_filefunc64_def functions = {};
    ::fill_win32_filefunc64W(&functions);
    return unique_unzfile(::unzOpen2_64(archive, &functions));
}

bool ReadCurrentZipEntry(unzFile zip, ZipEntry& entry)
{
    entry = ZipEntry();
    unz_file_info64 info = {};
    if (::unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
    // The raw name, zero bytes included, so the name checks see them.
    std::vector<char> raw(info.size_filename + 1, '\0');
    if (::unzGetCurrentFileInfo64(zip, &info, raw.data(), static_cast<uLong>(raw.size()), nullptr, 0, nullptr, 0) !=
        UNZ_OK)
        return false;
    raw.resize(info.size_filename);
    entry.name = ConvertName(raw, info.flag);
    entry.isFolder = (info.external_fa & kDosFolderAttribute) != 0 ||
                     (!entry.name.IsEmpty() && IsPathSeparator(entry.name[entry.name.GetLength() - 1]));
    entry.declaredSize = info.uncompressed_size;
    return true;
}

bool ZipEntryTarget(const ATL::CStringW& root, const ATL::CStringW& name, ATL::CStringW& target)
{
    return JoinUnderRoot(root, name, target);
}

bool CreateFoldersBelow(const ATL::CStringW& root, const ATL::CStringW& path)
{
    int from = root.GetLength();
    while (from < path.GetLength() && IsPathSeparator(path[from])) ++from;
    for (int i = from; i < path.GetLength(); ++i)
    {
        if (!IsPathSeparator(path[i]) || IsPathSeparator(path[i - 1])) continue;
        const ATL::CStringW folder = path.Left(i);
        if (!::CreateDirectoryW(folder, nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    return true;
}

bool ExtractCurrentZipEntry(unzFile zip, const ZipEntry& entry, const wchar_t* target, DWORD access,
                            DWORD shareMode)
{
    if (::unzOpenCurrentFile(zip) != UNZ_OK)
    {
        ZIP_LOG_WARN(L"cannot open the entry " << NameForLog(entry.name));
        return false;
    }
    EntryFault fault = EntryFault::None;
    {
        unique_hfile file(::CreateFileW(target, access, shareMode, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                        nullptr));
        if (!file)
        {
            ::unzCloseCurrentFile(zip);
            ZIP_LOG_WARN(L"cannot create " << target << L", error " << ::GetLastError());
            return false;
        }
        fault = CopyEntry(zip, entry, entry.declaredSize,
                          [&file](const char* data, size_t size) { return WriteAll(file.get(), data, size); });
    }
    fault = CloseEntry(zip, fault);
    if (fault == EntryFault::None) return true;
    ::DeleteFileW(target);
    ZIP_LOG_WARN(L"entry " << NameForLog(entry.name) << L" failed (" << FaultText(fault) << L"); removed "
                           << target);
    return false;
}

HRESULT ReadCurrentZipEntryData(unzFile zip, const ZipEntry& entry, size_t maxBytes, std::string& data)
{
    data.clear();
    if (entry.declaredSize > maxBytes)
    {
        ZIP_LOG_WARN(L"entry " << NameForLog(entry.name) << L" declares " << entry.declaredSize
                               << L" bytes, more than the " << maxBytes << L" allowed");
        return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
    }
    if (::unzOpenCurrentFile(zip) != UNZ_OK)
    {
        ZIP_LOG_WARN(L"cannot open the entry " << NameForLog(entry.name));
        return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    }
    data.reserve(static_cast<size_t>(entry.declaredSize));
    EntryFault fault = CopyEntry(zip, entry, maxBytes, [&data](const char* chunk, size_t size) {
        data.append(chunk, size);
        return true;
    });
    fault = CloseEntry(zip, fault);
    if (fault == EntryFault::None) return S_OK;
    data.clear();
    ZIP_LOG_WARN(L"entry " << NameForLog(entry.name) << L" failed (" << FaultText(fault) << L")");
    switch (fault)
    {
    case EntryFault::OverCap: return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
    case EntryFault::Crc: return HRESULT_FROM_WIN32(ERROR_CRC);
    case EntryFault::MoreThanDeclared:
    case EntryFault::LessThanDeclared: return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    default: return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    }
}

bool ExtractZipArchive(const wchar_t* archive, const ATL::CStringW& folder)
{
    unique_unzfile zip = OpenZipArchive(archive);
    if (!zip || ::unzGoToFirstFile(zip.get()) != UNZ_OK) return false;
    do
    {
        ZipEntry entry;
        if (!ReadCurrentZipEntry(zip.get(), entry)) continue;
        ATL::CStringW target;
        if (!ZipEntryTarget(folder, entry.name, target))
        {
            ZIP_LOG_WARN(L"skipped the entry " << NameForLog(entry.name) << L" of " << archive
                                               << L": the name is refused below " << folder.GetString());
            continue;
        }
        if (entry.isFolder)
        {
            if (!IsPathSeparator(target[target.GetLength() - 1])) target += L'\\';
            CreateFoldersBelow(folder, target);
            continue;
        }
        if (!CreateFoldersBelow(folder, target))
        {
            ZIP_LOG_WARN(L"cannot create the folders of " << target.GetString());
            continue;
        }
        ExtractCurrentZipEntry(zip.get(), entry, target, GENERIC_WRITE, 0);
    } while (::unzGoToNextFile(zip.get()) == UNZ_OK);
    return true;
}

} // namespace common

BOOL CSysUtil::UnzipFile(const std::string& archive, const std::string& entryName, const ATL::CStringW& outputPath)
{
    common::unique_unzfile zip = common::OpenZipArchive(ATL::CStringW(archive.c_str()));
    // 2: case-insensitive, whatever minizip's platform default.
    if (!zip || ::unzLocateFile(zip.get(), entryName.c_str(), 2) != UNZ_OK) return FALSE;
    common::ZipEntry entry;
    if (!common::ReadCurrentZipEntry(zip.get(), entry)) return FALSE;
    return common::ExtractCurrentZipEntry(zip.get(), entry, outputPath, GENERIC_ALL,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE)
               ? TRUE
               : FALSE;
}

BOOL CSysUtil::UnzipAll(const std::string& archive)
{
    // The archive's own folder, from its full path.
    const ATL::CStringW path(archive.c_str());
    wchar_t full[MAX_PATH] = {};
    wchar_t* fileName = nullptr;
    const DWORD n = ::GetFullPathNameW(path, MAX_PATH, full, &fileName);
    if (n == 0 || n >= MAX_PATH || !fileName) return FALSE;
    const ATL::CStringW folder(full, static_cast<int>(fileName - full));
    return common::ExtractZipArchive(path, folder) ? TRUE : FALSE;
}
