// Guestdesk.dll as the UI engine and the game library hub load it: its type
// library, registration, window, and the hub in fixture trees (hubprobe.exe in
// the tree as the host program) with its engines.
#include "guestdesk/tests/guestdesk_test_util.h"

#include "common/handles.h"
#include "common/hub/hub_window.h"
#include "common/shared_names.h"

#include <atlconv.h>

#include <gtest/gtest.h>

using namespace guestdesk_test;
using testsupport::FixtureTree;

namespace
{

const wchar_t kLibId[] = L"{D21A7EB5-7F5B-4F60-BF98-4E1BABF2A6C0}";
const wchar_t kAppId[] = L"{5BA9F302-3103-419A-9D2D-23863101C7F9}";
const wchar_t kWindowClass[] = L"Deskshell.VmMgr";

using atl_testing::ClassKeyExists;
using atl_testing::ClassValue;
using atl_testing::GuidText;

// The hub windows of this process.
size_t OwnHubWindows()
{
    size_t count = 0;
    for (HWND w = nullptr; (w = ::FindWindowExW(HWND_MESSAGE, w, kWindowClass, nullptr)) != nullptr;)
    {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(w, &pid);
        if (pid == ::GetCurrentProcessId()) ++count;
    }
    return count;
}

// A tree with the hub library, hubprobe.exe as the host program, and the
// statistics reporter switched off (no test reaches the product's service).
void MakeHubTree(const FixtureTree& tree, bool withTypecrate = true)
{
    tree.Copy(Built(L"hubprobe.exe"));
    tree.Copy(Built(L"Guestdesk.dll"));
    if (withTypecrate) tree.Copy(Built(L"typecrate.dll"));
    tree.Write(L"ZynConfig.ini", "[Setting]\r\nstat=0\r\n[Selector]\r\nmgrtype=0\r\n");
}

atl_testing::ProcessResult Probe(const FixtureTree& tree, const std::wstring& steps)
{
    return atl_testing::RunProcess(Quote(tree.Program() + L"hubprobe.exe") + L" Guestdesk.dll " + kClsidText + L" " +
                                       steps,
                                   tree.Program(), 30000);
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

TEST(GuestdeskTypeLibrary, CarriesTheHubsIdsDispidsAndVersion)
{
    CComPtr<ITypeLib> lib;
    ASSERT_EQ(::LoadTypeLibEx(Built(L"Guestdesk.dll").c_str(), REGKIND_NONE, &lib), S_OK);
    TLIBATTR* la = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&la), S_OK);
    EXPECT_EQ(GuidText(la->guid), kLibId);
    EXPECT_EQ(la->wMajorVerNum, 1);
    EXPECT_EQ(la->wMinorVerNum, 0);
    lib->ReleaseTLibAttr(la);
    CComBSTR name;
    ASSERT_EQ(lib->GetDocumentation(-1, &name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_STREQ(name, L"GuestdeskLib");

    // DISPID 1 `call` (no PreTranslateMessage) and DISPID 1 `Notify`.
    EXPECT_EQ(atl_testing::MemberDispid(lib, IID_IVmMgr, L"call"), 1);
    EXPECT_EQ(atl_testing::MemberDispid(lib, IID_IVmMgr, L"PreTranslateMessage"), DISPID_UNKNOWN);
    EXPECT_EQ(atl_testing::MemberDispid(lib, DIID__IVmMgrEvents, L"Notify"), 1);
    CComPtr<ITypeInfo> dual;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(IID_IVmMgr, &dual), S_OK);
    TYPEATTR* ta = nullptr;
    ASSERT_EQ(dual->GetTypeAttr(&ta), S_OK);
    EXPECT_TRUE(ta->wTypeFlags & TYPEFLAG_FDUAL);
    dual->ReleaseTypeAttr(ta);

    GUID itf = {}, source = {};
    ASSERT_TRUE(atl_testing::CoclassDefaults(lib, CLSID_VmMgr, itf, source));
    EXPECT_EQ(GuidText(itf), L"{90CBF4A3-DB2F-4307-A8CA-87264F6EE3C9}");
    EXPECT_EQ(GuidText(source), L"{43386B6E-A34A-4B2B-81BE-656F3F4F96F2}");
}

TEST(GuestdeskRegistration, ClassProgIdsTypeLibraryAndApplicationId)
{
    hubhost::ComApartment apartment;
    common::unique_hmodule module(::LoadLibraryW(Built(L"Guestdesk.dll").c_str()));
    ASSERT_TRUE(module);
    auto proc = [&](const char* name) { return reinterpret_cast<void*>(::GetProcAddress(module.get(), name)); };
    auto reg = reinterpret_cast<HRESULT(WINAPI*)()>(proc("DllRegisterServer"));
    auto unreg = reinterpret_cast<HRESULT(WINAPI*)()>(proc("DllUnregisterServer"));
    auto install = reinterpret_cast<HRESULT(WINAPI*)(BOOL, LPCWSTR)>(proc("DllInstall"));
    ASSERT_TRUE(reg && unreg && install);

    const std::wstring classKey = std::wstring(L"CLSID\\") + kClsidText;
    struct Value
    {
        std::wstring key;
        const wchar_t* name;
        std::wstring value;
    };
    const std::vector<Value> values = {
        {classKey + L"\\InprocServer32", nullptr, Built(L"Guestdesk.dll")},
        {classKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
        {classKey + L"\\ProgID", nullptr, L"Guestdesk.VmMgr.1"},
        {classKey + L"\\VersionIndependentProgID", nullptr, L"Guestdesk.VmMgr"},
        {classKey + L"\\TypeLib", nullptr, kLibId},
        {L"Guestdesk.VmMgr.1\\CLSID", nullptr, kClsidText},
        {L"Guestdesk.VmMgr\\CLSID", nullptr, kClsidText},
        {L"Guestdesk.VmMgr\\CurVer", nullptr, L"Guestdesk.VmMgr.1"},
        {std::wstring(L"AppID\\") + kAppId, nullptr, L"Guestdesk"},
        {L"AppID\\Guestdesk.DLL", L"AppID", kAppId},
    };
    const std::wstring typeLibKey = std::wstring(L"TypeLib\\") + kLibId + L"\\1.0";
    const std::wstring user = L"Software\\Classes\\";
    struct Scope
    {
        const char* name;
        HKEY root;
        std::wstring prefix;
        std::function<HRESULT()> add, remove;
    };
    const Scope scopes[] = {
        {"machine", HKEY_CLASSES_ROOT, L"", [&] { return reg(); }, [&] { return unreg(); }},
        {"user", HKEY_CURRENT_USER, user, [&] { return install(TRUE, L"user"); },
         [&] { return install(FALSE, L"user"); }},
    };
    for (const Scope& s : scopes)
    {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(s.add(), S_OK);
        for (const Value& v : values)
            EXPECT_EQ(ClassValue(s.prefix + v.key, v.name, s.root), v.value) << Narrow(v.key);
        // Wine registers a per-user type library for the whole machine.
        EXPECT_TRUE(ClassKeyExists(s.prefix + typeLibKey, s.root) || ClassKeyExists(typeLibKey));
        ASSERT_EQ(s.remove(), S_OK);
        for (const Value& v : values) EXPECT_FALSE(ClassKeyExists(s.prefix + v.key, s.root)) << Narrow(v.key);
        EXPECT_FALSE(ClassKeyExists(s.prefix + classKey, s.root));
        EXPECT_FALSE(ClassKeyExists(s.prefix + typeLibKey, s.root));
        EXPECT_FALSE(ClassKeyExists(typeLibKey));
    }
}

TEST(GuestdeskWindow, TitledForOtherProcessesAndGoneAfterReleaseTwice)
{
    hubhost::ComApartment apartment;
    hubhost::HubHost host;
    ASSERT_EQ(host.Load(Built(L"Guestdesk.dll")), S_OK);
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        ASSERT_EQ(host.Create(CLSID_VmMgr), S_OK);
        ASSERT_EQ(OwnHubWindows(), 1u);
        const HWND window = ::FindWindowExW(HWND_MESSAGE, nullptr, kWindowClass, names::kGuestHubWindowTitle);
        ASSERT_NE(window, nullptr);
        if (round == 0)
        {
            atl_testing::ProcessResult r = atl_testing::RunProcess(
                Quote(Built(L"hubprobe.exe")) + L" find-window " + Quote(names::kGuestHubWindowTitle), L"", 20000);
            EXPECT_TRUE(r.finished);
            EXPECT_EQ(r.exitCode, 0u) << r.output;
        }
        host.Release();
        EXPECT_EQ(OwnHubWindows(), 0u);
    }
}

TEST(GuestdeskProbe, SetProDirThenAResolutionOfTheWrongType)
{
    FixtureTree tree;
    MakeHubTree(tree);
    atl_testing::ProcessResult r =
        Probe(tree, L"call setprodir s:C:\\Deskshell\\Program call setresolution s:1 i:2");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    const size_t first = r.output.find("call setprodir -> 0x00000000");
    const size_t second = r.output.find("call setresolution -> 0x80070057");
    EXPECT_NE(first, std::string::npos) << r.output;
    EXPECT_NE(second, std::string::npos) << r.output;
    EXPECT_LT(first, second);
}

TEST(GuestdeskProbe, InitUsesTheHostsFolderAndWithoutHostrigTheEngineHasNoMachine)
{
    // A script sees S_FALSE as success, so the log tells why each game command
    // did nothing (the answers themselves: guestdesk_core_tests).
    struct Case
    {
        bool typecrate;
        std::vector<const char*> lines;
        const char* absent;
    };
    const Case cases[] = {
        {true,
         {"ERROR Guestdesk.CGenyVm CoCreateInstanceFromDll failed! hr=0x80004005",
          "INFO  Guestdesk.CGenyVm CmdStart[8]:  ", "ERROR Guestdesk.CGenyVm CmdStart[11]:  m_spVm Error! "},
         "no record"},
        {false,
         {"ERROR Guestdesk.CVmMgr INSTALLAPK: no record, the typed data library is not loaded",
          "ERROR Guestdesk.CVmMgr SETRESOLUTION: no record, the typed data library is not loaded"},
         "CmdStart[8]"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.typecrate ? "with Typecrate" : "without Typecrate");
        FixtureTree tree;
        MakeHubTree(tree, c.typecrate);
        tree.WriteLogConfig(tree.Program() + L"hub.log");
        atl_testing::ProcessResult r =
            Probe(tree, L"call init pump 500 call installapk s:com.x pump 500 call setresolution i:1 i:2");
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0u) << r.output;
        EXPECT_TRUE(Has(r.output, "call init -> 0x00000000")) << r.output;
        // Without SETPRODIR the product folder is the host program's.
        EXPECT_TRUE(::PathIsDirectoryW((tree.Root() + L"AppData").c_str()));
        const std::string text = ReadFile(tree.Program() + L"hub.log");
        for (const char* line :
             {"INFO  Guestdesk.CVmMgr VmMgr FinalConstruct...", "INFO  Guestdesk.CVmMgr VmMgr Init.",
              "INFO  Guestdesk.CVmManager Init"})
            EXPECT_TRUE(Has(text, line)) << line << "\n" << text;
        for (const char* line : c.lines) EXPECT_TRUE(Has(text, line)) << line << "\n" << text;
        EXPECT_FALSE(Has(text, c.absent)) << text;
    }
}
