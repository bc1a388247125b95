// Where an installed product of the SDK's vendor may have left
// download_interface.dll: two readers of the vendor's registry values and the
// per-user folder. Registry reads use no WOW64 flag: the 32-bit build reads
// the 32-bit view, where a 32-bit vendor product writes.
#pragma once

#include <string>
#include <vector>

namespace fetchworks
{

// Reads "file_path" of "Software\Thunder Network\DS\Ver1" (HKLM, then HKCU),
// then "Path" of "SOFTWARE\Thunder Network\ThunderOem\thunder_backwnd" (HKLM,
// then HKCU), each place only while the path read so far names nothing that
// exists; answers the last path read without its last component. Empty when
// nothing was read.
std::wstring ReadThunderDsFolder();

// "Path" of HKLM "SOFTWARE\Thunder Network\Xmp" without its last component;
// empty when the key or the value is missing.
std::wstring ReadThunderXmpFolder();

// The candidate folders in order (empty ones left out): the two readers, then
// the local application-data folder's "Thunder Network\tp".
std::vector<std::wstring> SdkCandidateFolders();

// The local application-data folder's "Thunder Network\tp\" (with the trailing
// backslash), where the fetched archive is unpacked; empty when that folder
// cannot be determined.
std::wstring SdkUnpackFolder();

} // namespace fetchworks
