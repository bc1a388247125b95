// Shared pieces of the main hub's tests: its command words as the UI knows them,
// paths of the built binaries, and fixture trees in a temporary folder.
#pragma once

#include "atl/testing/script_host.h"
#include "platform/hubprobe/hubhost.h"
#include "testsupport/FixtureTree.h"

#include <windows.h>

#include <atlbase.h>
#include <dispex.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "typecrate.h"

namespace maindesk_test
{

const wchar_t kClsidText[] = L"{E7672CA9-1825-4C79-8213-86C0D663FD51}";

// The 63 command words in the order of the hub's command table.
inline const std::vector<std::wstring>& CommandWords()
{
    static const std::vector<std::wstring> words = {L"INIT",
                                                    L"ADDAPP",
                                                    L"GETCONFIG",
                                                    L"GETCONFIG_QVVIEW",
                                                    L"GETCONFIG_SELECTOR",
                                                    L"SETCONFIG",
                                                    L"WRITETOFILE",
                                                    L"GETCURRENTPATH",
                                                    L"DOWNLOADEZ",
                                                    L"CONTINUEDOWNLOAD",
                                                    L"PAUSEDOWNLOAD",
                                                    L"SETAPPINFO",
                                                    L"GETAPPINFO",
                                                    L"DELETEAPP",
                                                    L"GETCURPOSCOLOR",
                                                    L"GETLOCALAPKINFO",
                                                    L"BEGINUPDATE",
                                                    L"PAUSEUPDATE",
                                                    L"CONTINUEUPDATE",
                                                    L"KILLUPDATEPRO",
                                                    L"APPUPDATE",
                                                    L"GETVERSION",
                                                    L"UNINSTALLREADY",
                                                    L"ISWOW64",
                                                    L"ADDSTAT",
                                                    L"FEEDBACK",
                                                    L"REGETURL",
                                                    L"CHECKAPPRUN",
                                                    L"DELETEZYNFILE",
                                                    L"DELETEZYNFILEDIR",
                                                    L"UNINSTALLINIT",
                                                    L"CHECKENV",
                                                    L"RUNFILE",
                                                    L"KILLMAINPROC",
                                                    L"OPENURL",
                                                    L"FINDFILE",
                                                    L"ONINITSUCCEEDED",
                                                    L"GETCURMODULE",
                                                    L"GETEXPMODULE",
                                                    L"ACTIVEBRISKO",
                                                    L"RESTARTFORUPDATE",
                                                    L"RESTARTDESKSHELL",
                                                    L"GETIMEI",
                                                    L"ISBRISKORUN",
                                                    L"SETBRISKORESOLUTION",
                                                    L"TRACE",
                                                    L"GETCURAPKINFO",
                                                    L"STARTFINDMOBILE",
                                                    L"CANCLEFINDMOBILE",
                                                    L"STARTINSTALLTOMOBILE",
                                                    L"HASQRCODE",
                                                    L"BEFOREIMPORT2MOBILEEVENT",
                                                    L"QUERYREGVALUEEZ",
                                                    L"ONREQUESTEXECUTEDLIFE",
                                                    L"RESTART",
                                                    L"QUIT",
                                                    L"NOTIFYLOADGAMETOBOX",
                                                    L"NOTIFYCHECKEVN",
                                                    L"NOTIFYINITREADY",
                                                    L"NOTIFYLOADGAMETOVM",
                                                    L"NOTIFYSTARTGAME",
                                                    L"GETGAMEINIVALUE",
                                                    L"SETBOSSKEY"};
    return words;
}

// Whole files and INI values, for checking what the hub wrote.
inline std::string ReadFile(const std::wstring& path)
{
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes `bytes` to `path`, making its folders.
inline void WriteFile(const std::wstring& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(std::filesystem::path(path), std::ios::binary) << bytes;
}

inline bool Exists(const std::wstring& path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// [section] key of an INI file, "<none>" when missing.
inline std::wstring Ini(const std::wstring& file, const wchar_t* key, const wchar_t* section = L"AppInfo")
{
    wchar_t value[512] = {};
    ::GetPrivateProfileStringW(section, key, L"<none>", value, 512, file.c_str());
    return value;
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

// Maindesk.dll with the libraries it loads with it (the download engine and
// its unzipper) into the tree's Program folder.
inline void CopyMaindesk(const FixtureTree& tree)
{
    for (const wchar_t* file : {L"Maindesk.dll", L"Fetchworks.dll", L"minizip.dll"}) tree.Copy(Built(file));
}

std::wstring DescribeScriptValue(const VARIANT& value);

// A script object's members sorted by name, {name:value,...}; a Typecrate
// object handed on unconverted is <typecrate>, a null object "null".
inline std::wstring DescribeScriptObject(IDispatch* object)
{
    if (!object) return L"null";
    CComPtr<IUnknown> typed;
    if (SUCCEEDED(object->QueryInterface(IID_ITypecrate, reinterpret_cast<void**>(&typed)))) return L"<typecrate>";
    CComQIPtr<IDispatchEx> bag(object);
    if (!bag) return L"<object>";
    std::vector<std::pair<std::wstring, std::wstring>> members;
    DISPID id = DISPID_STARTENUM;
    while (bag->GetNextDispID(fdexEnumAll, id, &id) == S_OK)
    {
        CComBSTR name;
        bag->GetMemberName(id, &name);
        CComVariant member;
        DISPPARAMS none = {};
        bag->InvokeEx(id, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &member, nullptr, nullptr);
        members.emplace_back(name ? std::wstring(name.m_str) : L"?", DescribeScriptValue(member));
    }
    std::sort(members.begin(), members.end());
    std::wstring text = L"{";
    for (const auto& m : members) text += (text.size() > 1 ? L"," : L"") + m.first + L":" + m.second;
    return text + L"}";
}

// A value as the scripts would see it: empty, "text", i4:<n>, or an object.
inline std::wstring DescribeScriptValue(const VARIANT& value)
{
    switch (value.vt)
    {
    case VT_EMPTY:
        return L"empty";
    case VT_BSTR:
        return L"\"" + std::wstring(value.bstrVal, ::SysStringLen(value.bstrVal)) + L"\"";
    case VT_I4:
        return L"i4:" + std::to_wstring(value.lVal);
    case VT_DISPATCH:
        return DescribeScriptObject(value.pdispVal);
    default:
        return L"vt" + std::to_wstring(value.vt);
    }
}

} // namespace maindesk_test
