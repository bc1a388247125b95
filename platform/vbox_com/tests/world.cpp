#include "platform/vbox_com/tests/world.h"

#include "platform/vbox_com/model/text.h"

namespace vboxcom::tests
{

World::World(bool registered)
{
    for (int i = 0; i < 3; ++i) disks[i] = tree.AddDisk(L"v1-disk" + std::to_wstring(i + 1) + L".vdi");
    settingsFile = tree.WriteSettings(
        L"v1.vbox", testkit::GuestMachine(tree, kDefaultMachineId, L"v1", {disks[0], disks[1], disks[2]}));
    if (registered)
    {
        standin.RegisterMachine(settingsFile);
        for (const std::wstring& disk : disks) standin.OpenMedium(disk);
    }
    standin.State().options.waitCapMs = 400;
    standin.Write();
    Connect();
}

void World::Connect()
{
    other.Release();
    session.Release();
    vbox.Release();
    HRESULT hr = CreateClient(client);
    if (FAILED(hr)) throw std::runtime_error("the client cannot be created");
    vbox = Get(client, L"VirtualBox").object();
    session = NewSession();
    other = NewSession();
}

CComPtr<IDispatch> World::NewSession()
{
    return CComPtr<IDispatch>(Get(client, L"Session").object());
}

CComPtr<IDispatch> World::Machine()
{
    return CComPtr<IDispatch>(Call(vbox, L"FindMachine", {Str(kDefaultMachineId)}).object());
}

CComPtr<IDispatch> World::Locked(LONG type, IDispatch* on)
{
    IDispatch* s = on ? on : session.p;
    Reply lock = Call(Machine(), L"LockMachine", {Obj(s), CComVariant(type)});
    if (!lock.ok()) return nullptr;
    return CComPtr<IDispatch>(Get(s, L"machine").object());
}

void World::LockByOther(LONG type)
{
    Locked(type, other);
}

void World::SetState(int state)
{
    standin.Edit([&](StateFile& s) {
        for (MachineEntry& m : s.machines)
            if (EqualNoCase(m.id, kDefaultMachineId)) m.state = state;
    });
}

void World::Inject(const Injection& injection)
{
    standin.Edit([&](StateFile& s) { s.injections.push_back(injection); });
}

CComPtr<IDispatch> World::OpenSpareDisk(const std::wstring& name)
{
    const std::wstring path = tree.AddDisk(name);
    return CComPtr<IDispatch>(Call(vbox, L"OpenMedium", {Str(path), CComVariant(3), CComVariant(2), CComVariant(0)}).object());
}

void RunTable(const std::vector<Row>& rows)
{
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        World world;
        CComPtr<IDispatch> target = row.target(world);
        ASSERT_TRUE(target) << "no target object";
        std::vector<CComVariant> args = row.args ? row.args(world) : std::vector<CComVariant>();
        Reply reply = Invoke(target, row.member, row.kind, args);
        if (row.succeeds)
        {
            EXPECT_EQ(reply.hr, S_OK) << "error: " << ToUtf8(reply.error);
        }
        else
        {
            EXPECT_TRUE(FAILED(reply.hr));
            EXPECT_TRUE(reply.hasErrorObject);
            EXPECT_FALSE(reply.error.empty());
            EXPECT_EQ(reply.value.vt, VT_EMPTY);
        }
        if (row.check) row.check(world, reply);
    }
}

} // namespace vboxcom::tests
