#include "guestctl/timing.h"

#include "common/shared_names.h"

#include <gtest/gtest.h>

using guestctl::Timing;

TEST(Timing, DefaultsAndShortening)
{
    const Timing defaults;
    EXPECT_EQ(defaults.mutexWaitMs, 100000u);
    EXPECT_EQ(defaults.launchWaitMs, 180000u);
    EXPECT_EQ(defaults.powerDownWaitMs, 60000u);
    EXPECT_EQ(defaults.serviceRetryIntervalMs, 2000u);
    EXPECT_EQ(defaults.afterPowerDownMs, 1000u);
    EXPECT_EQ(defaults.afterFailedPowerDownMs, 200u);

    const struct
    {
        const wchar_t* text;
        DWORD Timing::*member;
        DWORD expected;
    } rows[] = {
        {L"mutexWait=500", &Timing::mutexWaitMs, 500},
        {L"LAUNCHWAIT=1500", &Timing::launchWaitMs, 1500},
        {L"powerDownWait=0", &Timing::powerDownWaitMs, 0},
        {L"serviceRetryInterval=10;afterPowerDown=5", &Timing::serviceRetryIntervalMs, 10},
        {L"serviceRetryInterval=10;afterPowerDown=5", &Timing::afterPowerDownMs, 5},
        {L";;afterFailedPowerDown=1;", &Timing::afterFailedPowerDownMs, 1},
        // Only shorter: a longer value, a negative or malformed one, or an unknown name changes nothing.
        {L"mutexWait=200000", &Timing::mutexWaitMs, 100000},
        {L"launchWait=-1", &Timing::launchWaitMs, 180000},
        {L"launchWait=12x", &Timing::launchWaitMs, 180000},
        {L"launchWait=", &Timing::launchWaitMs, 180000},
        {L"launchWait=99999999999", &Timing::launchWaitMs, 180000},
        {L"launch=5", &Timing::launchWaitMs, 180000},
        {L"", &Timing::powerDownWaitMs, 60000},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Timing::Shortened(row.text).*row.member, row.expected) << static_cast<const void*>(row.text);
}

TEST(Timing, ReadFromTheTestVariable)
{
    ::SetEnvironmentVariableW(names::kGuestctlTimingEnv, L"mutexWait=250");
    EXPECT_EQ(Timing::FromEnvironment().mutexWaitMs, 250u);
    ::SetEnvironmentVariableW(names::kGuestctlTimingEnv, nullptr);
    EXPECT_EQ(Timing::FromEnvironment().mutexWaitMs, 100000u);
}
