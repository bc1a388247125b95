// The stand-in's state file: what VirtualBox's service would hold between
// calls (machine and media registries, session locks) plus the test's options
// and failure injections. Shared by every process through one JSON file.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vboxcom
{

// Machine states as the API numbers them.
constexpr int kStatePoweredOff = 1;
constexpr int kStateRunning = 5;
// States 5 to 18 count as running.
constexpr bool IsRunningState(int state) noexcept
{
    return state >= 5 && state <= 18;
}
// Medium states.
constexpr int kMediumCreated = 1;
constexpr int kMediumInaccessible = 4;

struct MachineEntry
{
    std::wstring id;           // as in the settings file
    std::wstring settingsFile; // the path as opened or registered
    int state = kStatePoweredOff;
};

struct MediumEntry
{
    std::wstring id;
    std::wstring location; // full path
    int forcedState = 0;   // 0: from the file; kMediumInaccessible: always inaccessible
};

enum class LockType
{
    Shared, // LockMachine 1
    Write,  // LockMachine 2
    Launch  // held by the session that launched the machine
};

struct SessionLock
{
    std::wstring machineId;
    LockType type = LockType::Shared;
    // Owner process; 0 is a foreign client that never ends. A lock whose owner
    // has ended (pid gone, or reused by a process started at another time) is
    // dropped when the state is loaded.
    DWORD pid = 0;
    uint64_t processStart = 0; // FILETIME of the owner's creation; 0 = not checked
    std::wstring session;      // the owning session within its process
};

enum class ErrorForm
{
    ErrorInfo, // SetErrorInfo with the description (the default)
    None,      // a failing HRESULT and no error object
    Exception  // DISP_E_EXCEPTION with EXCEPINFO filled
};

struct Injection
{
    std::wstring object; // object kind: Client, VirtualBox, Session, Machine, Console, Progress, Medium, ...
    std::wstring member; // member name, compared without case
    std::wstring match;  // optional: the object's name or location, or an argument value (without case)
    int times = 1;       // calls left to fail; -1 = always
    HRESULT hresult = E_FAIL;
    std::wstring description;
    ErrorForm form = ErrorForm::ErrorInfo;
};

struct ProgressOption
{
    int delayMs = 0;      // completes this long after it was created
    HRESULT resultCode = S_OK;
    bool never = false;   // never completes
};

struct ClientCreation
{
    int failures = 0;          // creations left to fail; -1 = always
    bool untilMarker = false;  // fail while the service stand-in's marker file is missing
    HRESULT hresult = CO_E_SERVER_EXEC_FAILURE;
};

struct Options
{
    bool listsAsUnknown = false;   // lists as VT_ARRAY|VT_UNKNOWN instead of VT_ARRAY|VT_DISPATCH
    bool emptyListAsEmpty = false; // an empty list as VT_EMPTY instead of a zero-length array
    bool missingConsoleAsNull = false; // Session.console without a console: null object, not a failure
    int waitCapMs = 60000;         // the longest WaitForCompletion(-1) waits
    ProgressOption launch, powerDown;
    ClientCreation clientCreation;
};

struct StateFile
{
    std::vector<MachineEntry> machines;
    std::vector<MediumEntry> media;
    std::vector<SessionLock> locks;
    Options options;
    std::vector<Injection> injections;

    // Parses the file's text; an empty text is an empty state.
    bool Parse(const std::string& text, std::string* error = nullptr);
    std::string Serialize() const;

    bool Load(const std::wstring& path, std::string* error = nullptr);
    bool Save(const std::wstring& path) const;
};

const wchar_t* LockTypeName(LockType type) noexcept;

} // namespace vboxcom
