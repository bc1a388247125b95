// Test kit for programs that drive the VirtualBox COM API stand-in (Guestctl's
// tests and the stand-in's own): a product tree in a temporary folder, the
// state file with machines, media, locks, options and failure injections, the
// environment that child processes inherit, and read-back of the final state,
// settings files, disk ids, journal and service marker.
//
// Set-up failures throw std::runtime_error, which fails the calling test.
#pragma once

#include "platform/vbox_com/model/disk_file.h"
#include "platform/vbox_com/model/settings_file.h"
#include "platform/vbox_com/model/state_file.h"
#include "platform/vbox_com/vboxcom_names.h"

#include <json/json.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vboxcom::testkit
{

// The folder that holds the stand-in DLL and VBoxSVC.exe ("vbox_standin"
// beside the running test program), and the two files in it.
std::wstring StandinFolder();
std::wstring StandinDll();
std::wstring ServiceProgram();

// A product tree in a fresh temporary folder: Program\, AndroidImg\ and
// AppData\. Removed with everything in it when the object goes.
class ProductTree
{
public:
    ProductTree();
    ~ProductTree();
    ProductTree(const ProductTree&) = delete;
    ProductTree& operator=(const ProductTree&) = delete;

    const std::wstring& Root() const noexcept { return m_root; }
    std::wstring Program() const { return m_root + L"\\Program"; }
    std::wstring AndroidImg() const { return m_root + L"\\AndroidImg"; }
    std::wstring AppData() const { return m_root + L"\\AppData"; }

    // A disk file in AndroidImg with the given id (a new one when empty); its full path.
    std::wstring AddDisk(const std::wstring& name, const std::wstring& id = {}) const;
    // A file without an id line (its id is derived from its path); its full path.
    std::wstring AddPlainDisk(const std::wstring& name) const;
    // A settings file in AndroidImg, and its "-prev" backup; the settings file's full path.
    std::wstring WriteSettings(const std::wstring& fileName, const MachineSettings& settings) const;
    std::wstring WritePrev(const std::wstring& fileName, const MachineSettings& settings) const;

private:
    std::wstring m_root;
};

// A guest machine as a repair leaves it: controller "IDE" (bus 1), the disks
// at port 0 device 0, port 0 device 1 and port 1 device 0 (in that order),
// and the shared folder "ShareFolder" on the tree's AppData, writable and
// mounted automatically.
MachineSettings GuestMachine(const ProductTree& tree, const std::wstring& id, const std::wstring& name,
                             const std::vector<std::wstring>& diskPaths);

// A failure injection: `times` calls fail (-1: every call).
Injection Inject(const std::wstring& object, const std::wstring& member, HRESULT hr,
                 const std::wstring& description = L"injected failure", int times = 1,
                 ErrorForm form = ErrorForm::ErrorInfo, const std::wstring& match = {});

// One test's stand-in: the state file, journal and service marker in the
// tree's root. The constructor points this process's environment (and so its
// children's) at them; the destructor restores what was there.
class Standin
{
public:
    explicit Standin(const ProductTree& tree);
    ~Standin();
    Standin(const Standin&) = delete;
    Standin& operator=(const Standin&) = delete;

    // The state to write; Write() puts it into the state file.
    StateFile& State() noexcept { return m_state; }
    void Write() const;
    // Changes the state file as it is now (after other processes' changes).
    void Edit(const std::function<void(StateFile&)>& change);

    // Shortcuts that edit State() (Write() still needed).
    // Registers the machine of a settings file (its id is read from the file).
    void RegisterMachine(const std::wstring& settingsFile, int state = kStatePoweredOff);
    // Opens a disk file in the media registry (its id is read from the file).
    void OpenMedium(const std::wstring& location, int forcedState = 0);
    // A lock held by a client outside the test's processes; it never ends by itself.
    void AddForeignLock(const std::wstring& machineId, LockType type);

    // The service stand-in's delay before it writes the marker.
    void SetServiceDelay(DWORD ms) const;

    const std::wstring& StatePath() const noexcept { return m_statePath; }
    std::wstring JournalPath() const;
    const std::wstring& MarkerPath() const noexcept { return m_markerPath; }

    // Read-back.
    StateFile ReadState() const;
    std::vector<Json::Value> Journal() const;
    // Journal lines of calls of one member ("object" and "member" compared without case).
    std::vector<Json::Value> Calls(const std::wstring& object, const std::wstring& member) const;
    // Journal lines of one event ("load", "save", "clientCreation", "sessionReleasedLocked", ...).
    std::vector<Json::Value> Events(const std::string& event) const;
    std::vector<Json::Value> MarkerLines() const;

private:
    std::wstring m_statePath, m_markerPath;
    StateFile m_state;
    struct SavedVariable
    {
        const wchar_t* name;
        bool wasSet;
        std::wstring value;
    };
    std::vector<SavedVariable> m_saved;
};

// The settings file as the stand-in left it; throws when it cannot be read.
MachineSettings ReadSettings(const std::wstring& path);

} // namespace vboxcom::testkit
