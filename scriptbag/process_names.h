// The process-wide name table: member names with fixed ids, read once per
// process from DataID.dat beside this library.
#pragma once

#include "scriptbag/name_id_table.h"

namespace scriptbag
{

// Loads the table on first use (once per process, whichever thread comes
// first); a missing or unreadable file leaves it empty.
const CNameIdTable& ProcessNameTable();

// Adds every string of a string-table module to `table`: string id n gives
// the id n taken as a signed 16-bit number. Missing and empty strings add
// nothing; of two entries with one name or one id the first read stays.
void ReadNameTable(HMODULE module, CNameIdTable& table);

} // namespace scriptbag
