#include "platform/vbox_com/testkit/testkit.h"

#include "platform/vbox_com/model/journal.h"
#include "platform/vbox_com/model/locations.h"
#include "platform/vbox_com/model/text.h"
#include "testsupport/TreeRemoval.h"

#include <windows.h>

#include <atomic>
#include <stdexcept>

namespace vboxcom::testkit
{

namespace
{

[[noreturn]] void Throw(const std::wstring& what)
{
    throw std::runtime_error(ToUtf8(what));
}

void MakeFolder(const std::wstring& path)
{
    if (!::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        Throw(L"cannot create the folder " + path);
}

} // namespace

std::wstring StandinFolder()
{
    return ModuleFolder(nullptr) + L"\\vbox_standin";
}

std::wstring StandinDll()
{
    return StandinFolder() + L"\\vboxcom_standin.dll";
}

std::wstring ServiceProgram()
{
    return StandinFolder() + L"\\" + kServiceProgram;
}

ProductTree::ProductTree()
{
    static std::atomic<unsigned> counter{0};
    wchar_t temp[MAX_PATH];
    DWORD n = ::GetTempPathW(MAX_PATH, temp);
    if (n == 0 || n >= MAX_PATH) Throw(L"no temporary folder");
    const std::wstring name = L"vboxcom-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++counter) + L"-" + std::to_wstring(::GetTickCount64());
    m_root = FullPath(std::wstring(temp) + name);
    MakeFolder(m_root);
    MakeFolder(Program());
    MakeFolder(AndroidImg());
    MakeFolder(AppData());
}

ProductTree::~ProductTree()
{
    testsupport::RemoveTree(m_root);
}

std::wstring ProductTree::AddDisk(const std::wstring& name, const std::wstring& id) const
{
    const std::wstring path = AndroidImg() + L"\\" + name;
    if (!CreateDiskFile(path, id.empty() ? NewGuidText() : id)) Throw(L"cannot write the disk " + path);
    return path;
}

std::wstring ProductTree::AddPlainDisk(const std::wstring& name) const
{
    const std::wstring path = AndroidImg() + L"\\" + name;
    if (!WriteFileReplacing(path, "a disk without an id line\n")) Throw(L"cannot write the disk " + path);
    return path;
}

std::wstring ProductTree::WriteSettings(const std::wstring& fileName, const MachineSettings& settings) const
{
    const std::wstring path = AndroidImg() + L"\\" + fileName;
    if (!WriteFileReplacing(path, settings.Serialize())) Throw(L"cannot write " + path);
    return path;
}

std::wstring ProductTree::WritePrev(const std::wstring& fileName, const MachineSettings& settings) const
{
    const std::wstring path = AndroidImg() + L"\\" + fileName + L"-prev";
    if (!WriteFileReplacing(path, settings.Serialize())) Throw(L"cannot write " + path);
    return AndroidImg() + L"\\" + fileName;
}

MachineSettings GuestMachine(const ProductTree& tree, const std::wstring& id, const std::wstring& name,
                             const std::vector<std::wstring>& diskPaths)
{
    static const int places[3][2] = {{0, 0}, {0, 1}, {1, 0}};
    MachineSettings settings;
    settings.id = id;
    settings.name = name;
    settings.controllers.push_back({L"IDE", 1});
    for (size_t i = 0; i < diskPaths.size() && i < 3; ++i)
        settings.attachments.push_back({L"IDE", places[i][0], places[i][1], diskPaths[i]});
    settings.sharedFolders.push_back({L"ShareFolder", tree.AppData(), true, true});
    return settings;
}

Injection Inject(const std::wstring& object, const std::wstring& member, HRESULT hr, const std::wstring& description,
                 int times, ErrorForm form, const std::wstring& match)
{
    Injection injection;
    injection.object = object;
    injection.member = member;
    injection.hresult = hr;
    injection.description = description;
    injection.times = times;
    injection.form = form;
    injection.match = match;
    return injection;
}

Standin::Standin(const ProductTree& tree)
    : m_statePath(tree.Root() + L"\\" + kDefaultStateFileName), m_markerPath(tree.Root() + L"\\" + kDefaultMarkerFileName)
{
    for (const wchar_t* name : {kStateFileEnv, kMarkerFileEnv, kServiceDelayEnv})
    {
        SavedVariable saved{name, ::GetEnvironmentVariableW(name, nullptr, 0) != 0, GetEnv(name)};
        m_saved.push_back(saved);
    }
    ::SetEnvironmentVariableW(kStateFileEnv, m_statePath.c_str());
    ::SetEnvironmentVariableW(kMarkerFileEnv, m_markerPath.c_str());
    ::SetEnvironmentVariableW(kServiceDelayEnv, nullptr);
}

Standin::~Standin()
{
    for (const SavedVariable& saved : m_saved)
        ::SetEnvironmentVariableW(saved.name, saved.wasSet ? saved.value.c_str() : nullptr);
}

void Standin::Write() const
{
    if (!m_state.Save(m_statePath)) Throw(L"cannot write the state file " + m_statePath);
}

void Standin::Edit(const std::function<void(StateFile&)>& change)
{
    m_state = ReadState();
    change(m_state);
    Write();
}

void Standin::RegisterMachine(const std::wstring& settingsFile, int state)
{
    MachineSettings settings = ReadSettings(settingsFile);
    m_state.machines.push_back({settings.id, settingsFile, state});
}

void Standin::OpenMedium(const std::wstring& location, int forcedState)
{
    const std::wstring id = ReadDiskId(location);
    if (id.empty()) Throw(L"cannot read the disk " + location);
    m_state.media.push_back({id, FullPath(location), forcedState});
}

void Standin::AddForeignLock(const std::wstring& machineId, LockType type)
{
    SessionLock lock;
    lock.machineId = machineId;
    lock.type = type;
    lock.pid = 0;
    lock.session = L"foreign";
    m_state.locks.push_back(lock);
}

void Standin::SetServiceDelay(DWORD ms) const
{
    ::SetEnvironmentVariableW(kServiceDelayEnv, std::to_wstring(ms).c_str());
}

std::wstring Standin::JournalPath() const
{
    return JournalPathFor(m_statePath);
}

StateFile Standin::ReadState() const
{
    StateFile state;
    std::string error;
    if (!state.Load(m_statePath, &error)) Throw(L"cannot read the state file: " + FromUtf8(error));
    return state;
}

std::vector<Json::Value> Standin::Journal() const
{
    return ReadJournal(JournalPath());
}

std::vector<Json::Value> Standin::Calls(const std::wstring& object, const std::wstring& member) const
{
    std::vector<Json::Value> calls;
    for (Json::Value& line : Journal())
    {
        if (line.isMember("member") && EqualNoCase(FromUtf8(line["object"].asString()), object) &&
            EqualNoCase(FromUtf8(line["member"].asString()), member))
            calls.push_back(std::move(line));
    }
    return calls;
}

std::vector<Json::Value> Standin::Events(const std::string& event) const
{
    std::vector<Json::Value> events;
    for (Json::Value& line : Journal())
        if (line.get("event", "").asString() == event) events.push_back(std::move(line));
    return events;
}

std::vector<Json::Value> Standin::MarkerLines() const
{
    return ReadJournal(m_markerPath);
}

MachineSettings ReadSettings(const std::wstring& path)
{
    MachineSettings settings;
    std::string error;
    if (!settings.Load(path, &error)) Throw(L"cannot read the settings file " + path + L": " + FromUtf8(error));
    return settings;
}

} // namespace vboxcom::testkit
