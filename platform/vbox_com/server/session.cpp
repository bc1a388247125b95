// Sessions, consoles and progresses.
#include "platform/vbox_com/model/journal.h"
#include "platform/vbox_com/model/json_io.h"
#include "platform/vbox_com/model/text.h"
#include "platform/vbox_com/server/errors.h"
#include "platform/vbox_com/server/objects.h"

#include <algorithm>
#include <iterator>

namespace vboxcom
{

namespace
{
bool RemoveSessionLock(StateFile& state, const std::wstring& key, SessionLock* removed)
{
    for (auto it = state.locks.begin(); it != state.locks.end(); ++it)
    {
        if (it->pid == Store::Instance().Pid() && it->session == key)
        {
            if (removed) *removed = *it;
            state.locks.erase(it);
            return true;
        }
    }
    return false;
}
} // namespace

// --- Session -----------------------------------------------------------------

MemberTable<CSession> CSession::Members()
{
    static const Member<CSession> rows[] = {
        {{L"UnlockMachine", MemberKind::Method, ""}, &CSession::UnlockMachine},
        {{L"machine", MemberKind::Attribute, ""}, &CSession::GetMachine},
        {{L"console", MemberKind::Attribute, ""}, &CSession::GetConsole},
    };
    return {rows, std::size(rows)};
}

HRESULT CSession::FinalConstruct()
{
    return ATL::AtlGuarded([this] {
        m_data = std::make_shared<SessionData>();
        m_data->key = Store::Instance().NewSessionKey();
        return S_OK;
    });
}

// A session released while locked lets go of its lock, as VirtualBox does
// when a client goes away.
void CSession::FinalRelease()
{
    try
    {
        if (!m_data) return;
        Store::Tx tx;
        SessionLock lock;
        if (!tx.ok() || !RemoveSessionLock(tx.state(), m_data->key, &lock)) return;
        tx.Changed();
        Json::Value line(Json::objectValue);
        line["event"] = "sessionReleasedLocked";
        line["session"] = WideValue(lock.session);
        line["machine"] = WideValue(lock.machineId);
        line["lockType"] = WideValue(LockTypeName(lock.type));
        Store::Instance().Journal(line);
    }
    catch (...)
    {
    }
}

HRESULT CSession::UnlockMachine(Call& call)
{
    if (!RemoveSessionLock(call.tx.state(), m_data->key, nullptr))
        return call.Fail(kErrState, L"The session is not locked");
    // Changes of the session machine that were not saved are discarded.
    m_data->working = MachineSettings();
    call.tx.Changed();
    return S_OK;
}

HRESULT CSession::GetMachine(Call& call)
{
    SessionLock* lock = FindSessionLock(call.tx.state(), m_data->key);
    if (!lock) return call.Fail(kErrState, L"The session is not locked, so it has no machine");
    return call.ReturnObject(CMachine::OfSession(m_data, lock->machineId));
}

HRESULT CSession::GetConsole(Call& call)
{
    StateFile& state = call.tx.state();
    SessionLock* lock = FindSessionLock(state, m_data->key);
    MachineEntry* machine = lock ? FindMachineById(state, lock->machineId) : nullptr;
    if (lock && lock->type == LockType::Shared && machine && IsRunningState(machine->state))
        return call.ReturnObject(CConsole::Create(m_data, lock->machineId));
    if (state.options.missingConsoleAsNull) return call.ReturnObject(nullptr);
    return call.Fail(kErrState, L"The session has no console: it holds no shared lock on a running machine");
}

// --- Console -----------------------------------------------------------------

MemberTable<CConsole> CConsole::Members()
{
    static const Member<CConsole> rows[] = {
        {{L"Reset", MemberKind::Method, ""}, &CConsole::Reset},
        {{L"PowerDown", MemberKind::Method, ""}, &CConsole::PowerDown},
    };
    return {rows, std::size(rows)};
}

CComPtr<CConsole> CConsole::Create(const std::shared_ptr<SessionData>& session, const std::wstring& machineId)
{
    CComPtr<CConsole> console = MakeObject<CConsole>();
    console->m_session = session;
    console->m_machineId = machineId;
    return console;
}

HRESULT CConsole::CheckRunning(Call& call)
{
    StateFile& state = call.tx.state();
    SessionLock* lock = FindSessionLock(state, m_session->key);
    if (!lock || !SameId(lock->machineId, m_machineId))
        return call.Fail(kErrState, L"The console's session is no longer locked");
    MachineEntry* machine = FindMachineById(state, m_machineId);
    if (!machine || !IsRunningState(machine->state)) return call.Fail(kErrState, L"The machine is not running");
    return S_OK;
}

HRESULT CConsole::Reset(Call& call)
{
    return CheckRunning(call);
}

HRESULT CConsole::PowerDown(Call& call)
{
    SessionLock* lock = FindSessionLock(call.tx.state(), m_session->key);
    if (!lock || !SameId(lock->machineId, m_machineId))
        return call.Fail(kErrState, L"The console's session is no longer locked");
    return call.ReturnObject(
        CProgress::Create(ProgressKind::PowerDown, m_machineId, call.tx.state().options.powerDown));
}

// --- Progress ----------------------------------------------------------------

MemberTable<CProgress> CProgress::Members()
{
    static const Member<CProgress> rows[] = {
        {{L"WaitForCompletion", MemberKind::Method, "i"}, &CProgress::WaitForCompletion},
        {{L"completed", MemberKind::Attribute, ""}, &CProgress::GetCompleted},
        {{L"resultCode", MemberKind::Attribute, ""}, &CProgress::GetResultCode},
    };
    return {rows, std::size(rows)};
}

CComPtr<CProgress> CProgress::Create(ProgressKind kind, const std::wstring& machineId, const ProgressOption& option)
{
    CComPtr<CProgress> progress = MakeObject<CProgress>();
    progress->m_kind = kind;
    progress->m_machineId = machineId;
    progress->m_option = option;
    progress->m_created = ::GetTickCount64();
    return progress;
}

std::wstring CProgress::Label() const
{
    return m_kind == ProgressKind::Launch ? L"launch" : L"powerDown";
}

bool CProgress::Completed() const noexcept
{
    return !m_option.never && ::GetTickCount64() >= m_created + static_cast<ULONGLONG>(m_option.delayMs);
}

ULONGLONG CProgress::Remaining() const noexcept
{
    if (m_option.never) return ~0ull;
    const ULONGLONG end = m_created + static_cast<ULONGLONG>(m_option.delayMs), now = ::GetTickCount64();
    return now >= end ? 0 : end - now;
}

// What the operation leaves behind once it has completed: a launched machine
// runs, a powered-down one is off and its launching session's lock ends with
// the machine's process.
void CProgress::ApplyOutcome(Store::Tx& tx)
{
    if (m_applied) return;
    m_applied = true;
    if (FAILED(m_option.resultCode)) return;
    StateFile& state = tx.state();
    MachineEntry* machine = FindMachineById(state, m_machineId);
    if (!machine) return;
    if (m_kind == ProgressKind::Launch)
    {
        machine->state = kStateRunning;
    }
    else
    {
        machine->state = kStatePoweredOff;
        state.locks.erase(std::remove_if(state.locks.begin(), state.locks.end(),
                                         [&](const SessionLock& l) {
                                             return l.type == LockType::Launch && SameId(l.machineId, m_machineId);
                                         }),
                          state.locks.end());
    }
    tx.Changed();
}

// An operation that nobody waited for still finishes.
void CProgress::FinalRelease()
{
    try
    {
        if (m_applied || m_option.never) return;
        Store::Tx tx;
        if (tx.ok()) ApplyOutcome(tx);
    }
    catch (...)
    {
    }
}

HRESULT CProgress::WaitForCompletion(Call& call)
{
    const LONG timeout = call.Int(0);
    if (timeout < -1) return call.Fail(E_INVALIDARG, L"The timeout must be -1 or at least 0");
    const ULONGLONG remaining = Remaining();
    ULONGLONG wait = timeout == -1 ? remaining : std::min<ULONGLONG>(remaining, static_cast<ULONGLONG>(timeout));
    // No unbounded wait: -1 gives up after the cap.
    const ULONGLONG cap = static_cast<ULONGLONG>(call.tx.state().options.waitCapMs);
    const bool capped = timeout == -1 && remaining > cap;
    if (capped) wait = cap;

    call.tx.Suspend(); // other calls and processes go on meanwhile
    if (wait > 0) ::Sleep(static_cast<DWORD>(wait));
    if (!call.tx.Resume()) return call.Fail(E_FAIL, L"The stand-in's state is not available");

    if (capped)
    {
        Json::Value line(Json::objectValue);
        line["event"] = "waitCapped";
        line["object"] = "Progress";
        line["objectId"] = WideValue(Label());
        line["capMs"] = static_cast<Json::UInt64>(cap);
        Store::Instance().Journal(line);
        return call.Fail(kErrTimeout, L"WaitForCompletion(-1) gave up after the stand-in's cap of " +
                                          std::to_wstring(cap) + L" ms");
    }
    if (Completed()) ApplyOutcome(call.tx);
    return S_OK;
}

HRESULT CProgress::GetCompleted(Call& call)
{
    const bool completed = Completed();
    if (completed) ApplyOutcome(call.tx);
    return call.ReturnBool(completed);
}

HRESULT CProgress::GetResultCode(Call& call)
{
    return call.ReturnInt(Completed() ? static_cast<LONG>(m_option.resultCode) : 0);
}

} // namespace vboxcom
