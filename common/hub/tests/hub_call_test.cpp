// `call`, PreTranslateMessage and the hub window, across the three settings sets,
// through IDispatch by name and through the vtable.
#include "testhub_fixture.h"

#include "common/hub/hub_window.h"

#include <atlconv.h>

#include <utility>

using testhub::HubTest;
using testhub::Kind;

namespace
{

using hubhost::Missing;

CComVariant Sentinel()
{
    return CComVariant(12345);
}

bool IsSentinel(const VARIANT& v)
{
    return v.vt == VT_I4 && v.lVal == 12345;
}

long Runs(HubTest& t)
{
    return t.Call(L"RUNS").lVal;
}

} // namespace

TEST(HubCall, WordsInAnyCaseReachTheirHandlerWithMissingArgumentsAsEmpty)
{
    for (const Kind& kind : testhub::kAllKinds)
    {
        SCOPED_TRACE(kind.name);
        HubTest t(kind);
        ASSERT_EQ(t.load, S_OK);
        for (const wchar_t* word : {L"args", L"Args", L"aRgS", L"ARGS"})
        {
            HRESULT hr = E_FAIL;
            // Through IDispatch with no optional argument: the type library passes
            // them as missing, the handler sees VT_EMPTY.
            CComVariant result = t.Call(word, {}, &hr);
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(result, CComVariant(L"0|0"));
            result = t.Call(word, {CComVariant(L"x")}, &hr);
            EXPECT_EQ(result, CComVariant(L"8|0"));

            // Through the vtable, with explicit "missing" markers.
            CComBSTR w(word);
            CComVariant out;
            EXPECT_EQ(t.host.CallVtable(w, Missing(), Missing(), &out), S_OK);
            EXPECT_EQ(out, CComVariant(L"0|0"));
        }
        // One level of VT_BYREF|VT_VARIANT is unwrapped.
        CComVariant inner(7);
        VARIANT byref;
        byref.vt = VT_BYREF | VT_VARIANT;
        byref.pvarVal = &inner;
        CComVariant out;
        EXPECT_EQ(t.host.CallVtable(CComBSTR(L"args"), byref, Missing(), &out), S_OK);
        EXPECT_EQ(out, CComVariant(L"3|0"));
    }
}

TEST(HubCall, UnknownWordNullWordAndNullResult)
{
    for (const Kind& kind : testhub::kAllKinds)
    {
        SCOPED_TRACE(kind.name);
        HubTest t(kind);
        ASSERT_EQ(t.load, S_OK);

        // Unknown word: the setting's answer; the hub writes nothing.
        CComVariant result = Sentinel();
        EXPECT_EQ(t.host.CallVtable(CComBSTR(L"nosuchword"), Missing(), Missing(), &result), kind.unknownAnswer);
        EXPECT_TRUE(IsSentinel(result));
        // A word that is only a prefix of a command, or has an embedded zero, is unknown.
        EXPECT_EQ(t.host.CallVtable(CComBSTR(L"arg"), Missing(), Missing(), &result), kind.unknownAnswer);
        EXPECT_EQ(t.host.CallVtable(CComBSTR(5, L"ARGS\0"), Missing(), Missing(), &result), kind.unknownAnswer);
        EXPECT_TRUE(IsSentinel(result));
        // Late-bound, a success code reaches the caller as success (the type
        // library's dispatch does not pass S_FALSE on), with an empty result.
        HRESULT hr = E_FAIL;
        result = t.Call(L"nosuchword", {}, &hr);
        EXPECT_TRUE(SUCCEEDED(hr)) << hr;
        EXPECT_EQ(result.vt, VT_EMPTY);

        // Null word.
        EXPECT_EQ(t.host.CallVtable(nullptr, Missing(), Missing(), &result), E_INVALIDARG);
        EXPECT_EQ(t.host.Call(static_cast<BSTR>(nullptr), {}, &result), E_INVALIDARG);

        // Null result: the handler runs and writes nothing.
        const long before = Runs(t);
        EXPECT_EQ(t.host.CallVtable(CComBSTR(L"args"), Missing(), Missing(), nullptr), S_OK);
        EXPECT_EQ(t.host.Call(std::wstring(L"args"), {}, nullptr), S_OK);
        EXPECT_EQ(Runs(t), before + 2);
    }
}

TEST(HubCall, ExceptionsBecomeHresultsAndTheHubGoesOn)
{
    for (const Kind& kind : testhub::kAllKinds)
    {
        SCOPED_TRACE(kind.name);
        HubTest t(kind);
        ASSERT_EQ(t.load, S_OK);
        // The one barrier's answers: memory, a carried HRESULT, anything else.
        const std::pair<const wchar_t*, HRESULT> thrown[] = {
            {L"bad_alloc", E_OUTOFMEMORY}, {L"length_error", E_OUTOFMEMORY}, {L"hresult", E_ACCESSDENIED},
            {L"unknown", E_FAIL},          {L"other", E_FAIL},
        };
        CComVariant result = Sentinel();
        for (const auto& c : thrown)
            EXPECT_EQ(t.host.CallVtable(CComBSTR(L"throw"), CComVariant(c.first), Missing(), &result), c.second)
                << CW2A(c.first).c_str();
        EXPECT_TRUE(IsSentinel(result));
        HRESULT hr = S_OK;
        t.Call(L"throw", {CComVariant(L"other")}, &hr);
        EXPECT_EQ(hr, E_FAIL);
        EXPECT_EQ(t.Call(L"args"), CComVariant(L"0|0"));
    }
}

TEST(HubPreTranslate, EachSettingGivesItsAnswer)
{
    for (const Kind& kind : testhub::kAllKinds)
    {
        SCOPED_TRACE(kind.name);
        HubTest t(kind);
        ASSERT_EQ(t.load, S_OK);
        struct Case
        {
            UINT message;
            bool handled;
        };
        for (const Case& c : {Case{testhub::kHandledMessage, true}, Case{WM_KEYDOWN, false}})
        {
            MSG msg = {};
            msg.message = c.message;
            CComVariant result = Sentinel();
            HRESULT hr = t.host.PreTranslate(&msg, &result);
            switch (kind.preTranslate)
            {
            case Kind::None:
                EXPECT_EQ(hr, E_NOTIMPL);
                EXPECT_TRUE(IsSentinel(result));
                break;
            case Kind::ResultHandled:
                EXPECT_EQ(hr, S_OK);
                EXPECT_EQ(result, CComVariant(c.handled ? 1 : 0));
                EXPECT_EQ(t.host.PreTranslate(&msg, nullptr), S_OK);
                break;
            case Kind::ResultUntouched:
                EXPECT_EQ(hr, S_OK);
                EXPECT_TRUE(IsSentinel(result));
                break;
            }
        }
        // A null record is "not handled".
        CComVariant result = Sentinel();
        HRESULT hr = t.host.PreTranslate(nullptr, &result);
        if (kind.preTranslate == Kind::ResultHandled)
        {
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(result, CComVariant(0));
        }
        else
        {
            EXPECT_TRUE(IsSentinel(result));
        }
    }
}

#ifdef _WIN64
TEST(HubPreTranslate, RecordAbove4GiBArrivesIntact)
{
    void* page = ::VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN, PAGE_READWRITE);
    ASSERT_NE(page, nullptr);
    if (reinterpret_cast<UINT_PTR>(page) <= 0xFFFFFFFFull)
    {
        ::VirtualFree(page, 0, MEM_RELEASE);
        GTEST_SKIP() << "no memory above 4 GiB";
    }
    MSG* msg = static_cast<MSG*>(page);
    msg->hwnd = reinterpret_cast<HWND>(0x12345678ABCull);
    msg->message = 0xC123;
    msg->wParam = 0xFFFFFFFF00000001ull;
    msg->lParam = -2;
    const CComVariant expected(L"12345678abc|c123|ffffffff00000001|fffffffffffffffe");

    HubTest t(testhub::kMainLike);
    ASSERT_EQ(t.load, S_OK);
    CComVariant result;
    ASSERT_EQ(t.host.PreTranslate(msg, &result), S_OK);
    EXPECT_EQ(t.Call(L"lastmsg"), expected);

    // Late-bound too: the x86_64 type library takes a 64-bit lMsg.
    msg->message = 0xC124;
    LPOLESTR name = const_cast<LPOLESTR>(L"PreTranslateMessage");
    DISPID id = 0;
    ASSERT_EQ(t.host.Object()->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, 2);
    CComVariant arg(static_cast<LONGLONG>(reinterpret_cast<LONG_PTR>(msg)));
    DISPPARAMS params = {&arg, nullptr, 1, 0};
    result.Clear();
    ASSERT_EQ(t.host.Object()->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result,
                                      nullptr, nullptr),
              S_OK);
    EXPECT_EQ(t.Call(L"lastmsg"), CComVariant(L"12345678abc|c124|ffffffff00000001|fffffffffffffffe"));
    ::VirtualFree(page, 0, MEM_RELEASE);
}
#endif

TEST(HubWindow, TitledAsTheSettingSaysAndFoundFromAnotherProcess)
{
    auto foundElsewhere = [](const wchar_t* title) {
        atl_testing::ProcessResult r =
            atl_testing::RunProcess(testhub::HubProbe() + L" find-window \"" + title + L"\"", L"", 20000);
        EXPECT_TRUE(r.finished) << r.output;
        return r.exitCode == 0;
    };
    for (const Kind& kind : testhub::kAllKinds)
    {
        SCOPED_TRACE(kind.name);
        {
            HubTest t(kind);
            ASSERT_EQ(t.load, S_OK);
            HWND window = hub::FindHubWindow(kind.title);
            EXPECT_EQ(window != nullptr, kind.titleAtCreation);
            if (!kind.titleAtCreation)
            {
                EXPECT_FALSE(foundElsewhere(kind.title));
                HRESULT hr = E_FAIL;
                t.Call(L"title", {}, &hr);
                ASSERT_EQ(hr, S_OK);
                window = hub::FindHubWindow(kind.title);
            }
            ASSERT_NE(window, nullptr);
            // Message-only: its parent is the message window, not the desktop.
            EXPECT_EQ(::FindWindowExW(HWND_MESSAGE, nullptr, nullptr, kind.title), window);
            EXPECT_EQ(::GetWindowThreadProcessId(window, nullptr), ::GetCurrentThreadId());
            EXPECT_TRUE(foundElsewhere(kind.title));
        }
        // Released: no window is left.
        EXPECT_EQ(hub::FindHubWindow(kind.title), nullptr);
        EXPECT_FALSE(foundElsewhere(kind.title));
    }
}

TEST(HubModule, ObjectsKeepTheModuleUntilReleased)
{
    hubhost::ComApartment apartment;
    hubhost::HubHost host;
    ASSERT_EQ(host.Load(testhub::TestHubPath()), S_OK);
    auto canUnload = reinterpret_cast<HRESULT(WINAPI*)()>(
        reinterpret_cast<void*>(::GetProcAddress(host.Module(), "DllCanUnloadNow")));
    ASSERT_NE(canUnload, nullptr);
    for (int round = 0; round < 2; ++round)
    {
        EXPECT_EQ(canUnload(), S_OK);
        ASSERT_EQ(host.Create(CLSID_MainLikeHub), S_OK);
        EXPECT_EQ(canUnload(), S_FALSE);
        host.Release();
        EXPECT_EQ(canUnload(), S_OK);
    }
    // Unknown classes are refused by the class-object export.
    auto getClassObject = reinterpret_cast<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(
        reinterpret_cast<void*>(::GetProcAddress(host.Module(), "DllGetClassObject")));
    void* factory = nullptr;
    EXPECT_EQ(getClassObject(IID_ITestHub, IID_IClassFactory, &factory), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(getClassObject(CLSID_MainLikeHub, IID_IClassFactory, nullptr), E_POINTER);
}
