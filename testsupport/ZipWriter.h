// Writing zip archives for tests, with minizip's writer: ordinary entries, and
// the odd ones an extractor must cope with (raw name bytes, attributes, the
// UTF-8 flag, stored entries).
#pragma once

#include <string>
#include <vector>

namespace testsupport
{

struct ZipEntry
{
    std::string name;               // raw bytes as stored
    std::string data;
    unsigned long attributes = 0;   // the MS-DOS attributes (0x10: a folder)
    bool utf8 = false;              // the name is flagged as UTF-8
    int method = 8;                 // 8 deflated, 0 stored
};

// Writes a new archive at `path` (replacing a file there). False when any
// step of minizip's writer fails.
bool MakeZip(const std::wstring& path, const std::vector<ZipEntry>& entries);

} // namespace testsupport
