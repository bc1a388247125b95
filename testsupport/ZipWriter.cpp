#include "testsupport/ZipWriter.h"

#include <windows.h>

#include <zip.h>
// After zip.h, which defines what it uses.
#include <iowin32.h>

namespace testsupport
{

bool MakeZip(const std::wstring& path, const std::vector<ZipEntry>& entries)
{
    zlib_filefunc64_def io = {};
    fill_win32_filefunc64W(&io);
    zipFile zip = zipOpen2_64(path.c_str(), APPEND_STATUS_CREATE, nullptr, &io);
    if (!zip) return false;
    bool ok = true;
    for (const ZipEntry& e : entries)
    {
        zip_fileinfo info = {};
        info.external_fa = e.attributes;
        ok = ok && zipOpenNewFileInZip4_64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, e.method,
                                           e.method ? Z_DEFAULT_COMPRESSION : 0, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                           Z_DEFAULT_STRATEGY, nullptr, 0, 0, e.utf8 ? 0x800 : 0, 0) == ZIP_OK;
        if (ok && !e.data.empty())
            ok = zipWriteInFileInZip(zip, e.data.data(), static_cast<unsigned>(e.data.size())) == ZIP_OK;
        ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
    }
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

} // namespace testsupport
