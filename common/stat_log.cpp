#include "common/stat_log.h"

#include <shlobj.h>

#include <atlconv.h>

#include "common/file_mgr.h"
#include "common/sys_util.h"

namespace common
{
namespace
{

std::mutex g_dirLock;
ATL::CStringW g_dir;         // kept folder of GetStatLogDir
ATL::CStringW g_baseForTest; // replaces the application-data folder

bool IsFolder(const wchar_t* path)
{
    const DWORD attributes = ::GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}


ATL::CStringA ToAnsi(const wchar_t* text)
{
    return ATL::CStringA(ATL::CW2A(text, CP_THREAD_ACP).c_str());
}

void WriteAll(HANDLE file, const char* data, int length)
{
    DWORD written = 0;
    if (file != INVALID_HANDLE_VALUE && length > 0) ::WriteFile(file, data, static_cast<DWORD>(length), &written, nullptr);
}

// Appends one line to a log that other processes append to as well. On
// Windows an append-only handle already writes atomically at the end; the byte
// lock (far past any real content) also serialises writers where the system
// seeks and writes in two steps (Wine). Bounded: after 2 s it writes unlocked.
void AppendShared(HANDLE file, const char* data, int length)
{
    if (file == INVALID_HANDLE_VALUE || length <= 0) return;
    OVERLAPPED region = {};
    region.Offset = 0;
    region.OffsetHigh = 0x7FFFFFFF;
    bool locked = false;
    for (int attempt = 0; attempt < 2000 && !locked; ++attempt)
    {
        locked = ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &region) != FALSE;
        if (!locked && ::GetLastError() != ERROR_LOCK_VIOLATION && ::GetLastError() != ERROR_IO_PENDING) break;
        if (!locked) ::Sleep(1);
    }
    WriteAll(file, data, length);
    if (locked) ::UnlockFileEx(file, 0, 1, 0, &region);
}

HANDLE OpenShared(const wchar_t* path, DWORD access, DWORD disposition)
{
    return ::CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

ATL::CStringW MakeStatLogDir(const ATL::CStringW& base)
{
    ATL::CStringW folder = base;
    folder.TrimRight(L"\\/");
    if (folder.IsEmpty()) return ATL::CStringW();
    folder += L"\\StatMgr_0\\";
    return CreateFolderPath(folder) ? folder : ATL::CStringW();
}

void SetStatLogBaseForTest(const ATL::CStringW& base)
{
    std::lock_guard<std::mutex> lock(g_dirLock);
    g_baseForTest = base;
    g_dir.Empty();
}

CStatLog::CStatLog(const ATL::CStringW& folder, const ATL::CStringW& moduleName)
    : m_moduleNameA(ToAnsi(moduleName)), m_moduleName(moduleName), m_folder(folder)
{
}

CStatLog::CStatLog() : CStatLog(GetStatLogDir(), ATL::CStringW(GetModuleNameNoExt().c_str()))
{
}

CStatLog::~CStatLog() = default;

ATL::CStringW CStatLog::HistoryPath() const
{
    return m_folder + L"History\\" + m_moduleName + L"_.log";
}

ATL::CStringW CStatLog::AddedPath() const
{
    ATL::CStringW path;
    path.Format(L"%s%s_All.log", m_folder.GetString(), m_moduleName.GetString());
    return path;
}

ATL::CStringW CStatLog::SendedPath() const
{
    ATL::CStringW path;
    path.Format(L"%s%s_Sended.log", m_folder.GetString(), m_moduleName.GetString());
    return path;
}

void CStatLog::OpenHistoryLog()
{
    if (m_folder.IsEmpty() || !CreateFolderPath(m_folder + L"History\\")) return;
    const ATL::CStringW path = HistoryPath();
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (::GetFileAttributesExW(path, GetFileExInfoStandard, &data) &&
        ((static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow) > kHistoryRotateBytes)
    {
        // Fails while another process has the file open; it rotates later.
        ::MoveFileExW(path, path + L".old", MOVEFILE_REPLACE_EXISTING);
    }
    // Append-only access: every write lands at the current end of the file, so
    // processes sharing the log never overwrite each other's lines.
    m_history.reset(OpenShared(path, FILE_READ_DATA | FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS));

    SYSTEMTIME now = {};
    ::GetLocalTime(&now);
    ATL::CStringA header;
    header.Format("--------------%d-%d-%d %d:%d:%d  Module:%s--------------", now.wYear, now.wMonth, now.wDay,
                  now.wHour, now.wMinute, now.wSecond, m_moduleNameA.GetString());
    WriteLine(header, 1);
}

void CStatLog::OpenQueueLogs()
{
    m_added.reset(OpenShared(AddedPath(), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS));
    m_sended.reset(OpenShared(SendedPath(), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS));
}

void CStatLog::WriteLine(const char* text, int flag)
{
    if (!m_history) return;
    ATL::CStringA line;
    if (flag == 0)
    {
        SYSTEMTIME now = {};
        ::GetLocalTime(&now);
        line.Format("[%d-%d-%d]%s", now.wHour, now.wMinute, now.wSecond, text ? text : " ");
    }
    else if (text)
    {
        line.Format("[%s]%s", text, m_moduleNameA.GetString());
    }
    if (line.GetLength() > kHistoryLineChars - 2) line = line.Left(kHistoryLineChars - 2);
    line += (flag != 0 && !text) ? "\r\n\r\n" : "\r\n";
    AppendShared(m_history.get(), line, line.GetLength());
}

void CStatLog::WriteHistory(const wchar_t* text)
{
    if (!text)
    {
        WriteLine(nullptr, 0);
        return;
    }
    WriteLine(ToAnsi(text), 0);
}

void CStatLog::WriteAdded(const wchar_t* text)
{
    WriteQueueLine(m_added.get(), text);
}

void CStatLog::WriteSended(const wchar_t* text)
{
    WriteQueueLine(m_sended.get(), text);
}

void CStatLog::WriteQueueLine(HANDLE file, const wchar_t* text)
{
    if (file == INVALID_HANDLE_VALUE) return;
    ATL::CStringA line = ToAnsi(text);
    line += "\r\n";
    std::lock_guard<std::mutex> lock(m_lock);
    WriteAll(file, line, line.GetLength());
}

void CStatLog::Close()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_history.reset();
    m_added.reset();
    m_sended.reset();
}

} // namespace common

ATL::CStringW GetStatLogDir()
{
    std::lock_guard<std::mutex> lock(common::g_dirLock);
    if (!common::g_dir.IsEmpty() && common::IsFolder(common::g_dir)) return common::g_dir;
    ATL::CStringW base = common::g_baseForTest;
    if (base.IsEmpty())
    {
        wchar_t appData[MAX_PATH] = {};
        if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, appData)))
            return ATL::CStringW();
        base = appData;
    }
    common::g_dir = common::MakeStatLogDir(base);
    return common::g_dir;
}
