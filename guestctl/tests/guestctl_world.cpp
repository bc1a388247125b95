#include "guestctl/tests/guestctl_world.h"

#include "common/shared_names.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace guestctl_tests
{
namespace
{
std::wstring OwnFolder()
{
    wchar_t path[MAX_PATH] = {};
    const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) throw std::runtime_error("no module path");
    std::wstring folder(path, n);
    return folder.substr(0, folder.find_last_of(L'\\'));
}

void WriteText(const std::wstring& path, const std::wstring& text)
{
    std::wofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write a test file");
}

std::string ReadBytes(const std::wstring& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
} // namespace

GuestctlWorld::GuestctlWorld(const wchar_t* logLayout)
{
    const std::wstring source = OwnFolder() + L"\\GuestctlX64.exe";
    if (!::CopyFileW(source.c_str(), Program().c_str(), FALSE)) throw std::runtime_error("cannot copy Guestctl");
    if (logLayout)
    {
        WriteText(tree.Program() + L"\\log4cplus_Guestctl.cfg",
                  L"log4cplus.rootLogger=TRACE, f\n"
                  L"log4cplus.appender.f=log4cplus::FileAppender\n"
                  L"log4cplus.appender.f.File=${ModuleDir}\\guestctl.log\n"
                  L"log4cplus.appender.f.Append=true\n"
                  L"log4cplus.appender.f.layout=log4cplus::PatternLayout\n"
                  L"log4cplus.appender.f.layout.ConversionPattern=" +
                      std::wstring(logLayout) + L"\n");
    }
}

GuestctlWorld::~GuestctlWorld() = default;

void GuestctlWorld::AddGuestMachine(int state)
{
    std::vector<std::wstring> disks;
    for (int i = 1; i <= 3; ++i) disks.push_back(tree.AddDisk(L"v1-disk" + std::to_wstring(i) + L".vdi"));
    settingsFile = tree.WriteSettings(
        L"v1.vbox", vboxcom::testkit::GuestMachine(tree, vboxcom::kDefaultMachineId, L"v1", disks));
    standin.RegisterMachine(settingsFile, state);
    for (const std::wstring& disk : disks) standin.OpenMedium(disk);
    standin.Write();
}

std::map<std::wstring, std::string> GuestctlWorld::Snapshot() const
{
    std::map<std::wstring, std::string> files;
    for (const std::wstring& folder : {tree.AndroidImg(), tree.AppData()})
    {
        WIN32_FIND_DATAW data;
        common::unique_hfind find(::FindFirstFileW((folder + L"\\*").c_str(), &data));
        if (!find) continue;
        do
        {
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            const std::wstring path = folder + L"\\" + data.cFileName;
            files[path] = ReadBytes(path);
        } while (::FindNextFileW(find.get(), &data));
    }
    files[standin.StatePath()] = ReadBytes(standin.StatePath());
    return files;
}

bool GuestctlWorld::LogExists() const
{
    return ::GetFileAttributesW(LogPath().c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> GuestctlWorld::Log() const
{
    std::vector<std::string> lines;
    std::istringstream in(ReadBytes(LogPath()));
    std::string line;
    while (std::getline(in, line))
    {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool GuestctlWorld::Logged(const std::string& text) const
{
    for (const std::string& line : Log())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

RunningGuestctl GuestctlWorld::Start(const std::vector<std::wstring>& args)
{
    RunningGuestctl running;
    running.outputFile = tree.Root() + L"\\stdout-" + std::to_wstring(++m_runs) + L".bin";

    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    common::unique_hfile out(::CreateFileW(running.outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) throw std::runtime_error("cannot create the output file");

    std::wstring command = L"\"" + Program() + L"\"";
    for (const std::wstring& arg : args) command += L" \"" + arg + L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = out.get();
    si.hStdError = nullptr; // standard output alone is checked byte for byte
    PROCESS_INFORMATION pi = {};
    running.started = ::GetTickCount64();
    if (!::CreateProcessW(Program().c_str(), &command[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                          tree.Program().c_str(), &si, &pi))
        throw std::runtime_error("cannot start Guestctl");
    ::CloseHandle(pi.hThread);
    running.process.reset(pi.hProcess);
    return running;
}

RunResult GuestctlWorld::Finish(RunningGuestctl& running, DWORD timeoutMs)
{
    RunResult result;
    if (::WaitForSingleObject(running.process.get(), timeoutMs) != WAIT_OBJECT_0)
    {
        ::TerminateProcess(running.process.get(), 99);
        ::WaitForSingleObject(running.process.get(), 10000);
        ADD_FAILURE() << "Guestctl did not end in time";
    }
    result.elapsedMs = static_cast<DWORD>(::GetTickCount64() - running.started);
    ::GetExitCodeProcess(running.process.get(), &result.exitCode);
    result.out = ReadBytes(running.outputFile);
    return result;
}

RunResult GuestctlWorld::Run(const std::vector<std::wstring>& args, DWORD timeoutMs)
{
    RunningGuestctl running = Start(args);
    return Finish(running, timeoutMs);
}

ScopedTiming::ScopedTiming(const wchar_t* value)
{
    wchar_t old[512] = {};
    const DWORD n = ::GetEnvironmentVariableW(names::kGuestctlTimingEnv, old, ARRAYSIZE(old));
    m_wasSet = n > 0 && n < ARRAYSIZE(old);
    if (m_wasSet) m_old.assign(old, n);
    ::SetEnvironmentVariableW(names::kGuestctlTimingEnv, value);
}

ScopedTiming::~ScopedTiming()
{
    ::SetEnvironmentVariableW(names::kGuestctlTimingEnv, m_wasSet ? m_old.c_str() : nullptr);
}

std::vector<std::string> Members(const std::vector<Json::Value>& journal)
{
    std::vector<std::string> members;
    for (const Json::Value& line : journal)
        if (line.isMember("member")) members.push_back(line["object"].asString() + "." + line["member"].asString());
    return members;
}

std::vector<std::string> ChangingCalls(const std::vector<Json::Value>& journal)
{
    static const char* const kChanging[] = {
        "RegisterMachine", "OpenMedium",         "Unregister",         "SaveSettings", "AddStorageController",
        "AttachDevice",    "DetachDevice",       "RemoveSharedFolder", "CreateSharedFolder", "Close",
        "SetIds",          "launchVMProcess",    "PowerDown",          "Reset"};
    std::vector<std::string> calls;
    for (const Json::Value& line : journal)
    {
        if (!line.isMember("member")) continue;
        const std::string member = line["member"].asString();
        for (const char* changing : kChanging)
            if (member == changing) calls.push_back(line["object"].asString() + "." + member);
    }
    return calls;
}

bool InOrder(const std::vector<std::string>& members, const std::vector<std::string>& expected)
{
    size_t next = 0;
    for (const std::string& member : members)
        if (next < expected.size() && member == expected[next]) ++next;
    return next == expected.size();
}

bool HasEvent(const std::vector<Json::Value>& journal, const char* event)
{
    for (const Json::Value& line : journal)
        if (line.isMember("event") && line["event"].asString() == event) return true;
    return false;
}

} // namespace guestctl_tests
