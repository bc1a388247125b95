// Stands in for the BlueStacks-based runtime's player GamepaneBst.exe (tests
// only, never shipped): started by the guest machine hub's engine with one
// command, it records the run, then answers as the player does, with status
// records sent over Peerlink to peer 101. See README.md.
//
//   GamepaneBst.exe Android hidemode
//   GamepaneBst.exe Android install "<apk>" "<x86|arm>" "hidemode"
//   GamepaneBst.exe Android runapp "<package>" "<activity>"
//   GamepaneBst.exe Android uninstall "<package>" silent
#include "common/bst_runtime.h"
#include "common/handles.h"
#include "common/shared_names.h"
#include "maindesk/shared/peerlink_api.h"
#include "platform/tool_standins/standin_io.h"
#include "platform/vbox_com/model/json_io.h"
#include "platform/vbox_com/model/text.h"
#include "typecrate/core/typecrate.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
namespace enc = tesk::encoding;

constexpr DWORD kLingerLimitMs = 10 * 1000;
// An id still taken by an earlier run that lingers is tried again this long.
constexpr DWORD kPeerRetryMs = 10 * 1000;
constexpr wchar_t kAppListMutex[] = L"Local\\GamepaneBstStandinAppList";

struct Options
{
    Json::Value scenario;
    std::wstring userDataDir;
};

void Record(const std::vector<std::wstring>& args)
{
    Json::Value record = standins::RunRecord(args);
    record["raw"] = vboxcom::WideValue(::GetCommandLineW());
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    ::GetStartupInfoW(&startup);
    // SW_HIDE 0, SW_SHOW 5, ...; null when the starter gave none.
    record["show"] = (startup.dwFlags & STARTF_USESHOWWINDOW) ? Json::Value(static_cast<int>(startup.wShowWindow))
                                                               : Json::Value();
    standins::AppendRecord(standins::BesideSelf(L".record.jsonl"), record);
}

std::wstring BesideSelfFile(const std::wstring& name)
{
    if (name.size() > 1 && name[1] == L':') return name;
    return vboxcom::ModuleFolder(nullptr) + L"\\" + name;
}

// The peer that sends the status records.
class Sender
{
public:
    explicit Sender(const Json::Value& scenario)
    {
        const std::wstring named = vboxcom::WideOf(scenario.get("peerlink", Json::Value()));
        const std::wstring library = BesideSelfFile(named.empty() ? L"Peerlink.dll" : named);
        const HMODULE module = ::LoadLibraryW(library.c_str());
        const auto create = module ? reinterpret_cast<peerlink::CreateIPCPeerArrayFn>(
                                         ::GetProcAddress(module, peerlink::kCreatePeerExport))
                                   : nullptr;
        if (!create) return;
        const Json::Value id = scenario.get("senderId", Json::Value(static_cast<int>(names::kPeerIdBstPlayer)));
        const LONG own = id.isInt() ? id.asInt() : names::kPeerIdBstPlayer;
        const LONG targets[] = {names::kPeerIdGuestHub};
        const DWORD start = ::GetTickCount();
        while (FAILED(create(own, 1, 1, targets, 1, targets, 1, 0, &m_peer)) || !m_peer)
        {
            if (::GetTickCount() - start > kPeerRetryMs) return;
            ::Sleep(50);
        }
    }
    ~Sender()
    {
        if (m_peer) m_peer->Release();
    }

    void SendBytes(const std::string& bytes)
    {
        if (m_peer) m_peer->Send(names::kPeerIdGuestHub, bytes.data(), static_cast<LONG>(bytes.size()), 0);
    }

    // {CmdID, updateVmStatus, pkg_name}, BEN-encoded.
    void SendStatus(const Json::Value& scenario, const char* word, const std::string& package)
    {
        enc::typecrate record;
        record.set_format(enc::TYPECRATE_FORMAT_BEN);
        const Json::Value command = scenario.get("cmdId", Json::Value(static_cast<int>(names::kBstStatusCommand)));
        record.map_item(names::kBstRecordCommand)
            .set_int(command.isInt() ? command.asInt() : names::kBstStatusCommand, enc::TYPECRATE_SI32);
        record.map_item("updateVmStatus").set_text(word);
        record.map_item("pkg_name").set_text(package.c_str());
        std::string bytes;
        if (record.encode_to_string(bytes) == enc::TYPECRATE_OK) SendBytes(bytes);
    }

private:
    peerlink::IPeerlinkPeer* m_peer = nullptr;
};

// The runtime's app list: {"apps": ["<package>", ...]}, edited under a mutex.
class AppList
{
public:
    explicit AppList(const std::wstring& userDataDir)
        : m_path(common::BstAppListPath(userDataDir.c_str()).GetString()),
          m_mutex(::CreateMutexW(nullptr, FALSE, kAppListMutex))
    {
    }

    void Change(const std::string& package, bool add)
    {
        if (m_path.empty() || !m_mutex) return;
        ::WaitForSingleObject(m_mutex.get(), 10000);
        std::string bytes;
        Json::Value list;
        if (!vboxcom::ReadFileBytes(m_path, bytes) || !vboxcom::ParseJson(bytes, list, nullptr) || !list.isObject())
            list = Json::Value(Json::objectValue);
        Json::Value kept(Json::arrayValue);
        for (const Json::Value& app : list["apps"])
            if (app.asString() != package) kept.append(app);
        if (add) kept.append(package);
        list["apps"] = kept;
        for (size_t slash = m_path.find(L'\\', 3); slash != std::wstring::npos; slash = m_path.find(L'\\', slash + 1))
            ::CreateDirectoryW(m_path.substr(0, slash).c_str(), nullptr);
        vboxcom::WriteFileReplacing(m_path, vboxcom::WriteJson(list));
        ::ReleaseMutex(m_mutex.get());
    }

private:
    std::wstring m_path;
    common::unique_handle m_mutex;
};

std::string Narrow(const std::wstring& text)
{
    return vboxcom::ToUtf8(text);
}

// The APK's file name without folder and extension.
std::string FileTitle(const std::wstring& path)
{
    std::wstring name = vboxcom::FileNameOf(path);
    const size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos) name.resize(dot);
    return Narrow(name);
}

const char* Word(const std::string& result, const char* success, const char* failed)
{
    if (result == "silent") return nullptr;
    return result == "failed" ? failed : success;
}

int Run()
{
    const std::vector<std::wstring> args = vboxcom::CommandLineArgs();
    Record(args);
    const Json::Value scenario = standins::ReadScenario(standins::BesideSelf(L".scenario.json"));
    if (args.size() < 3 || args[1] != L"Android") return 1;
    const std::wstring command = args[2];

    std::wstring userDataDir = vboxcom::WideOf(scenario.get("userDataDir", Json::Value()));
    if (userDataDir.empty())
    {
        ATL::CStringW data, install;
        common::ReadBstRuntimeFolders(data, install);
        userDataDir = data.GetString();
    }

    Sender sender(scenario);
    const Json::Value garbage = scenario.get("garbage", Json::Value(false));
    if (garbage.isBool() && garbage.asBool()) sender.SendBytes(std::string("\xff\x01not ben", 9));

    if (command == L"hidemode")
    {
        const Json::Value ready = scenario.get("sendReady", Json::Value(true));
        if (!ready.isBool() || ready.asBool())
        {
            ::Sleep(scenario.isMember("readyDelayMs") ? standins::Milliseconds(scenario, "readyDelayMs") : 100);
            sender.SendStatus(scenario, "Vm_Android_Ready", "");
        }
    }
    else if (command == L"install" && args.size() >= 4)
    {
        const Json::Value install = scenario.get("install", Json::Value(Json::objectValue));
        const std::string named = install.get("package", Json::Value("")).asString();
        const std::string package = named.empty() ? FileTitle(args[3]) : named;
        const Json::Value begin = install.get("begin", Json::Value(false));
        if (begin.isBool() && begin.asBool()) sender.SendStatus(scenario, "Apk_Install_Begin", package);
        const std::string result = install.get("result", Json::Value("success")).asString();
        if (result == "success") AppList(userDataDir).Change(package, true);
        if (const char* word = Word(result, "Apk_Install_Success", "Apk_Install_Failed"))
            sender.SendStatus(scenario, word, package);
    }
    else if (command == L"runapp" && args.size() >= 4)
    {
        const Json::Value runapp = scenario.get("runapp", Json::Value(Json::objectValue));
        const std::string result = runapp.get("result", Json::Value("success")).asString();
        if (const char* word = Word(result, "Apk_Play_Success", "Apk_Play_Failed"))
            sender.SendStatus(scenario, word, Narrow(args[3]));
    }
    else if (command == L"uninstall" && args.size() >= 4)
    {
        AppList(userDataDir).Change(Narrow(args[3]), false);
    }
    else
    {
        return 1;
    }
    const DWORD linger =
        scenario.isMember("lingerMs") ? standins::Milliseconds(scenario, "lingerMs") : 2000;
    ::Sleep(std::min(linger, kLingerLimitMs));
    return 0;
}
} // namespace

int wmain()
{
    try
    {
        return Run();
    }
    catch (...)
    {
        return 1;
    }
}
