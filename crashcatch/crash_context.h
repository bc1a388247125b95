// What the crash handler says about a fault: the program, the module and offset
// of the fault, the product's version, the bytes around the fault address, and
// the dump's name and path, which carry them all.
#pragma once

#include <windows.h>

#include <atlstr.h>

#include <cstdint>

namespace crashcatch
{

struct CrashContext
{
    ATL::CStringW exeName;    // the program's file name, lower case
    ATL::CStringW moduleName; // the faulting module's file name, lower case, or "NULL_VA_0x<ADDRESS>"
    uintptr_t offset = 0;     // fault address minus the module's base (0 without a module)
    ATL::CStringW offsetText; // "0x<offset>"
    ATL::CStringW version;    // [Setting] ProVersion beside the library, file-safe
    ATL::CStringW faultBytes; // FormatFaultBytes of the fault address
    ATL::CStringW time;       // local time "%d%d%d%d%d%d", no leading zeros
    ATL::CStringW dumpName;   // "<version>-<time>-<exe>-<module>-0x<offset>.dmp"
    ATL::CStringW dumpPath;   // the temporary folder's dump file
    ATL::CStringW faultText;  // "<exe>.<module>.0x<offset>"
};

// The 100 bytes that begin 50 before a fault address, read before anything
// else runs in the crashed process: its own allocations could map memory
// there.
struct FaultBytes
{
    bool read = false; // all 100 could be read
    unsigned char bytes[100] = {};
};
FaultBytes ReadFaultBytes(const void* address) noexcept;

// Each byte "%02X", joined by "-"; empty when they could not all be read.
ATL::CStringW FormatFaultBytes(const FaultBytes& bytes);

// The context of a fault at `faultAddress` with the bytes around it, for a
// library whose folder is `libraryFolder` (with a trailing backslash; its
// ZynConfig.ini names the version) and dumps in `tempFolder` (a trailing
// backslash is dropped).
CrashContext MakeCrashContext(const void* faultAddress, const FaultBytes& bytes, const wchar_t* libraryFolder,
                              const wchar_t* tempFolder);

// `text` with every character that a file name cannot hold made '_'.
ATL::CStringW FileSafe(const ATL::CStringW& text);

// "0x" and the value in lower-case hex, as wide as it needs.
ATL::CStringW HexText(uintptr_t value);

} // namespace crashcatch
