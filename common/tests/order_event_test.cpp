// Start-up order events: setter first, waiter first, the set that used to get
// lost with its waiter, repeated sets, and a name that belongs to another
// kind of object. Each test uses a prefix of its own.
#include "common/order_event.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/named_object_security.h"
#include "common/tests/bus_test_util.h"

using namespace bustest;
using common::OrderWaitResult;
using common::WaitOrderEventEx;

namespace
{
class OrderEventTest : public ::testing::Test
{
protected:
    OrderEventTest() { common::SetOrderEventPrefix(prefix.c_str()); }
    std::wstring prefix = UniqueName(L"order") + L"_";
};
} // namespace

TEST_F(OrderEventTest, NameIsThePrefixAndTheDecimalId)
{
    EXPECT_EQ(common::OrderEventName(12288), ATL::CStringW((prefix + L"12288").c_str()));
    EXPECT_EQ(common::OrderEventName(-5), ATL::CStringW((prefix + L"-5").c_str()));
}

TEST_F(OrderEventTest, SetterFirstThenTheWaiterReturnsAtOnce)
{
    EXPECT_EQ(SetOrderEvent(12288), 1);
    const ULONGLONG start = ::GetTickCount64();
    EXPECT_EQ(WaitOrderEventEx(12288, 10000), OrderWaitResult::Signalled);
    EXPECT_EQ(WaitOrderEvent(12288, 10000), 1);
    EXPECT_LT(ElapsedMs(start), 1000u);
}

TEST_F(OrderEventTest, WaiterWithoutSetterReturnsAfterItsTimeOut)
{
    const ULONGLONG start = ::GetTickCount64();
    EXPECT_EQ(WaitOrderEventEx(8192, 700), OrderWaitResult::TimedOut);
    EXPECT_GE(ElapsedMs(start), 650u);
    EXPECT_EQ(WaitOrderEvent(8192, 300), 1);
}

// The setter opened the waiter's event; once that waiter closed it, a set that
// was not kept would be gone and the next waiter would wait its whole time.
TEST_F(OrderEventTest, SetMadeWhileAWaiterHoldsTheEventSurvivesThatWaiter)
{
    OrderWaitResult first = OrderWaitResult::Failed;
    std::thread waiter([&] { first = WaitOrderEventEx(12292, 10000); });
    // The waiter creates the event; the set below then opens it.
    ASSERT_TRUE(WaitUntil([&] {
        return common::unique_handle(::OpenEventW(SYNCHRONIZE, FALSE, common::OrderEventName(12292))).is_valid();
    }, 5000));
    EXPECT_EQ(SetOrderEvent(12292), 1);
    waiter.join();
    EXPECT_EQ(first, OrderWaitResult::Signalled);

    const ULONGLONG start = ::GetTickCount64();
    EXPECT_EQ(WaitOrderEventEx(12292, 5000), OrderWaitResult::Signalled);
    EXPECT_LT(ElapsedMs(start), 1000u);
}

TEST_F(OrderEventTest, SecondSetInOneProcessSetsTheKeptEvent)
{
    EXPECT_EQ(SetOrderEvent(300), 1);
    // Someone resets it (the events are shared); the second set signals it again.
    common::unique_handle event(::OpenEventW(EVENT_MODIFY_STATE, FALSE, common::OrderEventName(300)));
    ASSERT_TRUE(event);
    ASSERT_TRUE(::ResetEvent(event.get()));
    EXPECT_EQ(WaitOrderEventEx(300, 0), OrderWaitResult::TimedOut);
    EXPECT_EQ(SetOrderEvent(300), 1);
    EXPECT_EQ(WaitOrderEventEx(300, 0), OrderWaitResult::Signalled);
}

TEST_F(OrderEventTest, NameHeldByAnotherKindOfObjectFailsAtOnce)
{
    common::unique_handle mutex(::CreateMutexW(nullptr, FALSE, common::OrderEventName(32)));
    ASSERT_TRUE(mutex);
    const ULONGLONG start = ::GetTickCount64();
    EXPECT_EQ(WaitOrderEventEx(32, 5000), OrderWaitResult::Failed);
    EXPECT_EQ(WaitOrderEvent(32, 5000), 1);
    EXPECT_EQ(SetOrderEvent(32), 1);
    EXPECT_LT(ElapsedMs(start), 1000u);
}

TEST_F(OrderEventTest, EventsAreCreatedWithTheSharedDescriptor)
{
    SetOrderEvent(12289);
    common::unique_handle event(::OpenEventW(READ_CONTROL, FALSE, common::OrderEventName(12289)));
    ASSERT_TRUE(event);
    DWORD size = 0;
    ::GetKernelObjectSecurity(event.get(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    std::vector<BYTE> sd(size);
    ASSERT_TRUE(::GetKernelObjectSecurity(event.get(), DACL_SECURITY_INFORMATION, sd.data(), size, &size));
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(::GetSecurityDescriptorDacl(sd.data(), &present, &dacl, &defaulted));
    ASSERT_TRUE(present && dacl);
    ASSERT_EQ(dacl->AceCount, 3);
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, 0, &ace));
    EXPECT_EQ(static_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask, common::kSharedEventRights);
}
