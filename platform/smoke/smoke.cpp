// Prints what the Windows build can do on this machine: the runtime, the
// Windows-style formatting, logging, and the COM chain through the test server.
#include <atlbase.h>
#include <atlcom.h>
#include <atlstr.h>

#include "common/class_loader.h"
#include "common/logging.h"

#include <cstdio>

namespace
{
int g_failures = 0;

void Report(bool ok, const wchar_t* what)
{
    if (!ok) ++g_failures;
    wprintf(L"%ls %ls\n", ok ? L"ok  " : L"FAIL", what);
}

// {6C1F3E0A-2B7D-4C55-9E41-3A5B7C9D0E13}: the test server's class.
const CLSID kSampleClsid = {0x6C1F3E0A, 0x2B7D, 0x4C55, {0x9E, 0x41, 0x3A, 0x5B, 0x7C, 0x9D, 0x0E, 0x13}};
} // namespace

int wmain()
{
    wprintf(L"%ls-bit build, pointer size %u\n", sizeof(void*) == 8 ? L"64" : L"32",
            static_cast<unsigned>(sizeof(void*)));

    CStringW formatted;
    formatted.Format(L"%s=%d", L"answer", 42);
    Report(formatted == L"answer=42", L"CStringW::Format reads %s as a wide string");

    Report(common::ConfigureLogging(L"log4cplus_Maindesk.cfg"), L"log4cplus configured from log4cplus_Maindesk.cfg");

    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
        CComPtr<IDispatch> disp;
        const HRESULT created = common::CoCreateInstanceFromDll(&disp, L"atlsample.dll", kSampleClsid);
        Report(::GetModuleHandleW(L"atlsample.dll") != nullptr, L"in-process server loaded by path");
        Report(SUCCEEDED(created) && disp != nullptr,
               L"object created through DllGetClassObject and its class factory");

        bool echoed = false;
        if (disp)
        {
            LPOLESTR name = const_cast<LPOLESTR>(L"call");
            DISPID id = 0;
            CComVariant args[3] = {CComVariant(), CComVariant(L"hello"), CComVariant(L"echo")};
            DISPPARAMS dp = {args, nullptr, 3, 0};
            CComVariant result;
            echoed = SUCCEEDED(disp->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id)) &&
                     SUCCEEDED(disp->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &dp, &result,
                                            nullptr, nullptr)) &&
                     result.vt == VT_BSTR && CComBSTR(result.bstrVal) == L"hello";
        }
        Report(echoed, L"IDispatch::Invoke through the embedded type library");
    }
    ::CoUninitialize();

    wprintf(L"%ls\n", g_failures ? L"smoke: FAILED" : L"smoke: all proved");
    return g_failures ? 1 : 0;
}
