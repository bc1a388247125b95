// Test support for in-process COM servers driven by scripts: registration in
// the test's own prefix and a cscript.exe run with a bounded wait.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <string>
#include <vector>

namespace atl_testing
{

// Calls a server's DllRegisterServer on construction and DllUnregisterServer
// on Unregister() or destruction. The server stays loaded meanwhile.
class ServerRegistration
{
public:
    explicit ServerRegistration(const wchar_t* dllPath);
    ~ServerRegistration();
    ServerRegistration(const ServerRegistration&) = delete;
    ServerRegistration& operator=(const ServerRegistration&) = delete;

    HRESULT registered() const noexcept { return m_hrRegister; }
    HRESULT Unregister();

private:
    HMODULE m_module = nullptr;
    HRESULT m_hrRegister = E_FAIL;
    bool m_registered = false;
};

struct ScriptResult
{
    bool finished = false; // false: still running when the wait ran out (then killed)
    DWORD exitCode = 0;
    std::vector<std::wstring> lines; // what the script echoed, one entry a line
};

// Runs `cscript.exe //Nologo <script>` from the system folder, collects its
// standard output and waits at most `timeoutMs`.
ScriptResult RunCscript(const std::wstring& scriptPath, DWORD timeoutMs);

struct ProcessResult
{
    bool started = false;
    bool finished = false; // false: still running when the wait ran out (then killed)
    DWORD exitCode = 0;
    std::string output; // standard output and error, as written
};

// Runs a command line (in `workingDir` unless empty) with its standard output
// and error collected, and waits at most `timeoutMs`. The calling thread's
// window messages are handled meanwhile, so the child may send to its windows.
ProcessResult RunProcess(const std::wstring& commandLine, const std::wstring& workingDir, DWORD timeoutMs);

// The folder of the running test program, with a trailing backslash.
std::wstring ProgramFolder();

// A GUID as registry text, {XXXXXXXX-...}.
std::wstring GuidText(const GUID& guid);

// The default (or named) text value of HKCR\<key> (or of <root>\<key>); empty
// when missing.
std::wstring ClassValue(const std::wstring& key, const wchar_t* name = nullptr, HKEY root = HKEY_CLASSES_ROOT);
bool ClassKeyExists(const std::wstring& key, HKEY root = HKEY_CLASSES_ROOT);

// A co-class's default interface and default source interface in a type
// library; false when it lacks either or is no co-class.
bool CoclassDefaults(ITypeLib* lib, const CLSID& clsid, GUID& itf, GUID& source);
// The DISPID of a member of an interface in a type library (dispatch or dual);
// DISPID_UNKNOWN when it has no such member.
DISPID MemberDispid(ITypeLib* lib, const IID& itf, const wchar_t* name);

// A script's echoed lines, one a line, for failure messages.
std::wstring JoinedLines(const ScriptResult& result);

} // namespace atl_testing
