// Shared pieces of the framework tests: the test hubs' settings sets and a host
// that loads testhub.dll from the test program's folder.
#pragma once

#include "atl/testing/script_host.h"
#include "platform/hubprobe/hubhost.h"
#include "testsupport/MessagePump.h"

#include <gtest/gtest.h>

#include <string>

#include "testhub.h"

namespace testhub
{

constexpr UINT kHandledMessage = WM_APP + 1;

struct Kind
{
    const char* name;
    const CLSID* clsid;
    HRESULT unknownAnswer;
    enum { None, ResultHandled, ResultUntouched } preTranslate;
    const wchar_t* title;
    bool titleAtCreation;
    UINT handBackMessage; // 0: none
};

const Kind kMainLike = {"main-like", &CLSID_MainLikeHub, S_OK, Kind::ResultHandled,
                        L"{28F705F4-AF32-4F89-BD7B-D684C340E383}", false, 6075};
const Kind kGuestLike = {"guest-like", &CLSID_GuestLikeHub, S_FALSE, Kind::None,
                         L"{4680D827-3755-4F7E-BC0E-98AEBF035F8F}", true, 0x807E};
const Kind kUninstallLike = {"uninstall-like", &CLSID_UninstallLikeHub, S_FALSE, Kind::ResultUntouched,
                             L"deskshell-test-uninstall-like", true, 0};
const Kind kAllKinds[] = {kMainLike, kGuestLike, kUninstallLike};
const Kind kHandBackKinds[] = {kMainLike, kGuestLike};

inline std::wstring TestHubPath()
{
    return atl_testing::ProgramFolder() + L"testhub.dll";
}

inline std::wstring HubProbe()
{
    return L"\"" + atl_testing::ProgramFolder() + L"hubprobe.exe\"";
}

// Hand-back outcomes of the test hubs' workers since the last Reset.
class WorkerStats
{
public:
    explicit WorkerStats(HMODULE module)
        : m_get(reinterpret_cast<Get>(reinterpret_cast<void*>(::GetProcAddress(module, "TestHubWorkerStats"))))
    {
        Reset();
    }
    void Reset() { Read(m_fired0, m_dropped0, m_done0); }
    LONG Fired() const { return Delta(0); }
    LONG Dropped() const { return Delta(1); }
    LONG Done() const { return Delta(2); }

private:
    typedef void(WINAPI* Get)(LONG*, LONG*, LONG*);
    void Read(LONG& fired, LONG& dropped, LONG& done) const
    {
        fired = dropped = done = 0;
        if (m_get) m_get(&fired, &dropped, &done);
    }
    LONG Delta(int which) const
    {
        LONG f, d, n;
        Read(f, d, n);
        return which == 0 ? f - m_fired0 : which == 1 ? d - m_dropped0 : n - m_done0;
    }
    Get m_get;
    LONG m_fired0 = 0, m_dropped0 = 0, m_done0 = 0;
};

// One test hub in this thread's apartment, with the recording sink advised.
class HubTest
{
public:
    explicit HubTest(const Kind& kind) : kind(kind)
    {
        load = host.Load(TestHubPath());
        if (SUCCEEDED(load)) load = host.Create(*kind.clsid);
    }

    CComVariant Call(const wchar_t* word, const std::vector<CComVariant>& args = {}, HRESULT* hr = nullptr)
    {
        CComVariant result;
        HRESULT r = host.Call(std::wstring(word), args, &result);
        if (hr) *hr = r;
        return result;
    }

    const Kind& kind;
    hubhost::ComApartment apartment;
    hubhost::HubHost host;
    HRESULT load = E_FAIL;
};

} // namespace testhub
