// The process's view of the shared state file. Every call works inside one
// transaction: the in-process lock and the machine-wide named mutex are held,
// the file is read again when another process changed it, locks of ended
// processes are dropped, and a changed state is written back at the end.
#pragma once

#include "common/handles.h"
#include "platform/vbox_com/model/state_file.h"

#include <atlbase.h>
#include <json/json.h>

#include <string>

namespace vboxcom
{

class Store
{
public:
    static Store& Instance();

    // Called for each client object: follows the state file that the
    // environment names now, loads it and applies the client-creation option.
    // A failure is the HRESULT that CoCreateInstance reports.
    HRESULT OpenForClient();

    // Appends a journal line (adds "pid").
    void Journal(Json::Value line);

    const std::wstring& StateFile() const noexcept { return m_statePath; }
    std::wstring MarkerFile() const;
    // This process's owner identity for session locks.
    DWORD Pid() const noexcept { return m_pid; }
    uint64_t ProcessStart() const noexcept { return m_processStart; }
    std::wstring NewSessionKey();

    class Tx;

private:
    friend class Tx;
    Store();

    bool Acquire(std::string* error); // both locks, then refresh
    void Release();                   // save when changed, then both locks
    bool Refresh(std::string* error);
    void DropEndedLocks();
    bool SaveIfChanged();

    CComAutoCriticalSection m_cs;
    common::unique_handle m_mutex; // machine-wide: one transaction at a time
    int m_depth = 0;
    bool m_changed = false;
    std::wstring m_folder, m_statePath, m_journalPath;
    std::string m_lastText; // the file as last read or written
    bool m_known = false;   // m_lastText and m_state match the file
    vboxcom::StateFile m_state;
    DWORD m_pid = 0;
    uint64_t m_processStart = 0;
    unsigned long m_sessionSerial = 0;
};

// One transaction; nested transactions on the same thread share the outer one.
class Store::Tx
{
public:
    Tx();
    ~Tx();
    Tx(const Tx&) = delete;
    Tx& operator=(const Tx&) = delete;

    bool ok() const noexcept { return m_held; }
    const std::string& error() const noexcept { return m_error; }
    vboxcom::StateFile& state() noexcept { return m_store.m_state; }
    void Changed() noexcept { m_store.m_changed = true; }

    // Lets go of both locks (saving first) for a wait, and takes them again.
    void Suspend();
    bool Resume();

private:
    Store& m_store;
    bool m_held = false;
    std::string m_error;
};

} // namespace vboxcom
