#include "atl/testing/script_host.h"

#include "common/handles.h"

#include <atlbase.h>
#include <atlstr.h>

namespace atl_testing
{

ServerRegistration::ServerRegistration(const wchar_t* dllPath) : m_module(::LoadLibraryW(dllPath))
{
    if (!m_module)
    {
        m_hrRegister = HRESULT_FROM_WIN32(::GetLastError());
        return;
    }
    auto reg = reinterpret_cast<HRESULT(WINAPI*)()>(
        reinterpret_cast<void*>(::GetProcAddress(m_module, "DllRegisterServer")));
    m_hrRegister = reg ? reg() : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    m_registered = SUCCEEDED(m_hrRegister);
}

HRESULT ServerRegistration::Unregister()
{
    if (!m_module) return E_FAIL;
    auto unreg = reinterpret_cast<HRESULT(WINAPI*)()>(
        reinterpret_cast<void*>(::GetProcAddress(m_module, "DllUnregisterServer")));
    if (!unreg) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    m_registered = false;
    return unreg();
}

ServerRegistration::~ServerRegistration()
{
    if (m_registered) Unregister();
    if (m_module) ::FreeLibrary(m_module);
}

namespace
{

std::vector<std::wstring> SplitLines(const std::string& bytes)
{
    std::vector<std::wstring> lines;
    size_t start = 0;
    while (start < bytes.size())
    {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(ATL::CStringW(line.data(), static_cast<int>(line.size())).str());
        start = end + 1;
    }
    return lines;
}

} // namespace

ProcessResult RunProcess(const std::wstring& commandLine, const std::wstring& workingDir, DWORD timeoutMs)
{
    ProcessResult result;
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    HANDLE readRaw = nullptr, writeRaw = nullptr;
    if (!::CreatePipe(&readRaw, &writeRaw, &sa, 0)) return result;
    common::unique_handle readEnd(readRaw), writeEnd(writeRaw);
    ::SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = writeEnd.get();
    si.hStdError = writeEnd.get();
    PROCESS_INFORMATION pi = {};
    std::wstring command = commandLine; // CreateProcessW may write to it
    if (!::CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                          workingDir.empty() ? nullptr : workingDir.c_str(), &si, &pi))
        return result;
    result.started = true;
    common::unique_handle process(pi.hProcess), thread(pi.hThread);
    writeEnd.reset(); // the child holds the only write end now

    // Polled, not read on a thread: a process that inherited the pipe from
    // the child must not keep the test waiting once the child has ended.
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    for (;;)
    {
        const bool exited = ::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
        DWORD available = 0;
        while (::PeekNamedPipe(readEnd.get(), nullptr, 0, nullptr, &available, nullptr) && available)
        {
            char buffer[4096];
            DWORD got = 0;
            if (!::ReadFile(readEnd.get(), buffer, sizeof(buffer), &got, nullptr) || !got) break;
            result.output.append(buffer, got);
        }
        if (exited)
        {
            result.finished = true;
            break;
        }
        if (::GetTickCount64() >= deadline)
        {
            ::TerminateProcess(process.get(), 1);
            ::WaitForSingleObject(process.get(), 5000);
            break;
        }
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        ::MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, 20, QS_ALLINPUT);
    }
    ::GetExitCodeProcess(process.get(), &result.exitCode);
    return result;
}

ScriptResult RunCscript(const std::wstring& scriptPath, DWORD timeoutMs)
{
    ScriptResult result;
    wchar_t system[MAX_PATH];
    UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return result;
    const std::wstring exe = std::wstring(system) + L"\\cscript.exe";
    ProcessResult run = RunProcess(L"\"" + exe + L"\" //Nologo \"" + scriptPath + L"\"", L"", timeoutMs);
    result.finished = run.finished;
    result.exitCode = run.exitCode;
    result.lines = SplitLines(run.output);
    return result;
}

std::wstring GuidText(const GUID& guid)
{
    wchar_t text[64] = {};
    ::StringFromGUID2(guid, text, 64);
    return text;
}

std::wstring ClassValue(const std::wstring& key, const wchar_t* name, HKEY root)
{
    wchar_t value[MAX_PATH] = {};
    DWORD size = sizeof(value);
    if (::RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return std::wstring();
    return value;
}

bool ClassKeyExists(const std::wstring& key, HKEY root)
{
    HKEY h = nullptr;
    if (::RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    ::RegCloseKey(h);
    return true;
}

bool CoclassDefaults(ITypeLib* lib, const CLSID& clsid, GUID& itf, GUID& source)
{
    CComPtr<ITypeInfo> coclass;
    TYPEATTR* ta = nullptr;
    if (FAILED(lib->GetTypeInfoOfGuid(clsid, &coclass)) || FAILED(coclass->GetTypeAttr(&ta))) return false;
    const bool isCoclass = ta->typekind == TKIND_COCLASS;
    const UINT count = ta->cImplTypes;
    coclass->ReleaseTypeAttr(ta);
    bool haveItf = false, haveSource = false;
    for (UINT i = 0; isCoclass && i < count; ++i)
    {
        INT flags = 0;
        HREFTYPE ref = 0;
        CComPtr<ITypeInfo> impl;
        if (FAILED(coclass->GetImplTypeFlags(i, &flags)) || !(flags & IMPLTYPEFLAG_FDEFAULT) ||
            FAILED(coclass->GetRefTypeOfImplType(i, &ref)) || FAILED(coclass->GetRefTypeInfo(ref, &impl)) ||
            FAILED(impl->GetTypeAttr(&ta)))
            continue;
        const bool isSource = (flags & IMPLTYPEFLAG_FSOURCE) != 0;
        (isSource ? source : itf) = ta->guid;
        (isSource ? haveSource : haveItf) = true;
        impl->ReleaseTypeAttr(ta);
    }
    return haveItf && haveSource;
}

DISPID MemberDispid(ITypeLib* lib, const IID& itf, const wchar_t* name)
{
    CComPtr<ITypeInfo> info;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    MEMBERID id = DISPID_UNKNOWN;
    if (FAILED(lib->GetTypeInfoOfGuid(itf, &info)) || FAILED(info->GetIDsOfNames(names, 1, &id)))
        return DISPID_UNKNOWN;
    return id;
}

std::wstring JoinedLines(const ScriptResult& result)
{
    std::wstring all;
    for (const std::wstring& line : result.lines) all += line + L"\n";
    return all;
}

std::wstring ProgramFolder()
{
    wchar_t path[MAX_PATH];
    DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return std::wstring();
    std::wstring folder(path, n);
    return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

} // namespace atl_testing
