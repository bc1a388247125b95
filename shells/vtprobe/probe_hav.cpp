#include "shells/vtprobe/probe_hav.h"

#include <climits>
#include <cstring>
#include <string>

#include "common/file_io.h"
#include "common/handles.h"
#include "common/logging.h"
#include "common/module_path.h"
#include "common/os_version.h"
#include "common/process_wait.h"
#include "common/shared_names.h"

namespace vtprobe
{

namespace
{
log4cplus::Logger& Logger()
{
    static log4cplus::Logger logger = common::GetClassLogger(L"HavProbe");
    return logger;
}

// The tool writes a short text log; anything past this is not read.
constexpr DWORD kMaxLogBytes = 1024 * 1024;
constexpr char kVerdictMarker[] = "Final returnValue = ";

constexpr int kNoVerdict = -1;
constexpr int kToolMissing = -2;
constexpr int kToolNotStarted = -3;
constexpr int kNoLog = -4;
constexpr int kLogNotOpened = -5;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Like atoi: leading blanks, one sign, digits up to the first other character;
// clamped to int.
long long ParseNumber(const char* text)
{
    while (IsBlank(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
    {
        value = value * 10 + (*text - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    value = negative ? -value : value;
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    return value;
}

// The tool's compatibility layer from Windows 8 on, where it only runs as on
// Windows 7: a value named by its full path under HKCU.
void SetCompatibilityLayer(const ATL::CStringW& tool)
{
    common::unique_hkey key;
    const LSTATUS opened = ::RegCreateKeyExW(HKEY_CURRENT_USER, names::kCompatLayersKey, 0, nullptr, 0,
                                             KEY_SET_VALUE, nullptr, key.put(), nullptr);
    LSTATUS status = opened;
    if (opened == ERROR_SUCCESS)
    {
        const DWORD bytes = static_cast<DWORD>(sizeof(names::kHavToolCompatLayer));
        status = ::RegSetValueExW(key.get(), tool, 0, REG_SZ, reinterpret_cast<const BYTE*>(names::kHavToolCompatLayer),
                                  bytes);
    }
    if (status != ERROR_SUCCESS)
        LOG4CPLUS_WARN(Logger(), L"compatibility layer of " << common::LogSafe(tool.GetString()) << L" not set, error "
                                                             << status);
}
} // namespace

HavProbe::HavProbe(const ATL::CStringW& folder, DWORD toolWaitMs) : m_folder(folder), m_toolWaitMs(toolWaitMs)
{
}

int HavProbe::Run()
{
    if (m_remembered >= 0) return m_remembered;
    const int result = Detect();
    if (result >= 0) m_remembered = result;
    return result;
}

int HavProbe::Detect()
{
    const ATL::CStringW tools = m_folder + names::kHavToolsFolder + (Is64BitWindows() ? names::kHavArch64 : names::kHavArch32);
    const ATL::CStringW tool = tools + names::kHavToolExe;
    const ATL::CStringW driver = tools + names::kHavDriver;
    if (!IsFileExist(tool) || !IsFileExist(driver))
    {
        LOG4CPLUS_INFO(Logger(), L"no detection tool or driver in " << common::LogSafe(tools.GetString()));
        return kToolMissing;
    }
    if (IsWin8OrLater()) SetCompatibilityLayer(tool);

    const ATL::CStringW log = m_folder + names::kHavLog;
    // The tool's own command line: it begins with a blank, as the tool expects
    // no program name before its switches.
    ATL::CStringW commandLine = L" /q /log \"" + log + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (!::CreateProcessW(tool, commandLine.GetBuffer(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                          &startup, &info))
    {
        const DWORD error = ::GetLastError();
        commandLine.ReleaseBuffer();
        LOG4CPLUS_WARN(Logger(), L"detection tool not started, error " << error);
        return kToolNotStarted;
    }
    commandLine.ReleaseBuffer();
    const common::unique_handle process(info.hProcess);
    const common::unique_handle thread(info.hThread);
    DWORD exitCode = 0;
    if (common::WaitProcess(process.get(), m_toolWaitMs, exitCode) == common::WaitResult::TimedOut)
    {
        LOG4CPLUS_WARN(Logger(), L"detection tool still running after " << m_toolWaitMs << L" ms: ended");
        ::TerminateProcess(process.get(), 1);
        ::WaitForSingleObject(process.get(), 5000);
    }

    if (::GetFileAttributesW(log) == INVALID_FILE_ATTRIBUTES) return kNoLog;
    int result = kNoVerdict;
    {
        const common::unique_hfile file(::CreateFileW(log, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return kLogNotOpened;
        result = ReadVerdict(file.get());
    }
    ::DeleteFileW(log);
    LOG4CPLUS_INFO(Logger(), L"virtualisation probe: " << result);
    return result;
}

int HavProbe::ReadVerdict(HANDLE log)
{
    std::string bytes(kMaxLogBytes, '\0');
    DWORD total = 0;
    for (DWORD got = 0; total < kMaxLogBytes; total += got)
    {
        if (!::ReadFile(log, &bytes[total], kMaxLogBytes - total, &got, nullptr)) return kNoVerdict;
        if (got == 0) break;
    }
    bytes.resize(total);
    const size_t at = bytes.find(kVerdictMarker);
    if (at == std::string::npos) return kNoVerdict;
    // c_str(): the number's text ends at the terminator at the latest.
    const long long verdict = ParseNumber(bytes.c_str() + at + std::strlen(kVerdictMarker));
    return static_cast<int>(verdict >= INT_MAX ? INT_MAX : verdict + 1);
}

int ProbeHav(DWORD toolWaitMs)
{
    static HavProbe probe(common::ModuleRelativePath(L"..\\"), toolWaitMs);
    return probe.Run();
}

} // namespace vtprobe
