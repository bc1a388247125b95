// Shared pieces of the main hub's tests: its command words as the UI knows them,
// paths of the built binaries, and fixture trees in a temporary folder.
#pragma once

#include "atl/testing/script_host.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace maindesk_test
{

const wchar_t kClsidText[] = L"{E7672CA9-1825-4C79-8213-86C0D663FD51}";

// The 63 command words in the order of the hub's command table.
inline const std::vector<std::wstring>& CommandWords()
{
    static const std::vector<std::wstring> words = {
        L"INIT", L"ADDAPP", L"GETCONFIG", L"GETCONFIG_QVVIEW", L"GETCONFIG_SELECTOR", L"SETCONFIG",
        L"WRITETOFILE", L"GETCURRENTPATH", L"DOWNLOADEZ", L"CONTINUEDOWNLOAD", L"PAUSEDOWNLOAD", L"SETAPPINFO",
        L"GETAPPINFO", L"DELETEAPP", L"GETCURPOSCOLOR", L"GETLOCALAPKINFO", L"BEGINUPDATE", L"PAUSEUPDATE",
        L"CONTINUEUPDATE", L"KILLUPDATEPRO", L"APPUPDATE", L"GETVERSION", L"UNINSTALLREADY", L"ISWOW64",
        L"ADDSTAT", L"FEEDBACK", L"REGETURL", L"CHECKAPPRUN", L"DELETEZYNFILE", L"DELETEZYNFILEDIR",
        L"UNINSTALLINIT", L"CHECKENV", L"RUNFILE", L"KILLMAINPROC", L"OPENURL", L"FINDFILE", L"ONINITSUCCEEDED",
        L"GETCURMODULE", L"GETEXPMODULE", L"ACTIVEBRISKO", L"RESTARTFORUPDATE", L"RESTARTDESKSHELL", L"GETIMEI",
        L"ISBRISKORUN", L"SETBRISKORESOLUTION", L"TRACE", L"GETCURAPKINFO", L"STARTFINDMOBILE",
        L"CANCLEFINDMOBILE", L"STARTINSTALLTOMOBILE", L"HASQRCODE", L"BEFOREIMPORT2MOBILEEVENT",
        L"QUERYREGVALUEEZ", L"ONREQUESTEXECUTEDLIFE", L"RESTART", L"QUIT", L"NOTIFYLOADGAMETOBOX",
        L"NOTIFYCHECKEVN", L"NOTIFYINITREADY", L"NOTIFYLOADGAMETOVM", L"NOTIFYSTARTGAME", L"GETGAMEINIVALUE",
        L"SETBOSSKEY"};
    return words;
}

inline std::wstring Built(const wchar_t* name)
{
    return atl_testing::ProgramFolder() + name;
}

// A missing optional argument, as a script's call without it passes it.
inline VARIANT Missing()
{
    VARIANT v;
    v.vt = VT_ERROR;
    v.scode = DISP_E_PARAMNOTFOUND;
    return v;
}

inline std::wstring Quote(const std::wstring& text)
{
    return L"\"" + text + L"\"";
}

// <temp>\<name>-<unique>\Program\ with copies of built files; removed with
// all it holds when the object goes. `name` may hold spaces.
class FixtureTree
{
public:
    explicit FixtureTree(const std::wstring& name = L"maindesk")
    {
        static int counter = 0;
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        m_root = std::filesystem::path(temp) /
                 (name + L"-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter));
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(m_root / L"Program");
    }
    ~FixtureTree()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    FixtureTree(const FixtureTree&) = delete;
    FixtureTree& operator=(const FixtureTree&) = delete;

    // The Program folder, with a trailing backslash.
    std::wstring Program() const { return (m_root / L"Program").wstring() + L"\\"; }

    // Copies a file into Program\ under `name` (its own name when empty).
    void Copy(const std::wstring& from, const std::wstring& name = std::wstring()) const
    {
        const std::filesystem::path source(from);
        std::filesystem::copy_file(source, m_root / L"Program" / (name.empty() ? source.filename() : std::filesystem::path(name)),
                                   std::filesystem::copy_options::overwrite_existing);
    }

    void Write(const std::wstring& name, const std::string& text) const
    {
        std::ofstream out((m_root / L"Program" / name), std::ios::binary);
        out << text;
    }

private:
    std::filesystem::path m_root;
};

} // namespace maindesk_test
