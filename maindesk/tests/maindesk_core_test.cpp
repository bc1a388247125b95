// The hub class in the test's own process: its command table, the members it
// starts with, the process-wide pointer and the hand-back from workers.
#include "maindesk/maindesk_core.h"
#include "maindesk_test_util.h"

#include "atl/testing/dispatch_stub.h"
#include "platform/hubprobe/hubhost.h"
#include "testsupport/MessagePump.h"

#include <atlconv.h>

#include <gtest/gtest.h>

#include <thread>

namespace
{

// One hub object of this process, released at the end of the scope.
class LocalHub
{
public:
    LocalHub()
    {
        hr = CComObject<CMaindeskCore>::CreateInstance(&hub);
        if (hub) hub->AddRef();
    }
    ~LocalHub()
    {
        if (hub) hub->Release();
    }
    LocalHub(const LocalHub&) = delete;
    LocalHub& operator=(const LocalHub&) = delete;

    HRESULT hr = E_FAIL;
    CComObject<CMaindeskCore>* hub = nullptr;
};

// Records the events it receives and the thread it received them on.
class Sink final : public atl_testing::DispatchStub
{
public:
    Sink() : DispatchStub(DIID__IMaindeskCoreEvents) {}
    STDMETHOD(Invoke)(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (id != 1 || params->cArgs != 3) return DISP_E_BADPARAMCOUNT;
        names.emplace_back(params->rgvarg[2].bstrVal);
        threads.push_back(::GetCurrentThreadId());
        return S_OK;
    }
    std::vector<std::wstring> names;
    std::vector<DWORD> threads;
};

std::wstring Folder(const std::wstring& path)
{
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

} // namespace

TEST(MaindeskCore, CommandTableHoldsTheWordsInTheirOrder)
{
    hubhost::ComApartment apartment;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    const auto& table = local.hub->Commands();
    const auto& words = maindesk_test::CommandWords();
    ASSERT_EQ(table.Size(), 63u);
    for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(table.WordAt(i), words[i]) << i;
}

TEST(MaindeskCore, ConstructionStateAndTheProcessWidePointer)
{
    hubhost::ComApartment apartment;
    wchar_t exe[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
    const std::wstring folder = Folder(exe);
    const std::wstring root = Folder(folder.substr(0, folder.size() - 1));
    for (int round = 0; round < 2; ++round)
    {
        {
            LocalHub local;
            ASSERT_EQ(local.hr, S_OK);
            CMaindeskCore* hub = local.hub;
            EXPECT_EQ(CMaindeskCore::Instance(), hub);
            EXPECT_EQ(hub->CreatingThread(), ::GetCurrentThreadId());
            EXPECT_EQ(hub->MainWindow(), nullptr);
            EXPECT_EQ(std::wstring(hub->HostProgramPath()), exe);
            EXPECT_EQ(std::wstring(hub->ConfigPath()), folder + L"ZynConfig.ini");
            EXPECT_EQ(std::wstring(hub->AppDataFolder()), root + L"AppData");
            EXPECT_LE(::GetTickCount() - hub->StartTick(), 60000u);
            EXPECT_TRUE(::IsWindow(hub->HubWindow()));
        }
        EXPECT_EQ(CMaindeskCore::Instance(), nullptr);
    }
}

TEST(MaindeskCore, WorkersHandEventsBackOneAtATime)
{
    hubhost::ComApartment apartment;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    CComQIPtr<IConnectionPointContainer> container(static_cast<IMaindeskCore*>(local.hub));
    CComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(DIID__IMaindeskCoreEvents, &point), S_OK);
    Sink sink;
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);

    // On the hub's thread at once.
    ASSERT_EQ(local.hub->FireNotifyToJs(CComBSTR(L"Here"), hub::EmptyArg(), hub::EmptyArg()), S_OK);
    ASSERT_EQ(sink.names.size(), 1u);

    // From workers, through message 6075.
    constexpr int kWorkers = 4;
    std::atomic<int> done{0};
    for (int i = 0; i < kWorkers; ++i)
        ASSERT_EQ(local.hub->StartWorker([&done](hub::HubShared& shared) {
            hub::FireFromAnyThread(shared, CComBSTR(L"SetURL"), CComVariant(L"u"), hub::EmptyArg());
            ++done;
        }),
                  S_OK);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return done == kWorkers; }, 20000));
    ASSERT_EQ(sink.names.size(), 1u + kWorkers);
    for (DWORD thread : sink.threads) EXPECT_EQ(thread, ::GetCurrentThreadId());
    point->Unadvise(cookie);
}
