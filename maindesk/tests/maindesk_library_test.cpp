// Maindesk.dll as the UI engine and the installer see it: its type library,
// registration, commands, window and aggregation.
#include "maindesk_test_util.h"

#include "common/handles.h"
#include "common/hub/hub_window.h"
#include "common/shared_names.h"
#include "maindesk/maindesk_settings.h"
#include "platform/hubprobe/hubhost.h"

#include <atlconv.h>

#include <gtest/gtest.h>

#include <cwctype>
#include <set>

#include "maindesk.h"

using maindesk_test::Built;
using maindesk_test::Missing;

namespace
{

const wchar_t kLibId[] = L"{8EC19002-3B8A-4C11-AC16-4757661DE9EF}";
const wchar_t kAppId[] = L"{87CA76F0-600E-48A0-8687-98701E6769A3}";

GUID Guid(const wchar_t* text)
{
    GUID g = {};
    ::CLSIDFromString(text, &g);
    return g;
}

bool KeyExists(HKEY root, const std::wstring& path)
{
    common::unique_hkey key;
    return ::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

std::wstring Text(HKEY root, const std::wstring& path, const wchar_t* name)
{
    wchar_t value[128] = {};
    DWORD size = sizeof(value);
    if (::RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return L"<none>";
    return value;
}

// The PreTranslateMessage parameter of a type library: its VARTYPE and the
// library's SYSKIND.
void LMsgType(ITypeLib* lib, VARTYPE& vt, SYSKIND& syskind)
{
    vt = VT_EMPTY;
    TLIBATTR* la = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&la), S_OK);
    syskind = la->syskind;
    lib->ReleaseTLibAttr(la);
    CComPtr<ITypeInfo> dispatch, itf;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(IID_IMaindeskCore, &dispatch), S_OK);
    HREFTYPE ref = 0;
    ASSERT_EQ(dispatch->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), S_OK); // the vtable side
    ASSERT_EQ(dispatch->GetRefTypeInfo(ref, &itf), S_OK);
    TYPEATTR* ta = nullptr;
    ASSERT_EQ(itf->GetTypeAttr(&ta), S_OK);
    const WORD functions = ta->cFuncs;
    itf->ReleaseTypeAttr(ta);
    for (UINT i = 0; i < functions; ++i)
    {
        FUNCDESC* fd = nullptr;
        ASSERT_EQ(itf->GetFuncDesc(i, &fd), S_OK);
        if (fd->memid == 2)
        {
            ASSERT_EQ(fd->cParams, 2);
            vt = fd->lprgelemdescParam[0].tdesc.vt;
        }
        itf->ReleaseFuncDesc(fd);
    }
}

} // namespace

TEST(MaindeskTypeLibrary, CarriesTheHubsIdsDispidsAndVersion)
{
    CComPtr<ITypeLib> lib;
    ASSERT_EQ(::LoadTypeLibEx(Built(L"Maindesk.dll").c_str(), REGKIND_NONE, &lib), S_OK);
    TLIBATTR* la = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&la), S_OK);
    EXPECT_TRUE(InlineIsEqualGUID(la->guid, Guid(kLibId)));
    EXPECT_EQ(la->wMajorVerNum, 1);
    EXPECT_EQ(la->wMinorVerNum, 0);
    lib->ReleaseTLibAttr(la);
    CComBSTR name;
    ASSERT_EQ(lib->GetDocumentation(-1, &name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_STREQ(name, L"MaindeskLib");

    struct Member
    {
        const wchar_t* itf;
        const wchar_t* name;
        DISPID id;
    };
    const Member members[] = {
        {L"{38D6D559-48D9-4EBC-855A-412E391839AB}", L"call", 1},
        {L"{38D6D559-48D9-4EBC-855A-412E391839AB}", L"PreTranslateMessage", 2},
        {L"{51C69B74-A6EA-4A36-AC38-32F0E4DBF095}", L"Notify", 1},
    };
    for (const Member& m : members)
    {
        CComPtr<ITypeInfo> info;
        ASSERT_EQ(lib->GetTypeInfoOfGuid(Guid(m.itf), &info), S_OK) << m.name;
        TYPEATTR* ta = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&ta), S_OK);
        EXPECT_EQ(ta->typekind, TKIND_DISPATCH) << m.name;
        info->ReleaseTypeAttr(ta);
        LPOLESTR names[] = {const_cast<LPOLESTR>(m.name)};
        MEMBERID id = 0;
        ASSERT_EQ(info->GetIDsOfNames(names, 1, &id), S_OK) << m.name;
        EXPECT_EQ(id, m.id) << m.name;
    }
    CComPtr<ITypeInfo> dual;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(IID_IMaindeskCore, &dual), S_OK);
    TYPEATTR* ta = nullptr;
    ASSERT_EQ(dual->GetTypeAttr(&ta), S_OK);
    EXPECT_TRUE(ta->wTypeFlags & TYPEFLAG_FDUAL);
    dual->ReleaseTypeAttr(ta);

    // The co-class: default interface and default source.
    IID defaultDual = {}, defaultEvents = {};
    ASSERT_TRUE(atl_testing::CoclassDefaults(lib, Guid(maindesk_test::kClsidText), defaultDual, defaultEvents));
    EXPECT_TRUE(InlineIsEqualGUID(defaultDual, IID_IMaindeskCore));
    EXPECT_TRUE(InlineIsEqualGUID(defaultEvents, DIID__IMaindeskCoreEvents));
}

TEST(MaindeskTypeLibrary, MessageAddressIsPointerWideInEachBuild)
{
    struct Case
    {
        const wchar_t* file;
        VARTYPE vt;
        SYSKIND syskind;
    };
    for (const Case& c : {Case{L"maindesk_win32.tlb", VT_I4, SYS_WIN32}, Case{L"maindesk_win64.tlb", VT_I8, SYS_WIN64},
                          Case{L"Maindesk.dll", sizeof(void*) == 8 ? VT_I8 : VT_I4,
                               sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32}})
    {
        SCOPED_TRACE(CW2A(c.file).c_str());
        CComPtr<ITypeLib> lib;
        ASSERT_EQ(::LoadTypeLibEx(Built(c.file).c_str(), REGKIND_NONE, &lib), S_OK);
        VARTYPE vt = VT_EMPTY;
        SYSKIND syskind = SYS_WIN16;
        LMsgType(lib, vt, syskind);
        EXPECT_EQ(vt, c.vt);
        EXPECT_EQ(syskind, c.syskind);
    }
}

TEST(MaindeskRegistration, TypeLibraryAndApplicationIdButNoClass)
{
    hubhost::ComApartment apartment;
    common::unique_hmodule module(::LoadLibraryW(Built(L"Maindesk.dll").c_str()));
    ASSERT_TRUE(module);
    auto proc = [&](const char* name) { return reinterpret_cast<void*>(::GetProcAddress(module.get(), name)); };
    auto reg = reinterpret_cast<HRESULT(WINAPI*)()>(proc("DllRegisterServer"));
    auto unreg = reinterpret_cast<HRESULT(WINAPI*)()>(proc("DllUnregisterServer"));
    auto install = reinterpret_cast<HRESULT(WINAPI*)(BOOL, LPCWSTR)>(proc("DllInstall"));
    ASSERT_TRUE(reg && unreg && install);

    wchar_t text[32] = {};
    ASSERT_GT(::LoadStringW(module.get(), 100, text, 32), 0);
    EXPECT_STREQ(text, L"Maindesk");

    const std::wstring appIdKey = std::wstring(L"AppID\\") + kAppId;
    const std::wstring aliasKey = L"AppID\\Maindesk.DLL";
    const std::wstring typeLibKey = std::wstring(L"TypeLib\\") + kLibId + L"\\1.0";
    const std::wstring classKey = std::wstring(L"CLSID\\") + maindesk_test::kClsidText;

    ASSERT_EQ(reg(), S_OK);
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, appIdKey, nullptr), L"Maindesk");
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, aliasKey, L"AppID"), kAppId);
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, typeLibKey));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, classKey));
    ASSERT_EQ(unreg(), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, appIdKey));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, aliasKey));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, typeLibKey));

    // Per user: the command line "user" in any case.
    const std::wstring user = L"Software\\Classes\\";
    ASSERT_EQ(install(TRUE, L"USER"), S_OK);
    EXPECT_EQ(Text(HKEY_CURRENT_USER, user + appIdKey, nullptr), L"Maindesk");
    EXPECT_EQ(Text(HKEY_CURRENT_USER, user + aliasKey, L"AppID"), kAppId);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, user + classKey));
    ASSERT_EQ(install(FALSE, L"user"), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, user + appIdKey));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, user + aliasKey));
}

TEST(MaindeskCommands, UnbuiltWordsAnswerNotImplementedAndWriteNothing)
{
    // The words whose work is built.
    const std::set<std::wstring> built = {
        L"ADDAPP",         L"CONTINUEDOWNLOAD", L"PAUSEDOWNLOAD",      L"APPUPDATE",
        L"GETCONFIG",      L"GETCONFIG_QVVIEW", L"GETCONFIG_SELECTOR", L"SETCONFIG",      L"GETCURRENTPATH",
        L"DELETEAPP",      L"GETCURPOSCOLOR",   L"BEGINUPDATE",        L"PAUSEUPDATE",    L"CONTINUEUPDATE",
        L"KILLUPDATEPRO",  L"GETVERSION",       L"ISWOW64",            L"ADDSTAT",        L"FEEDBACK",
        L"UNINSTALLINIT",  L"CHECKENV",         L"KILLMAINPROC",       L"GETCURMODULE",   L"GETEXPMODULE",
        L"RESTARTFORUPDATE", L"RESTARTDESKSHELL", L"TRACE",            L"QUERYREGVALUEEZ", L"RESTART",
        L"INIT",           L"ONINITSUCCEEDED",  L"SETBOSSKEY",         L"ACTIVEBRISKO",   L"ISBRISKORUN",
        L"GETIMEI",
        L"SETBRISKORESOLUTION", L"NOTIFYLOADGAMETOBOX", L"NOTIFYCHECKEVN", L"NOTIFYINITREADY",
        L"NOTIFYLOADGAMETOVM", L"NOTIFYSTARTGAME", L"REGETURL", L"UNINSTALLREADY", L"DELETEZYNFILE",
        L"DELETEZYNFILEDIR", L"RUNFILE",    L"QUIT", L"GETLOCALAPKINFO", L"CHECKAPPRUN",
        L"FINDFILE",       L"WRITETOFILE",      L"OPENURL",            L"GETGAMEINIVALUE", L"GETAPPINFO",
        L"SETAPPINFO",     L"GETCURAPKINFO",    L"STARTFINDMOBILE",    L"CANCLEFINDMOBILE", L"STARTINSTALLTOMOBILE",
        L"HASQRCODE",      L"BEFOREIMPORT2MOBILEEVENT", L"DOWNLOADEZ", L"ONREQUESTEXECUTEDLIFE"};
    hubhost::ComApartment apartment;
    hubhost::HubHost host;
    ASSERT_EQ(host.Load(Built(L"Maindesk.dll")), S_OK);
    ASSERT_EQ(host.Create(CLSID_MaindeskCore), S_OK);
    size_t unbuilt = 0;
    std::wstring firstUnbuilt;
    for (const std::wstring& word : maindesk_test::CommandWords())
    {
        if (built.count(word)) continue;
        ++unbuilt;
        if (firstUnbuilt.empty()) firstUnbuilt = word;
        CComVariant result(12345);
        EXPECT_EQ(host.CallVtable(CComBSTR(word.c_str()), Missing(), Missing(), &result), E_NOTIMPL)
            << CW2A(word.c_str()).c_str();
        EXPECT_EQ(result, CComVariant(12345));
    }
    EXPECT_EQ(unbuilt + built.size(), 63u);
    // Late-bound, the failure reaches the script as an exception with its code.
    CComVariant result;
    if (!firstUnbuilt.empty())
    {
        std::wstring lower = firstUnbuilt;
        for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
        EXPECT_EQ(host.Call(lower, {CComVariant(L"id"), CComVariant(L"key")}, &result), E_NOTIMPL);
    }

    EXPECT_EQ(host.Call(std::wstring(L"DeleteApp"), {}, &result), S_OK);
    result = 12345;
    EXPECT_EQ(host.CallVtable(CComBSTR(L"deleteapp"), Missing(), Missing(), &result), S_OK);
    EXPECT_EQ(host.CallVtable(CComBSTR(L"nosuchword"), Missing(), Missing(), &result), S_OK);
    EXPECT_EQ(result, CComVariant(12345));

    // Of the UI thread's messages, drops and hot keys are taken; key presses
    // only while a boss key is recorded.
    const struct
    {
        UINT message;
        int handled;
    } messages[] = {{WM_DROPFILES, 1}, {WM_KEYDOWN, 0}, {WM_HOTKEY, 1}, {WM_PAINT, 0}};
    for (const auto& m : messages)
    {
        MSG msg = {};
        msg.message = m.message;
        result = 12345;
        EXPECT_EQ(host.PreTranslate(&msg, &result), S_OK);
        EXPECT_EQ(result, CComVariant(m.handled)) << m.message;
    }
    EXPECT_TRUE(host.Events().empty());
}

namespace
{
// The main hub window of this process (other test programs make hubs too).
HWND OwnHubWindow()
{
    for (HWND w = nullptr; (w = ::FindWindowExW(HWND_MESSAGE, w, L"Deskshell.MaindeskCore", nullptr)) != nullptr;)
    {
        DWORD process = 0;
        ::GetWindowThreadProcessId(w, &process);
        if (process == ::GetCurrentProcessId()) return w;
    }
    return nullptr;
}
} // namespace

TEST(MaindeskWindow, UntitledAfterCreationAndGoneAfterReleaseTwice)
{
    hubhost::ComApartment apartment;
    hubhost::HubHost host;
    ASSERT_EQ(host.Load(Built(L"Maindesk.dll")), S_OK);
    auto canUnload = reinterpret_cast<HRESULT(WINAPI*)()>(
        reinterpret_cast<void*>(::GetProcAddress(host.Module(), "DllCanUnloadNow")));
    ASSERT_NE(canUnload, nullptr);
    for (int round = 0; round < 2; ++round)
    {
        ASSERT_EQ(host.Create(CLSID_MaindeskCore), S_OK);
        HWND window = OwnHubWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(::GetWindowTextLengthW(window), 0);
#if defined(DESKSHELL_HUB_TEST_HOOKS)
        EXPECT_EQ(hub::FindHubWindow(maindesk::MaindeskTest().mainTitle.c_str()), nullptr); // titled at INIT only
#endif
        EXPECT_EQ(canUnload(), S_FALSE);
        host.Release();
        EXPECT_EQ(OwnHubWindow(), nullptr);
        EXPECT_EQ(canUnload(), S_OK);
    }
}

TEST(MaindeskUninstallInit, RetitlesTheWindowForOtherProcesses)
{
    hubhost::ComApartment apartment;
    hubhost::HubHost host;
    ASSERT_EQ(host.Load(Built(L"Maindesk.dll")), S_OK);
    ASSERT_EQ(host.Create(CLSID_MaindeskCore), S_OK);
    CComVariant result;
    ASSERT_EQ(host.Call(std::wstring(L"UninstallInit"), {}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_EMPTY);
    const HWND window = hub::FindHubWindow(names::kMainHubUninstallWindowTitle);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(::GetWindowThreadProcessId(window, nullptr), ::GetCurrentThreadId());
    atl_testing::ProcessResult r = atl_testing::RunProcess(
        maindesk_test::Quote(Built(L"hubprobe.exe")) + L" find-window " +
            maindesk_test::Quote(names::kMainHubUninstallWindowTitle),
        L"", 20000);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    host.Release();
    EXPECT_EQ(hub::FindHubWindow(names::kMainHubUninstallWindowTitle), nullptr);
}

namespace
{
// A controlling unknown that aggregates the hub and hands out its interfaces.
class Outer final : public IUnknown
{
public:
    CComPtr<IUnknown> inner;
    LONG refs = 1;

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        if (InlineIsEqualGUID(riid, IID_IUnknown))
        {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(++refs); }
    STDMETHOD_(ULONG, Release)() override { return static_cast<ULONG>(--refs); }
};
} // namespace

TEST(MaindeskCore, CanBeAggregated)
{
    hubhost::ComApartment apartment;
    common::unique_hmodule module(::LoadLibraryW(Built(L"Maindesk.dll").c_str()));
    ASSERT_TRUE(module);
    auto getClassObject = reinterpret_cast<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(
        reinterpret_cast<void*>(::GetProcAddress(module.get(), "DllGetClassObject")));
    auto canUnload = reinterpret_cast<HRESULT(WINAPI*)()>(
        reinterpret_cast<void*>(::GetProcAddress(module.get(), "DllCanUnloadNow")));
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(getClassObject(CLSID_MaindeskCore, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);

    Outer outer;
    CComPtr<IUnknown> refused;
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IDispatch, reinterpret_cast<void**>(&refused)),
              CLASS_E_NOAGGREGATION);
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
    {
        CComPtr<IMaindeskCore> hub;
        ASSERT_EQ(outer.QueryInterface(IID_IMaindeskCore, reinterpret_cast<void**>(&hub)), S_OK);
        EXPECT_EQ(outer.refs, 2); // the inner object's interfaces count on the outer
        CComVariant result;
        EXPECT_EQ(hub->call(CComBSTR(L"deleteapp"), Missing(), Missing(), &result), S_OK);
        // Its identity is the outer's.
        CComPtr<IUnknown> identity;
        ASSERT_EQ(hub->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
        EXPECT_EQ(identity.p, static_cast<IUnknown*>(&outer));
    }
    EXPECT_EQ(outer.refs, 1);
    factory.Release();
    EXPECT_EQ(canUnload(), S_FALSE);
    outer.inner.Release();
    EXPECT_EQ(canUnload(), S_OK);
}
