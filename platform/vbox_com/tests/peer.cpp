// A second process for the persistence tests. It creates the client by class
// id (the environment names the state file) and does one thing:
//   vboxcom_peer report <file>            writes what it sees as JSON
//   vboxcom_peer lock-and-exit <id> <type> locks and ends without unlocking
//   vboxcom_peer trylock <id> <type>       exit code 0 when the lock was taken
//   vboxcom_peer unregister <name or id>   unregisters and closes its disks
#include "platform/vbox_com/model/json_io.h"
#include "platform/vbox_com/model/text.h"
#include "platform/vbox_com/tests/late_bound.h"

#include <cwchar>
#include <string>

using namespace vboxcom;
using namespace vboxcom::tests;

namespace
{

Json::Value Report(IDispatch* vbox)
{
    Json::Value report(Json::objectValue);
    Json::Value& media = report["media"] = Json::Value(Json::arrayValue);
    for (auto& medium : ListOf(Get(vbox, L"hardDisks").value)) media.append(WideValue(Text(medium, L"location")));
    Json::Value& machines = report["machines"] = Json::Value(Json::objectValue);
    for (const wchar_t* name : {L"v1", L"vm2"})
    {
        Reply found = Call(vbox, L"FindMachine", {CComVariant(name)});
        if (!found.ok()) continue;
        Json::Value m(Json::objectValue);
        m["state"] = static_cast<Json::Int>(Number(found.object(), L"state"));
        m["settingsFile"] = WideValue(Text(found.object(), L"settingsFilePath"));
        m["attachments"] = static_cast<Json::UInt>(ListOf(Get(found.object(), L"mediumAttachments").value).size());
        Json::Value& folders = m["sharedFolders"] = Json::Value(Json::arrayValue);
        for (auto& f : ListOf(Get(found.object(), L"sharedFolders").value)) folders.append(WideValue(Text(f, L"name")));
        machines[ToUtf8(name)] = m;
    }
    return report;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) return 2;
    const std::wstring command = argv[1];
    ComApartment apartment;
    CComPtr<IDispatch> client;
    if (FAILED(CreateClient(client))) return 3;
    CComPtr<IDispatch> vbox(Get(client, L"VirtualBox").object());
    CComPtr<IDispatch> session(Get(client, L"Session").object());

    if (command == L"report")
        return WriteFileReplacing(argv[2], WriteJson(Report(vbox))) ? 0 : 1;
    if (command == L"unregister")
    {
        Reply found = Call(vbox, L"FindMachine", {CComVariant(argv[2])});
        Reply media = Call(found.object(), L"Unregister", {CComVariant(3)});
        for (auto& medium : ListOf(media.value)) Call(medium, L"Close");
        return media.ok() ? 0 : 1;
    }
    if (argc < 4) return 2;
    Reply found = Call(vbox, L"FindMachine", {CComVariant(argv[2])});
    Reply lock = Call(found.object(), L"LockMachine", {CComVariant(session.p), CComVariant(std::wcstol(argv[3], nullptr, 10))});
    if (command == L"lock-and-exit")
    {
        // Ends like a client that dies: nothing is released.
        ::ExitProcess(lock.ok() ? 0 : 1);
    }
    if (command == L"trylock") return lock.ok() ? 0 : 1;
    return 2;
}
