// Dispatch conventions: no type information, names without case, strict call
// kinds, argument counts and coercion, result types; every refusal journaled.
#include "platform/vbox_com/model/journal.h"
#include "platform/vbox_com/model/text.h"
#include "platform/vbox_com/tests/world.h"

namespace vboxcom::tests
{
namespace
{

DISPID IdOf(IDispatch* target, const wchar_t* name, LCID lcid = 0x0400, HRESULT* hr = nullptr)
{
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = 0;
    HRESULT result = target->GetIDsOfNames(IID_NULL, names, 1, lcid, &id);
    if (hr) *hr = result;
    return id;
}

HRESULT InvokeRaw(IDispatch* target, DISPID id, WORD flags, std::vector<CComVariant> args, VARIANT* result,
                  UINT* argErr = nullptr)
{
    std::vector<VARIANTARG> reversed(args.rbegin(), args.rend());
    DISPPARAMS params = {reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    return target->Invoke(id, IID_NULL, 0x0400, flags, &params, result, nullptr, argErr);
}

TEST(StandinDispatch, ObjectsHaveNoTypeInformation)
{
    ComApartment apartment;
    World w;
    CComPtr<IDispatch> machine = w.Machine();
    for (IDispatch* object : {w.client.p, w.vbox.p, w.session.p, machine.p})
    {
        UINT count = 7;
        EXPECT_EQ(object->GetTypeInfoCount(&count), S_OK);
        EXPECT_EQ(count, 0u);
        CComPtr<ITypeInfo> info;
        EXPECT_TRUE(FAILED(object->GetTypeInfo(0, 0, &info)));
    }
}

TEST(StandinDispatch, NamesAreFoundWithoutCaseUnderAnyLocale)
{
    ComApartment apartment;
    World w;
    const DISPID id = IdOf(w.vbox, L"FindMachine");
    for (const wchar_t* name : {L"findmachine", L"FINDMACHINE", L"FindMachine"})
    {
        for (LCID lcid : {LCID(0), LCID(0x0400), LCID(0x0409), LCID(0x0804)})
        {
            HRESULT hr = E_FAIL;
            EXPECT_EQ(IdOf(w.vbox, name, lcid, &hr), id);
            EXPECT_EQ(hr, S_OK);
        }
    }
}

TEST(StandinDispatch, UnknownNamesFailAndAreJournaled)
{
    ComApartment apartment;
    World w;
    CComPtr<IDispatch> machine = w.Machine();
    struct
    {
        IDispatch* target;
        const wchar_t* name;
        const char* kind;
    } cases[] = {
        {w.vbox, L"CreateMachine", "VirtualBox"},   // VirtualBox's, but not served
        {machine, L"PowerDown", "Machine"},        // another object's member
        {w.session, L"Machine ", "Session"},       // a misspelling
        {w.client, L"", "Client"},
    };
    for (const auto& c : cases)
    {
        HRESULT hr = S_OK;
        DISPID id = IdOf(c.target, c.name, 0x0400, &hr);
        EXPECT_EQ(hr, DISP_E_UNKNOWNNAME) << ToUtf8(c.name);
        EXPECT_EQ(id, DISPID_UNKNOWN);
    }
    auto lines = w.standin.Events("unknownName");
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i)
    {
        EXPECT_EQ(lines[i]["name"].asString(), ToUtf8(cases[i].name));
        EXPECT_EQ(lines[i]["object"].asString(), cases[i].kind);
        EXPECT_EQ(lines[i]["pid"].asUInt(), ::GetCurrentProcessId());
    }
}

TEST(StandinDispatch, CallKindsAreCheckedStrictlyAndJournaled)
{
    ComApartment apartment;
    World w;
    CComPtr<IDispatch> machine = w.Machine();
    const WORD both = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
    struct
    {
        const wchar_t* member;
        WORD flags;
        bool accepted;
    } cases[] = {
        {L"state", DISPATCH_PROPERTYGET, true},
        {L"state", both, true},
        {L"state", DISPATCH_METHOD, false},
        {L"state", DISPATCH_PROPERTYPUT, false},
        {L"state", DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT, false},
        {L"SaveSettings", DISPATCH_PROPERTYGET, false},
        {L"SaveSettings", DISPATCH_PROPERTYPUTREF, false},
        {L"SaveSettings", both, true}, // reaches the member, which refuses outside a session
        {L"SaveSettings", DISPATCH_METHOD, true},
    };
    for (const auto& c : cases)
    {
        CComVariant result;
        HRESULT hr = InvokeRaw(machine, IdOf(machine, c.member), c.flags, {}, &result);
        EXPECT_EQ(hr == DISP_E_MEMBERNOTFOUND, !c.accepted) << ToUtf8(c.member) << " flags " << c.flags;
    }
    auto calls = w.standin.Calls(L"Machine", L"state");
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0]["call"].asString(), "get");
    EXPECT_EQ(calls[1]["call"].asString(), "method|get");
    EXPECT_EQ(calls[2]["call"].asString(), "method");
    EXPECT_EQ(calls[2]["result"].asString(), HresultText(DISP_E_MEMBERNOTFOUND));
    EXPECT_EQ(calls[3]["call"].asString(), "flags 0x4");
    // A DISPID that names no member.
    CComVariant result;
    EXPECT_EQ(InvokeRaw(machine, 999, DISPATCH_METHOD, {}, &result), DISP_E_MEMBERNOTFOUND);
}

TEST(StandinDispatch, ArgumentCountsAndTypes)
{
    ComApartment apartment;
    World w;
    CComPtr<IDispatch> machine = w.Machine();
    const DISPID lock = IdOf(machine, L"LockMachine");
    struct
    {
        const char* what;
        IDispatch* target;
        const wchar_t* member;
        WORD flags;
        std::vector<CComVariant> args;
        HRESULT expected;
        UINT argErr;
    } cases[] = {
        {"no argument", w.vbox, L"FindMachine", DISPATCH_METHOD, {}, DISP_E_BADPARAMCOUNT, ~0u},
        {"one too many", w.vbox, L"FindMachine", DISPATCH_METHOD, {Str(L"v1"), Str(L"x")}, DISP_E_BADPARAMCOUNT, ~0u},
        {"an attribute with an argument", machine, L"state", DISPATCH_PROPERTYGET, {CComVariant(1)},
         DISP_E_BADPARAMCOUNT, ~0u},
        {"three of four", machine, L"CreateSharedFolder", DISPATCH_METHOD, {Str(L"a"), Str(L"b"), CComVariant(1)},
         DISP_E_BADPARAMCOUNT, ~0u},
        {"six of at most five", machine, L"CreateSharedFolder", DISPATCH_METHOD,
         {Str(L"a"), Str(L"b"), CComVariant(1), CComVariant(1), Str(L""), Str(L"")}, DISP_E_BADPARAMCOUNT, ~0u},
        // Arguments arrive last first: the second argument is rgvarg[0].
        {"a number that is no number", machine, L"LockMachine", DISPATCH_METHOD, {Obj(w.session), Str(L"two")},
         DISP_E_TYPEMISMATCH, 0},
        {"an object that is a string", machine, L"LockMachine", DISPATCH_METHOD, {Str(L"session"), CComVariant(2)},
         DISP_E_TYPEMISMATCH, 1},
    };
    for (const auto& c : cases)
    {
        CComVariant result;
        UINT argErr = ~0u;
        EXPECT_EQ(InvokeRaw(c.target, IdOf(c.target, c.member), c.flags, c.args, &result, &argErr), c.expected)
            << c.what;
        if (c.argErr != ~0u)
        {
            EXPECT_EQ(argErr, c.argErr) << c.what;
        }
    }

    // Numbers come from any integer type (and, as type-library dispatch does,
    // from text that holds one); strings may come by reference.
    std::vector<CComVariant> numbers = {CComVariant(short(2)), CComVariant(BYTE(2)), CComVariant(2u),
                                        CComVariant(LONGLONG(2)), CComVariant(L"2")};
    for (CComVariant& number : numbers)
    {
        SCOPED_TRACE(number.vt);
        CComVariant result;
        ASSERT_EQ(InvokeRaw(machine, lock, DISPATCH_METHOD, {Obj(w.session), number}, &result), S_OK);
        EXPECT_EQ(Call(w.session, L"UnlockMachine").hr, S_OK);
    }
    CComBSTR name(L"v1");
    CComVariant byRef;
    byRef.vt = VT_BYREF | VT_BSTR;
    byRef.pbstrVal = &name;
    CComVariant found;
    EXPECT_EQ(InvokeRaw(w.vbox, IdOf(w.vbox, L"FindMachine"), DISPATCH_METHOD, {byRef}, &found), S_OK);
    byRef.vt = VT_EMPTY; // not owned

    // Named arguments are not served.
    CComVariant arg(L"v1");
    DISPID named = 0;
    DISPPARAMS params = {&arg, &named, 1, 1};
    CComVariant result;
    EXPECT_EQ(w.vbox->Invoke(IdOf(w.vbox, L"FindMachine"), IID_NULL, 0x0400, DISPATCH_METHOD, &params, &result,
                             nullptr, nullptr),
              DISP_E_NONAMEDARGS);

    // Every refusal has its journal line, with the arguments as received.
    auto calls = w.standin.Calls(L"Machine", L"LockMachine");
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0]["args"][1]["type"].asString(), "VT_BSTR");
    EXPECT_EQ(calls[0]["args"][1]["value"].asString(), "two");
    EXPECT_EQ(calls[0]["result"].asString(), HresultText(DISP_E_TYPEMISMATCH));
    EXPECT_EQ(calls[2]["args"][0]["value"].asString(), "Session");
    EXPECT_EQ(calls[2]["args"][1]["type"].asString(), "VT_I2");
}

TEST(StandinDispatch, ResultTypes)
{
    ComApartment apartment;
    World w;
    CComPtr<IDispatch> machine = w.Machine();
    EXPECT_EQ(Get(w.client, L"VirtualBox").value.vt, VT_DISPATCH);
    EXPECT_EQ(Get(machine, L"state").value.vt, VT_I4);
    EXPECT_EQ(Get(machine, L"settingsFilePath").value.vt, VT_BSTR);
    EXPECT_EQ(Get(machine, L"mediumAttachments").value.vt, VT_ARRAY | VT_DISPATCH);
    Reply launch = Call(machine, L"launchVMProcess", {Obj(w.session), Str(L"headless"), Str(L"")});
    ASSERT_EQ(launch.value.vt, VT_DISPATCH);
    EXPECT_EQ(Get(launch.object(), L"completed").value.vt, VT_BOOL);
    EXPECT_EQ(Get(launch.object(), L"resultCode").value.vt, VT_I4);
    // A method without a result leaves the result empty.
    Reply wait = Call(launch.object(), L"WaitForCompletion", {CComVariant(-1)});
    EXPECT_EQ(wait.hr, S_OK);
    EXPECT_EQ(wait.value.vt, VT_EMPTY);
    // So does a failure.
    Reply failed = Call(w.vbox, L"FindMachine", {Str(L"none")});
    EXPECT_TRUE(FAILED(failed.hr));
    EXPECT_EQ(failed.value.vt, VT_EMPTY);
    EXPECT_NE(failed.error.find(L"none"), std::wstring::npos);
}

} // namespace
} // namespace vboxcom::tests
