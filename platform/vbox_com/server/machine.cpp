// Machines: registered (read-only), session machines (changeable under a write
// lock, lasting only through SaveSettings) and opened, unregistered machines
// (changeable freely; RegisterMachine saves what is pending).
#include "platform/vbox_com/model/disk_file.h"
#include "platform/vbox_com/model/text.h"
#include "platform/vbox_com/server/errors.h"
#include "platform/vbox_com/server/objects.h"

#include <iterator>

namespace vboxcom
{

namespace
{
std::wstring Slot(const std::wstring& controller, LONG port, LONG device)
{
    return L"'" + controller + L"' port " + std::to_wstring(port) + L" device " + std::to_wstring(device);
}
} // namespace

MemberTable<CMachine> CMachine::Members()
{
    static const Member<CMachine> rows[] = {
        {{L"LockMachine", MemberKind::Method, "oi"}, &CMachine::LockMachine},
        {{L"launchVMProcess", MemberKind::Method, "ose"}, &CMachine::LaunchVMProcess},
        {{L"Unregister", MemberKind::Method, "i"}, &CMachine::Unregister},
        {{L"SaveSettings", MemberKind::Method, ""}, &CMachine::SaveSettings},
        {{L"AddStorageController", MemberKind::Method, "si"}, &CMachine::AddStorageController},
        {{L"AttachDevice", MemberKind::Method, "siiio"}, &CMachine::AttachDevice},
        {{L"DetachDevice", MemberKind::Method, "sii"}, &CMachine::DetachDevice},
        {{L"RemoveSharedFolder", MemberKind::Method, "s"}, &CMachine::RemoveSharedFolder},
        // A fifth argument (the mount point of newer callers) is accepted.
        {{L"CreateSharedFolder", MemberKind::Method, "ssii|s"}, &CMachine::CreateSharedFolder},
        {{L"mediumAttachments", MemberKind::Attribute, ""}, &CMachine::GetMediumAttachments},
        {{L"sharedFolders", MemberKind::Attribute, ""}, &CMachine::GetSharedFolders},
        {{L"settingsFilePath", MemberKind::Attribute, ""}, &CMachine::GetSettingsFilePath},
        {{L"state", MemberKind::Attribute, ""}, &CMachine::GetState},
    };
    return {rows, std::size(rows)};
}

CComPtr<CMachine> CMachine::Registered(const std::wstring& id)
{
    CComPtr<CMachine> machine = MakeObject<CMachine>();
    machine->m_mode = Mode::Registered;
    machine->m_id = id;
    return machine;
}

CComPtr<CMachine> CMachine::Opened(const std::wstring& path, MachineSettings settings)
{
    CComPtr<CMachine> machine = MakeObject<CMachine>();
    machine->m_mode = Mode::Unregistered;
    machine->m_id = settings.id;
    machine->m_path = path;
    machine->m_own = std::move(settings);
    return machine;
}

CComPtr<CMachine> CMachine::OfSession(const std::shared_ptr<SessionData>& session, const std::wstring& id)
{
    CComPtr<CMachine> machine = MakeObject<CMachine>();
    machine->m_mode = Mode::Session;
    machine->m_id = id;
    machine->m_session = session;
    return machine;
}

void CMachine::MatchKeys(Store::Tx& tx, std::vector<std::wstring>& keys)
{
    keys.push_back(m_id);
    std::wstring path = SettingsPath(tx.state());
    keys.push_back(path);
    if (m_mode == Mode::Unregistered)
    {
        keys.push_back(m_own.name);
    }
    else
    {
        MachineSettings settings;
        if (settings.Load(path)) keys.push_back(settings.name);
    }
}

std::wstring CMachine::SettingsPath(StateFile& state) const
{
    if (m_mode == Mode::Unregistered) return m_path;
    MachineEntry* entry = FindMachineById(state, m_id);
    return entry ? entry->settingsFile : std::wstring();
}

HRESULT CMachine::Settings(Call& call, const MachineSettings*& settings)
{
    settings = nullptr;
    switch (m_mode)
    {
    case Mode::Unregistered:
        settings = &m_own;
        return S_OK;
    case Mode::Session: {
        SessionLock* lock = FindSessionLock(call.tx.state(), m_session->key);
        if (!lock || !SameId(lock->machineId, m_id))
            return call.Fail(kErrState, L"The session of this session machine is no longer locked");
        settings = &m_session->working;
        return S_OK;
    }
    case Mode::Registered: {
        MachineEntry* entry = FindMachineById(call.tx.state(), m_id);
        if (!entry) return call.Fail(kErrNotFound, L"The machine " + m_id + L" is not registered");
        std::string error;
        if (!m_loaded.Load(entry->settingsFile, &error))
            return call.Fail(kErrState, L"The machine's settings file '" + entry->settingsFile +
                                            L"' cannot be read: " + FromUtf8(error));
        settings = &m_loaded;
        return S_OK;
    }
    }
    return E_UNEXPECTED;
}

// A registered machine may be changed only as the machine of a session that
// holds a write lock; an opened, unregistered machine may always be changed.
HRESULT CMachine::MutableSettings(Call& call, MachineSettings*& settings)
{
    settings = nullptr;
    if (m_mode == Mode::Unregistered)
    {
        settings = &m_own;
        return S_OK;
    }
    if (m_mode == Mode::Session)
    {
        SessionLock* lock = FindSessionLock(call.tx.state(), m_session->key);
        if (lock && SameId(lock->machineId, m_id) && lock->type == LockType::Write)
        {
            settings = &m_session->working;
            return S_OK;
        }
    }
    return call.Fail(kErrState,
                     L"The machine may not be changed: it is registered and not locked for writing by this session");
}

HRESULT CMachine::Lock(Call& call, CSession* session, LockType type)
{
    StateFile& state = call.tx.state();
    if (m_mode != Mode::Registered) return call.Fail(kErrState, L"Only a registered machine can be locked");
    MachineEntry* entry = FindMachineById(state, m_id);
    if (!entry) return call.Fail(kErrNotFound, L"The machine " + m_id + L" is not registered");
    const std::wstring& key = session->Data()->key;
    if (FindSessionLock(state, key)) return call.Fail(kErrState, L"The session is already locked");
    const bool running = IsRunningState(entry->state);
    if (type == LockType::Shared)
    {
        if (!running) return call.Fail(kErrState, L"A shared lock needs a running machine");
    }
    else
    {
        if (running) return call.Fail(kErrState, L"The machine is running");
        if (MachineHasLock(state, m_id)) return call.Fail(kErrState, L"Another session holds a lock on the machine");
    }
    MachineSettings settings;
    std::string error;
    if (!settings.Load(entry->settingsFile, &error))
        return call.Fail(kErrState, L"The machine's settings file cannot be read: " + FromUtf8(error));
    session->Data()->working = std::move(settings);
    state.locks.push_back({entry->id, type, Store::Instance().Pid(), Store::Instance().ProcessStart(), key});
    call.tx.Changed();
    return S_OK;
}

HRESULT CMachine::LockMachine(Call& call)
{
    CSession* session = StandinObjectOf<CSession>(call.Obj(0));
    if (!session) return call.Fail(E_INVALIDARG, L"LockMachine needs a session object");
    const LONG type = call.Int(1);
    if (type != 1 && type != 2) return call.Fail(E_INVALIDARG, L"The lock type must be 1 (shared) or 2 (write)");
    return Lock(call, session, type == 1 ? LockType::Shared : LockType::Write);
}

HRESULT CMachine::LaunchVMProcess(Call& call)
{
    CSession* session = StandinObjectOf<CSession>(call.Obj(0));
    if (!session) return call.Fail(E_INVALIDARG, L"launchVMProcess needs a session object");
    if (!EqualNoCase(call.Str(1), L"headless"))
        return call.Fail(E_INVALIDARG, L"Only the front end \"headless\" is served");
    const VARIANT& env = call.Raw(2);
    if (env.vt & VT_ARRAY)
    {
        LONG lower = 0, upper = -1;
        if (::SafeArrayGetDim(env.parray) != 1 || FAILED(::SafeArrayGetLBound(env.parray, 1, &lower)) ||
            FAILED(::SafeArrayGetUBound(env.parray, 1, &upper)) || upper >= lower)
            return call.Fail(E_INVALIDARG, L"The environment must be empty");
    }
    else if (::SysStringLen(env.bstrVal) != 0)
    {
        return call.Fail(E_INVALIDARG, L"The environment must be empty");
    }
    HRESULT hr = Lock(call, session, LockType::Launch);
    if (FAILED(hr)) return hr;
    return call.ReturnObject(CProgress::Create(ProgressKind::Launch, m_id, call.tx.state().options.launch));
}

HRESULT CMachine::Unregister(Call& call)
{
    if (call.Int(0) != 3) return call.Fail(E_INVALIDARG, L"Only cleanup mode 3 is served");
    StateFile& state = call.tx.state();
    MachineEntry* entry = m_mode == Mode::Registered ? FindMachineById(state, m_id) : nullptr;
    if (!entry) return call.Fail(kErrState, L"Only a registered machine can be unregistered");
    if (IsRunningState(entry->state)) return call.Fail(kErrState, L"The machine is running");
    if (MachineHasLock(state, m_id)) return call.Fail(kErrState, L"The machine is locked by a session");

    // The machine lets go of its hard disks and hands them back, still open.
    MachineSettings settings;
    if (!settings.Load(entry->settingsFile)) settings.id = entry->id;
    std::vector<CComPtr<IDispatch>> detached;
    std::vector<Attachment> kept;
    for (const Attachment& a : settings.attachments)
    {
        if (a.medium.empty())
            kept.push_back(a);
        else
            detached.emplace_back(CMedium::Create(a.medium));
    }
    settings.attachments = std::move(kept);

    m_mode = Mode::Unregistered;
    m_path = entry->settingsFile;
    m_own = std::move(settings);
    m_dirty = !detached.empty();
    state.machines.erase(state.machines.begin() + (entry - state.machines.data()));
    call.tx.Changed();
    return call.ReturnList(detached);
}

HRESULT CMachine::SaveSettings(Call& call)
{
    if (m_mode == Mode::Unregistered)
    {
        if (!m_own.Save(m_path)) return call.Fail(kErrWrite, L"Could not write the settings file '" + m_path + L"'");
        m_dirty = false;
        return S_OK;
    }
    MachineSettings* settings = nullptr;
    if (m_mode != Mode::Session || FAILED(MutableSettings(call, settings)))
        return call.Fail(kErrState, L"The settings of a registered machine are saved only through the machine of a "
                                    L"session that holds a write lock");
    const std::wstring path = SettingsPath(call.tx.state());
    if (path.empty() || !settings->Save(path))
        return call.Fail(kErrWrite, L"Could not write the settings file '" + path + L"'");
    return S_OK;
}

HRESULT CMachine::AddStorageController(Call& call)
{
    MachineSettings* settings = nullptr;
    HRESULT hr = MutableSettings(call, settings);
    if (FAILED(hr)) return hr;
    const std::wstring name = call.Str(0);
    for (const StorageController& c : settings->controllers)
        if (c.name == name) return call.Fail(kErrExists, L"A storage controller named '" + name + L"' exists");
    settings->controllers.push_back({name, static_cast<int>(call.Int(1))});
    m_dirty = true;
    return S_OK;
}

HRESULT CMachine::AttachDevice(Call& call)
{
    const std::wstring controller = call.Str(0);
    const LONG port = call.Int(1), device = call.Int(2), type = call.Int(3);
    if (type != 3) return call.Fail(E_INVALIDARG, L"Only hard disks (3) are attached");
    CMedium* medium = StandinObjectOf<CMedium>(call.Obj(4));
    if (!medium) return call.Fail(E_INVALIDARG, L"AttachDevice needs a medium object");
    MachineSettings* settings = nullptr;
    HRESULT hr = MutableSettings(call, settings);
    if (FAILED(hr)) return hr;

    const StorageController* found = nullptr;
    for (const StorageController& c : settings->controllers)
        if (c.name == controller) found = &c;
    if (!found) return call.Fail(kErrNotFound, L"There is no storage controller named '" + controller + L"'");
    // An IDE bus has two ports with two devices each.
    if (found->bus == 1 && (port < 0 || port > 1 || device < 0 || device > 1))
        return call.Fail(E_INVALIDARG, L"No such slot on an IDE controller: " + Slot(controller, port, device));
    for (const Attachment& a : settings->attachments)
    {
        if (a.controller == controller && a.port == port && a.device == device)
            return call.Fail(kErrExists, L"The slot " + Slot(controller, port, device) + L" is taken");
        if (!a.medium.empty() && SamePath(a.medium, medium->Location()))
            return call.Fail(kErrExists, L"The medium '" + medium->Location() + L"' is attached to this machine at " +
                                             Slot(a.controller, a.port, a.device));
    }
    if (MediumAttachedToRegistered(call.tx.state(), medium->Location(), m_id))
        return call.Fail(kErrExists, L"The medium '" + medium->Location() + L"' is attached to another machine");
    settings->attachments.push_back({controller, static_cast<int>(port), static_cast<int>(device), medium->Location()});
    m_dirty = true;
    return S_OK;
}

HRESULT CMachine::DetachDevice(Call& call)
{
    MachineSettings* settings = nullptr;
    HRESULT hr = MutableSettings(call, settings);
    if (FAILED(hr)) return hr;
    const std::wstring controller = call.Str(0);
    const LONG port = call.Int(1), device = call.Int(2);
    auto& list = settings->attachments;
    for (auto it = list.begin(); it != list.end(); ++it)
    {
        if (it->controller == controller && it->port == port && it->device == device)
        {
            list.erase(it);
            m_dirty = true;
            return S_OK;
        }
    }
    return call.Fail(kErrNotFound, L"Nothing is attached at " + Slot(controller, port, device));
}

HRESULT CMachine::RemoveSharedFolder(Call& call)
{
    MachineSettings* settings = nullptr;
    HRESULT hr = MutableSettings(call, settings);
    if (FAILED(hr)) return hr;
    const std::wstring name = call.Str(0);
    auto& list = settings->sharedFolders;
    for (auto it = list.begin(); it != list.end(); ++it)
    {
        if (it->name == name)
        {
            list.erase(it);
            m_dirty = true;
            return S_OK;
        }
    }
    return call.Fail(kErrNotFound, L"There is no shared folder named '" + name + L"'");
}

HRESULT CMachine::CreateSharedFolder(Call& call)
{
    MachineSettings* settings = nullptr;
    HRESULT hr = MutableSettings(call, settings);
    if (FAILED(hr)) return hr;
    const std::wstring name = call.Str(0);
    for (const SharedFolder& f : settings->sharedFolders)
        if (f.name == name) return call.Fail(kErrExists, L"A shared folder named '" + name + L"' exists");
    settings->sharedFolders.push_back({name, call.Str(1), call.Int(2) != 0, call.Int(3) != 0});
    m_dirty = true;
    return S_OK;
}

HRESULT CMachine::GetMediumAttachments(Call& call)
{
    const MachineSettings* settings = nullptr;
    HRESULT hr = Settings(call, settings);
    if (FAILED(hr)) return hr;
    return call.ReturnListOf(settings->attachments, CMediumAttachment::Create);
}

HRESULT CMachine::GetSharedFolders(Call& call)
{
    const MachineSettings* settings = nullptr;
    HRESULT hr = Settings(call, settings);
    if (FAILED(hr)) return hr;
    return call.ReturnListOf(settings->sharedFolders, CSharedFolder::Create);
}

HRESULT CMachine::GetSettingsFilePath(Call& call)
{
    const std::wstring path = SettingsPath(call.tx.state());
    if (path.empty()) return call.Fail(kErrNotFound, L"The machine " + m_id + L" is not registered");
    return call.ReturnString(path);
}

HRESULT CMachine::GetState(Call& call)
{
    if (m_mode == Mode::Unregistered) return call.ReturnInt(kStatePoweredOff);
    MachineEntry* entry = FindMachineById(call.tx.state(), m_id);
    if (!entry) return call.Fail(kErrNotFound, L"The machine " + m_id + L" is not registered");
    return call.ReturnInt(entry->state);
}

HRESULT CMachine::Register(Call& call)
{
    StateFile& state = call.tx.state();
    if (m_mode != Mode::Unregistered) return call.Fail(kErrState, L"The machine is registered already");
    if (FindMachineById(state, m_id))
        return call.Fail(kErrExists, L"A machine with the id " + m_id + L" is registered already");

    // The media that the attachments name are opened with the machine; a
    // missing file gives an inaccessible medium.
    std::vector<MediumEntry> toOpen;
    for (const Attachment& a : m_own.attachments)
    {
        if (a.medium.empty()) continue;
        const std::wstring full = FullPath(a.medium);
        bool known = FindMediumByLocation(state, full) != nullptr;
        for (const MediumEntry& m : toOpen) known = known || SamePath(m.location, full);
        if (known) continue;
        std::wstring id = FileExists(full) ? ReadDiskId(full) : std::wstring();
        if (id.empty()) id = DerivedDiskId(full);
        if (MediumEntry* other = FindMediumById(state, id))
            return call.Fail(kErrExists, L"The medium '" + full + L"' has the id " + id + L" of the open medium '" +
                                             other->location + L"'");
        toOpen.push_back({id, full, 0});
    }
    if (m_dirty)
    {
        if (!m_own.Save(m_path)) return call.Fail(kErrWrite, L"Could not write the settings file '" + m_path + L"'");
        m_dirty = false;
    }
    state.machines.push_back({m_own.id, m_path, kStatePoweredOff});
    state.media.insert(state.media.end(), toOpen.begin(), toOpen.end());
    m_mode = Mode::Registered;
    call.tx.Changed();
    return S_OK;
}

} // namespace vboxcom
