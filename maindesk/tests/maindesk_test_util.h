// Shared pieces of the main hub's tests: its command words as the UI knows them,
// paths of the built binaries, and fixture trees in a temporary folder.
#pragma once

#include "atl/testing/script_host.h"
#include "platform/hubprobe/hubhost.h"
#include "testsupport/FixtureTree.h"

#include <windows.h>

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

using hubhost::Missing;

inline std::wstring Quote(const std::wstring& text)
{
    return L"\"" + text + L"\"";
}

// The hub's test settings (MAINDESK_TEST_SETTINGS) that every process of these
// tests starts with, set before main and inherited by the child processes: a
// bus, order events and window titles of the process's own, so test programs
// that run at the same time never meet and never use the product's names (the
// one test on those holds a ctest resource lock). maindesk_test_env.cpp.
const std::wstring& ProcessTestSettings();

// Child processes started in this object's life get `text` after the
// process's settings (later keys win).
class ScopedHubSettings
{
public:
    explicit ScopedHubSettings(const std::wstring& text);
    ~ScopedHubSettings();
    ScopedHubSettings(const ScopedHubSettings&) = delete;
    ScopedHubSettings& operator=(const ScopedHubSettings&) = delete;
};

using testsupport::FixtureTree;

} // namespace maindesk_test
