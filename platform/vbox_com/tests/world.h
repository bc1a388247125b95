// One scenario for the stand-in's tests: a product tree with the guest
// machine v1 (three disks, the IDE controller, the shared folder) registered
// under the default id and its disks open, and a client connected to it.
#pragma once

#include "platform/vbox_com/testkit/testkit.h"
#include "platform/vbox_com/tests/late_bound.h"

#include <gtest/gtest.h>

namespace vboxcom::tests
{

class World
{
public:
    // `registered`: whether v1 is in the machine registry (and its disks open).
    explicit World(bool registered = true);

    testkit::ProductTree tree;
    testkit::Standin standin{tree};
    std::wstring disks[3];
    std::wstring settingsFile;
    CComPtr<IDispatch> client, vbox, session;
    CComPtr<IDispatch> other; // a second session of the same client

    // Connects (again): a new client, its VirtualBox object and a session.
    void Connect();
    CComPtr<IDispatch> NewSession();
    // VirtualBox.FindMachine with the default id.
    CComPtr<IDispatch> Machine();
    // Locks `session` (default: the world's) on v1 and gives the session machine.
    CComPtr<IDispatch> Locked(LONG type, IDispatch* on = nullptr);
    // Locks v1 with the second session.
    void LockByOther(LONG type);
    // Sets v1's state in the state file.
    void SetState(int state);
    void Inject(const Injection& injection);
    // A disk file outside v1 that is open in the media registry.
    CComPtr<IDispatch> OpenSpareDisk(const std::wstring& name);
};

// Rows of the member tables: the object to call, the member and its
// arguments, whether it succeeds, and what to check afterwards.
struct Row
{
    const char* what;
    std::function<CComPtr<IDispatch>(World&)> target;
    const wchar_t* member;
    WORD kind;
    std::function<std::vector<CComVariant>(World&)> args;
    bool succeeds;
    std::function<void(World&, const Reply&)> check;
};

// Runs each row in a fresh world and checks its result; a failing row must
// carry an error object with a description.
void RunTable(const std::vector<Row>& rows);

// Argument helpers.
inline CComVariant Obj(IDispatch* object)
{
    return CComVariant(object);
}
inline CComVariant Str(const std::wstring& text)
{
    return CComVariant(text.c_str());
}

} // namespace vboxcom::tests
