// The test settings that every hub linking maindesk_shared shares ("the common
// keys"), test build only (common/hub/hub_test_settings.h). A hub's settings
// struct derives from CommonTestSettings, lists WithCommonKeys(its own keys)
// and, once read, hands the settings to ApplyCommonTestSettings, which puts
// them in place in this module's own copy of the common library:
//
//   stat=<host>:<port>       the statistics reporter's endpoint, short waits
//   orderPrefix=<text>       the start-up order events' name prefix
//   shellLog=<file>          a JSON line per shell launch; shellRun=1 also starts it
//   systemFolder=<folder>    where system tools start from (unset: refused)
//   is64=0|1                 whether Windows is 64-bit
//   programFiles=<folder>    the native Program Files folder
//   services=<name>:<state>[:<start answer>[:<state after a start>]],...
//   memoryBytes=<bytes>      the total physical memory
//   ndpKey=<HKLM path>       read in place of the .NET setup key
//   msiProducts=<code>,...   the product codes MsiEnumProductsW lists
//   bus=<mapping>            the bus of channels built from a peer name alone
//   updateHost= runtimeHost= bundleHost=   <host>[:<port>]
//   gameInfoHost= staticHost= apkCheckHost=   <host>[:<port>]
//   messageBoxLog=<file>     a JSON line per message box instead of the box
//   runtimeSha256=<name>=<hex>[,<hex>]|<name>=...   ("|" where the build
//                            setting has ";", which separates settings here)
//   peerlink=<path>          the Peerlink library to load, in place of the one
//                            beside the module (a test program's own module
//                            has none)
#pragma once

#if !defined(DESKSHELL_HUB_TEST_HOOKS)
#error "maindesk/shared/common_test_settings.h belongs to builds with DESKSHELL_HUB_TEST_HOOKS only"
#endif

#include <windows.h>

#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "common/hub/hub_test_settings.h"

namespace maindesk::test
{

struct CommonTestSettings
{
    std::wstring stat;
    std::wstring orderPrefix;
    std::wstring shellLog;
    bool shellRun = false;
    std::wstring systemFolder;
    int is64 = -1; // -1: the system's answer
    std::wstring programFiles;
    std::wstring services;
    std::wstring memoryBytes;
    std::wstring ndpKey;
    std::wstring msiProducts;
    std::wstring bus;
    std::wstring updateHost;
    std::wstring runtimeHost;
    std::wstring bundleHost;
    std::wstring gameInfoHost;
    std::wstring staticHost;
    std::wstring apkCheckHost;
    std::wstring runtimeSha256;
    std::wstring peerlink;
    std::wstring messageBoxLog;
};

// The common keys for the settings struct S (derived from CommonTestSettings).
template <class S>
std::vector<hub::test::TestKey<S>> CommonTestKeys()
{
    static_assert(std::is_base_of_v<CommonTestSettings, S>, "S derives from CommonTestSettings");
    using Key = hub::test::TestKey<S>;
    using C = CommonTestSettings;
    auto text = [](std::wstring C::*member) { return static_cast<std::wstring S::*>(member); };
    return {
        Key{L"stat", text(&C::stat)},
        Key{L"orderPrefix", text(&C::orderPrefix)},
        Key{L"shellLog", text(&C::shellLog)},
        Key{L"shellRun", static_cast<bool S::*>(&C::shellRun)},
        Key{L"systemFolder", text(&C::systemFolder)},
        Key{L"is64", static_cast<int S::*>(&C::is64)},
        Key{L"programFiles", text(&C::programFiles)},
        Key{L"services", text(&C::services)},
        Key{L"memoryBytes", text(&C::memoryBytes)},
        Key{L"ndpKey", text(&C::ndpKey)},
        Key{L"msiProducts", text(&C::msiProducts)},
        Key{L"bus", text(&C::bus)},
        Key{L"updateHost", text(&C::updateHost)},
        Key{L"runtimeHost", text(&C::runtimeHost)},
        Key{L"bundleHost", text(&C::bundleHost)},
        Key{L"gameInfoHost", text(&C::gameInfoHost)},
        Key{L"staticHost", text(&C::staticHost)},
        Key{L"apkCheckHost", text(&C::apkCheckHost)},
        Key{L"runtimeSha256", text(&C::runtimeSha256)},
        Key{L"peerlink", text(&C::peerlink)},
        Key{L"messageBoxLog", text(&C::messageBoxLog)},
    };
}

// The common keys followed by a hub's own.
template <class S>
std::vector<hub::test::TestKey<S>> WithCommonKeys(std::initializer_list<hub::test::TestKey<S>> own)
{
    std::vector<hub::test::TestKey<S>> keys = CommonTestKeys<S>();
    keys.insert(keys.end(), own.begin(), own.end());
    return keys;
}

// Puts what the settings name in place for this module; a value left empty
// (is64 -1) keeps the real call. A malformed value is one ERROR line naming
// `variable` and changes nothing.
void ApplyCommonTestSettings(const wchar_t* variable, const CommonTestSettings& settings);

} // namespace maindesk::test
