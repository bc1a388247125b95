// Windows Sockets before windows.h: the TCP table's types and htons.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include "common/adb_client.h"

#include <shlwapi.h>

#include <atlconv.h>

#include <utility>

#include "common/child_process.h"
#include "common/elevated_launch.h"
#include "common/process_mgr.h"
#include "common/shared_names.h"
#include "common/string_util.h"

namespace
{
constexpr DWORD kNothingFoundPauseMs = 3000;
constexpr size_t kMaxSerialChars = 64;

bool IsSerialChar(unsigned int c) noexcept
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == ':' || c == '-';
}

template <class Text>
bool IsValidSerial(const Text& text, size_t length) noexcept
{
    if (length == 0 || length > kMaxSerialChars) return false;
    for (size_t i = 0; i < length; ++i)
    {
        if (!IsSerialChar(static_cast<unsigned int>(text[i]))) return false;
    }
    return true;
}

bool Holds(const std::string& text, const char* word)
{
    return text.find(word) != std::string::npos;
}

// The texts after which an install's output need not be read further.
bool HoldsVerdict(const std::string& text)
{
    return Holds(text, names::kAdbInstallSuccess) || Holds(text, names::kAdbInstallFailedFor) ||
           Holds(text, names::kAdbInstallError) || Holds(text, names::kAdbInstallFailure);
}

std::string TrimBlanks(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

void DebugOut(const ATL::CStringW& text)
{
    ::OutputDebugStringW(text);
}

ATL::CStringW AdbCommand(const ATL::CStringW& adbPath, const wchar_t* command)
{
    return common::QuoteArg(adbPath) + L" " + command;
}

AdbSetup WithDefaults(AdbSetup setup)
{
    if (!setup.portOwners) setup.portOwners = [] { return common::GetTcpPortOwners(names::kAdbServerPort); };
    if (!setup.sleep) setup.sleep = [](DWORD ms) { ::Sleep(ms); };
    return setup;
}
} // namespace

namespace common
{

std::vector<DWORD> GetTcpPortOwners(USHORT port)
{
    std::vector<DWORD> owners;
    // The table can grow between the size query and the read (other programs
    // open connections meanwhile), so a short buffer is sized again.
    std::vector<unsigned char> buffer;
    ULONG size = 0;
    DWORD result = ERROR_INSUFFICIENT_BUFFER;
    for (int attempt = 0; attempt < 5 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt)
    {
        buffer.resize(size);
        result = ::GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, TRUE, AF_INET,
                                       TCP_TABLE_OWNER_PID_ALL, 0);
    }
    if (result != NO_ERROR || buffer.empty()) return owners;
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    // The port sits in network byte order in the low 16 bits.
    const u_short wanted = ::htons(port);
    for (DWORD i = 0; i < table->dwNumEntries; ++i)
    {
        if (static_cast<u_short>(table->table[i].dwLocalPort) == wanted)
            owners.push_back(table->table[i].dwOwningPid);
    }
    return owners;
}

bool IsValidAdbSerial(const std::string& serial)
{
    return IsValidSerial(serial, serial.size());
}

bool ParseAdbDevices(const std::string& output, std::vector<std::string>& serials)
{
    serials.clear();
    const size_t header = output.find(names::kAdbListHeader);
    if (header == std::string::npos) return false;

    // Lines before the header are the server's own notices.
    std::vector<std::string> lines;
    SplitStringA(lines, "\n", output.substr(header + sizeof(names::kAdbListHeader) - 1));
    for (size_t i = 1; i < lines.size(); ++i)
    {
        const std::string& line = lines[i];
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        // Offline or unauthorized phones cannot take an install.
        if (TrimBlanks(line.substr(tab + 1)) != names::kAdbStateDevice) continue;
        const std::string serial = TrimBlanks(line.substr(0, tab));
        if (serial.empty() || Holds(serial, names::kAdbLoopbackAddress) || Holds(serial, names::kAdbEmulatorPrefix))
            continue;
        // Goes onto a command line later.
        if (!IsValidAdbSerial(serial)) continue;
        serials.push_back(serial);
    }
    return true;
}

} // namespace common

CAdb::CAdb() : CAdb(AdbSetup())
{
}

CAdb::CAdb(AdbSetup setup) : m_setup(WithDefaults(std::move(setup)))
{
}

void CAdb::SetAdbPath(const wchar_t* path)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_adbPath = path ? path : L"";
}

ATL::CStringW CAdb::OwnAdbPath() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_adbPath;
}

std::vector<std::string> CAdb::GetDeviceList() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_devices;
}

ATL::CStringW CAdb::GetActiveAdbPath() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_activeAdbPath;
}

bool CAdb::FindMobileDevice()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_activeAdbPath.Empty();
        m_devices.clear();
    }

    std::vector<std::string> devices;
    ATL::CStringW found;
    const ATL::CStringW own = OwnAdbPath();
    if (GetDevices(devices, own))
    {
        found = own;
    }
    else
    {
        devices.clear();
        ATL::CStringW owner;
        GetPortOwnerPath(owner);
        if (!owner.IsEmpty() && GetDevices(devices, owner)) found = owner;
    }

    if (found.IsEmpty())
    {
        m_setup.sleep(kNothingFoundPauseMs);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_devices = std::move(devices);
        m_activeAdbPath = found;
    }
    DebugOut(L"m_activeAdbPath:" + found);
    return true;
}

bool CAdb::InstallToMobile(const wchar_t* apkPath)
{
    std::string serial;
    ATL::CStringW adb;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_devices.empty()) return false;
        serial = m_devices.front();
        adb = m_activeAdbPath;
    }
    const ATL::CStringW wideSerial(ATL::CA2W(serial.c_str(), CP_THREAD_ACP));
    return Install(adb, apkPath ? apkPath : L"", wideSerial) == 1;
}

int CAdb::GetDevices(std::vector<std::string>& devices, const ATL::CStringW& adbPath)
{
    devices.clear();
    // Our own server must own the port, so its listing is the one we read.
    if (adbPath == OwnAdbPath()) KillServer();

    CChildProcess runner;
    const ATL::CStringW startServer = AdbCommand(adbPath, names::kAdbStartServer);
    DebugOut(startServer);
    if (!runner.Run(startServer)) return 0;
    if (!runner.WaitForExit(m_setup.startServerMs))
    {
        LOG_WARN(L"start-server of " << adbPath.GetString() << L" did not end within " << m_setup.startServerMs
                                     << L" ms; ending it");
        return 0;
    }

    if (!runner.Run(AdbCommand(adbPath, names::kAdbDevices))) return 0;
    const std::string output = runner.ReadOnce(m_setup.devicesMs);
    if (runner.ReadTimedOut())
    {
        LOG_WARN(L"devices of " << adbPath.GetString() << L" printed nothing within " << m_setup.devicesMs
                                << L" ms; ending it");
        return 0;
    }
    DebugOut(L"devices:" + ATL::CStringW(ATL::CA2W(output.c_str(), CP_ACP)));

    if (!common::ParseAdbDevices(output, devices) || devices.empty()) return 0;
    ::OutputDebugStringW(L"Get Devices return True\n");
    return 1;
}

int CAdb::Install(const ATL::CStringW& adbPath, const ATL::CStringW& apkPath, const ATL::CStringW& serial)
{
    if (adbPath.IsEmpty() || apkPath.IsEmpty() || serial.IsEmpty()) return 0;
    if (!IsValidSerial(serial.GetString(), static_cast<size_t>(serial.GetLength())))
    {
        LOG_WARN(L"refusing to install onto a device whose serial is not valid");
        return 0;
    }
    // A path cannot hold a double quote; one here would split the argument.
    if (apkPath.Find(L'"') >= 0)
    {
        LOG_WARN(L"refusing to install a package whose path holds a double quote");
        return 0;
    }

    const ATL::CStringW command = common::QuoteArg(adbPath) + L" " + names::kAdbSerialSwitch + L" " +
                                  common::QuoteArg(serial) + L" " + names::kAdbInstall + L" " +
                                  common::QuoteArg(apkPath);
    DebugOut(command);
    CChildProcess runner;
    if (!runner.Run(command)) return 0;

    // The first read gives nothing when the server had to start first; the
    // second then reads the rest.
    const DWORD start = ::GetTickCount();
    std::string text;
    for (int read = 0; read < 2; ++read)
    {
        const DWORD elapsed = ::GetTickCount() - start;
        text = runner.ReadOutput(elapsed < m_setup.installMs ? m_setup.installMs - elapsed : 0);
        if (runner.ReadTimedOut())
        {
            LOG_WARN(L"the install through " << adbPath.GetString() << L" did not finish within "
                                             << m_setup.installMs << L" ms; ending it");
            return 0;
        }
        if (HoldsVerdict(text)) break;
    }
    return Holds(text, names::kAdbInstallSuccess) ? 1 : 0;
}

bool CAdb::GetAdbImage(DWORD pid, ATL::CStringW& path)
{
    ATL::CStringW image;
    if (!CProcessMgr::GetInstance().GetProcessPath(image, pid)) return false;
    const DWORD attributes = ::GetFileAttributesW(image);
    if (::lstrcmpiW(::PathFindFileNameW(image), names::kAdbExe) != 0 || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY))
    {
        LOG_INFO(L"port " << names::kAdbServerPort << L" is owned by " << image.GetString()
                          << L", which is not adb; passed over");
        return false;
    }
    path = image;
    return true;
}

void CAdb::KillServer()
{
    for (DWORD pid : m_setup.portOwners())
    {
        ATL::CStringW adb;
        if (!GetAdbImage(pid, adb)) continue;
        const ATL::CStringW command = AdbCommand(adb, names::kAdbKillServer);
        DebugOut(command);
        CChildProcess runner;
        if (!runner.Run(command)) continue;
        // Closing the runner earlier would end the command halfway.
        if (!runner.WaitForExit(m_setup.killServerMs))
            LOG_WARN(L"kill-server of " << adb.GetString() << L" did not end within " << m_setup.killServerMs
                                        << L" ms; ending it");
    }
}

void CAdb::GetPortOwnerPath(ATL::CStringW& path)
{
    for (DWORD pid : m_setup.portOwners())
    {
        if (GetAdbImage(pid, path)) return;
    }
}
