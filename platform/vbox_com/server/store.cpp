#include "platform/vbox_com/server/store.h"

#include "common/handles.h"
#include "platform/vbox_com/model/journal.h"
#include "platform/vbox_com/model/json_io.h"
#include "platform/vbox_com/model/locations.h"
#include "platform/vbox_com/model/text.h"

namespace vboxcom
{

namespace
{

// How long a call waits for another process's transaction.
constexpr DWORD kMutexWaitMs = 10000;

// The named mutex; an owner that died holding it leaves it abandoned, which
// still hands it over.
bool TakeMutex(HANDLE mutex)
{
    DWORD wait = mutex ? ::WaitForSingleObject(mutex, kMutexWaitMs) : WAIT_FAILED;
    return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

uint64_t ToUInt64(const FILETIME& ft) noexcept
{
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

uint64_t StartTimeOf(HANDLE process) noexcept
{
    FILETIME created, exited, kernel, user;
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return ToUInt64(created);
}

// Whether the process that took a lock still runs. Process ids are reused
// quickly, so a recorded start time must match as well.
bool OwnerAlive(const SessionLock& lock)
{
    if (lock.pid == 0) return true; // a foreign client that lasts
    common::unique_handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, lock.pid));
    if (!process) return ::GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    if (!::GetExitCodeProcess(process.get(), &code) || code != STILL_ACTIVE) return false;
    return lock.processStart == 0 || StartTimeOf(process.get()) == lock.processStart;
}

} // namespace

Store& Store::Instance()
{
    static Store store;
    return store;
}

Store::Store()
{
    m_folder = ModuleFolder(ATL::AtlGetThisModule());
    m_pid = ::GetCurrentProcessId();
    m_processStart = StartTimeOf(::GetCurrentProcess());
    m_mutex.reset(::CreateMutexW(nullptr, FALSE, L"vboxcom_standin_state"));
    m_statePath = StateFilePath(m_folder);
    m_journalPath = JournalPathFor(m_statePath);
}

std::wstring Store::MarkerFile() const
{
    // VBoxSVC.exe lies beside this DLL.
    return MarkerFilePath(m_folder);
}

std::wstring Store::NewSessionKey()
{
    CComCritSecLock<CComAutoCriticalSection> lock(m_cs);
    wchar_t key[48];
    swprintf(key, 48, L"%lu:%lu", m_pid, ++m_sessionSerial);
    return key;
}

HRESULT Store::OpenForClient()
{
    CComCritSecLock<CComAutoCriticalSection> lock(m_cs);
    std::wstring path = StateFilePath(m_folder);
    if (path != m_statePath && m_depth == 0)
    {
        m_statePath = path;
        m_journalPath = JournalPathFor(path);
        m_known = false;
    }
    HRESULT hr = S_OK;
    Json::Value line(Json::objectValue);
    line["event"] = "clientCreation";
    {
        Tx tx;
        if (!tx.ok())
        {
            hr = E_FAIL;
            line["error"] = tx.error();
        }
        else
        {
            ClientCreation& cc = tx.state().options.clientCreation;
            if (cc.untilMarker && !FileExists(MarkerFile()))
            {
                hr = cc.hresult;
                line["waitsForMarker"] = WideValue(MarkerFile());
            }
            else if (cc.failures != 0)
            {
                hr = cc.hresult;
                if (cc.failures > 0) --cc.failures;
                tx.Changed();
            }
        }
    }
    line["result"] = HresultText(hr);
    Journal(line);
    return hr;
}

void Store::Journal(Json::Value line)
{
    CComCritSecLock<CComAutoCriticalSection> lock(m_cs);
    const bool took = m_depth == 0 && TakeMutex(m_mutex.get());
    AppendJournalLine(m_journalPath, std::move(line));
    if (took) ::ReleaseMutex(m_mutex.get());
}

bool Store::Acquire(std::string* error)
{
    m_cs.Lock();
    if (m_depth > 0)
    {
        if (!m_known)
        {
            *error = "the state file is not loaded";
            m_cs.Unlock();
            return false;
        }
        ++m_depth;
        return true;
    }
    if (!TakeMutex(m_mutex.get()))
    {
        *error = "the state file is busy in another process";
        m_cs.Unlock();
        return false;
    }
    ++m_depth;
    if (!Refresh(error))
    {
        Release();
        return false;
    }
    DropEndedLocks();
    return true;
}

void Store::Release()
{
    if (--m_depth == 0)
    {
        if (m_known) SaveIfChanged();
        m_changed = false;
        ::ReleaseMutex(m_mutex.get());
    }
    m_cs.Unlock();
}

bool Store::Refresh(std::string* error)
{
    std::string text;
    if (!ReadFileBytes(m_statePath, text))
    {
        DWORD code = ::GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
        {
            m_known = false;
            *error = "the state file cannot be read";
            return false;
        }
        text.clear();
    }
    if (m_known && text == m_lastText) return true;
    vboxcom::StateFile fresh;
    if (!fresh.Parse(text, error))
    {
        m_known = false;
        *error = "the state file is not valid: " + *error;
        return false;
    }
    m_state = std::move(fresh);
    m_lastText = text;
    m_known = true;
    m_changed = false;
    Json::Value line(Json::objectValue);
    line["event"] = "load";
    line["file"] = WideValue(m_statePath);
    Journal(line);
    return true;
}

void Store::DropEndedLocks()
{
    auto& locks = m_state.locks;
    for (auto it = locks.begin(); it != locks.end();)
    {
        if (OwnerAlive(*it))
        {
            ++it;
            continue;
        }
        Json::Value line(Json::objectValue);
        line["event"] = "lockDropped";
        line["machine"] = WideValue(it->machineId);
        line["lockType"] = WideValue(LockTypeName(it->type));
        line["owner"] = static_cast<Json::UInt>(it->pid);
        Journal(line);
        it = locks.erase(it);
        m_changed = true;
    }
}

bool Store::SaveIfChanged()
{
    if (!m_changed) return true;
    std::string text = m_state.Serialize();
    if (text == m_lastText) return true;
    Json::Value line(Json::objectValue);
    line["event"] = "save";
    line["file"] = WideValue(m_statePath);
    if (!WriteFileReplacing(m_statePath, text))
    {
        m_known = false; // read it again next time
        line["event"] = "saveFailed";
        Journal(line);
        return false;
    }
    m_lastText = std::move(text);
    Journal(line);
    return true;
}

Store::Tx::Tx() : m_store(Store::Instance())
{
    m_held = m_store.Acquire(&m_error);
}

Store::Tx::~Tx()
{
    if (m_held) m_store.Release();
}

void Store::Tx::Suspend()
{
    if (m_held)
    {
        m_store.Release();
        m_held = false;
    }
}

bool Store::Tx::Resume()
{
    if (!m_held) m_held = m_store.Acquire(&m_error);
    return m_held;
}

} // namespace vboxcom
