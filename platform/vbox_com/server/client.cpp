// The client object, the VirtualBox object and the look-ups over the state.
#include "platform/vbox_com/model/disk_file.h"
#include "platform/vbox_com/model/text.h"
#include "platform/vbox_com/server/errors.h"
#include "platform/vbox_com/server/objects.h"

#include <iterator>

namespace vboxcom
{

// --- Look-ups ----------------------------------------------------------------

bool SamePath(const std::wstring& a, const std::wstring& b)
{
    return EqualNoCase(FullPath(a), FullPath(b));
}

bool SameId(const std::wstring& a, const std::wstring& b)
{
    std::wstring na = NormalizeId(a);
    return !na.empty() && na == NormalizeId(b);
}

MachineEntry* FindMachineById(StateFile& state, const std::wstring& id)
{
    for (MachineEntry& m : state.machines)
        if (SameId(m.id, id)) return &m;
    return nullptr;
}

MediumEntry* FindMediumByLocation(StateFile& state, const std::wstring& location)
{
    for (MediumEntry& m : state.media)
        if (SamePath(m.location, location)) return &m;
    return nullptr;
}

MediumEntry* FindMediumById(StateFile& state, const std::wstring& id)
{
    for (MediumEntry& m : state.media)
        if (SameId(m.id, id)) return &m;
    return nullptr;
}

SessionLock* FindSessionLock(StateFile& state, const std::wstring& sessionKey)
{
    for (SessionLock& l : state.locks)
        if (l.pid == Store::Instance().Pid() && l.session == sessionKey) return &l;
    return nullptr;
}

bool MachineHasLock(const StateFile& state, const std::wstring& machineId)
{
    for (const SessionLock& l : state.locks)
        if (SameId(l.machineId, machineId)) return true;
    return false;
}

bool MediumAttachedToRegistered(StateFile& state, const std::wstring& location, const std::wstring& exceptId)
{
    for (const MachineEntry& m : state.machines)
    {
        if (!exceptId.empty() && SameId(m.id, exceptId)) continue;
        MachineSettings settings;
        if (!settings.Load(m.settingsFile)) continue;
        for (const Attachment& a : settings.attachments)
            if (!a.medium.empty() && SamePath(a.medium, location)) return true;
    }
    return false;
}

// --- Client ------------------------------------------------------------------

MemberTable<CClient> CClient::Members()
{
    static const Member<CClient> rows[] = {
        {{L"VirtualBox", MemberKind::Attribute, ""}, &CClient::GetVirtualBox},
        {{L"Session", MemberKind::Attribute, ""}, &CClient::GetSession},
    };
    return {rows, std::size(rows)};
}

HRESULT CClient::FinalConstruct()
{
    return ATL::AtlGuarded([] { return Store::Instance().OpenForClient(); });
}

HRESULT CClient::GetVirtualBox(Call& call)
{
    return call.ReturnObject(MakeObject<CVirtualBox>());
}

HRESULT CClient::GetSession(Call& call)
{
    return call.ReturnObject(MakeObject<CSession>());
}

OBJECT_ENTRY_AUTO(kClientClassId, CClient)

// --- VirtualBox --------------------------------------------------------------

MemberTable<CVirtualBox> CVirtualBox::Members()
{
    static const Member<CVirtualBox> rows[] = {
        {{L"FindMachine", MemberKind::Method, "s"}, &CVirtualBox::FindMachine},
        {{L"OpenMachine", MemberKind::Method, "s"}, &CVirtualBox::OpenMachine},
        {{L"RegisterMachine", MemberKind::Method, "o"}, &CVirtualBox::RegisterMachine},
        {{L"OpenMedium", MemberKind::Method, "siii"}, &CVirtualBox::OpenMedium},
        {{L"hardDisks", MemberKind::Attribute, ""}, &CVirtualBox::GetHardDisks},
    };
    return {rows, std::size(rows)};
}

HRESULT CVirtualBox::FindMachine(Call& call)
{
    const std::wstring key = call.Str(0);
    StateFile& state = call.tx.state();
    // An id with or without braces, in any case; else the exact name.
    if (MachineEntry* entry = FindMachineById(state, key)) return call.ReturnObject(CMachine::Registered(entry->id));
    for (const MachineEntry& entry : state.machines)
    {
        MachineSettings settings;
        if (!key.empty() && settings.Load(entry.settingsFile) && settings.name == key)
            return call.ReturnObject(CMachine::Registered(entry.id));
    }
    return call.Fail(kErrNotFound, L"Could not find a registered machine named '" + key + L"'");
}

HRESULT CVirtualBox::OpenMachine(Call& call)
{
    const std::wstring path = call.Str(0);
    MachineSettings settings;
    std::string error;
    if (!settings.Load(path, &error))
        return call.Fail(FileExists(path) ? kErrState : kErrFileMissing,
                         L"Could not open the settings file '" + path + L"': " + FromUtf8(error));
    return call.ReturnObject(CMachine::Opened(path, std::move(settings)));
}

HRESULT CVirtualBox::RegisterMachine(Call& call)
{
    CMachine* machine = StandinObjectOf<CMachine>(call.Obj(0));
    if (!machine) return call.Fail(E_INVALIDARG, L"RegisterMachine needs a machine object");
    return machine->Register(call);
}

HRESULT CVirtualBox::OpenMedium(Call& call)
{
    const std::wstring location = call.Str(0);
    const LONG deviceType = call.Int(1), accessMode = call.Int(2);
    const bool forceNewId = call.Int(3) != 0;
    if (deviceType != 3 || accessMode != 2)
        return call.Fail(E_INVALIDARG, L"Only hard disks (3) opened read-write (2) are served");
    const std::wstring full = FullPath(location);
    if (!FileExists(full)) return call.Fail(kErrFileMissing, L"The medium file '" + location + L"' does not exist");

    StateFile& state = call.tx.state();
    if (MediumEntry* open = FindMediumByLocation(state, full)) return call.ReturnObject(CMedium::Create(open->location));

    std::wstring id = ReadDiskId(full);
    if (forceNewId)
    {
        id = NewGuidText();
        if (!WriteDiskId(full, id))
            return call.Fail(kErrWrite, L"Could not write a new id into the medium file '" + full + L"'");
    }
    else if (MediumEntry* other = FindMediumById(state, id))
    {
        return call.Fail(kErrExists, L"Cannot open the medium '" + full + L"': its id " + id +
                                         L" is that of the open medium '" + other->location + L"'");
    }
    state.media.push_back({id, full, 0});
    call.tx.Changed();
    return call.ReturnObject(CMedium::Create(full));
}

HRESULT CVirtualBox::GetHardDisks(Call& call)
{
    return call.ReturnListOf(call.tx.state().media, [](const MediumEntry& m) { return CMedium::Create(m.location); });
}

} // namespace vboxcom
