// Test settings of hubs and programs: compiled in only with the CMake option
// DESKSHELL_HUB_TEST_HOOKS (on in the x86_64 test build, off in the i686
// shipping build, which then reads no test-settings variable). Code that uses
// them stands inside `#if defined(DESKSHELL_HUB_TEST_HOOKS)`.
//
// Each module has one settings struct whose members hold the shipping values
// by default. In-process tests change the members directly; a child process (a
// hubprobe.exe or script-host copy in a fixture tree, a shell) reads them once,
// at the first use, from its own environment variable <MODULE>_TEST_SETTINGS:
// "key=value;key=value", keys compared without case, values decimal numbers
// (DWORD, int), 0/1 (bool) or text. An unknown key or a malformed item is one
// ERROR line (logger "TestSettings") and changes nothing.
//
// A module adds its settings like this (the framework's own are below):
//
//   #if defined(DESKSHELL_HUB_TEST_HOOKS)
//   struct MaindeskTestSettings
//   {
//       DWORD configWaitMs = 30000; // shipping value
//   };
//   MaindeskTestSettings& MaindeskTest()
//   {
//       static MaindeskTestSettings settings = hub::test::LoadTestSettings<MaindeskTestSettings>(
//           L"MAINDESK_TEST_SETTINGS", {{L"configWaitMs", &MaindeskTestSettings::configWaitMs}});
//       return settings;
//   }
//   #endif
#pragma once

#if !defined(DESKSHELL_HUB_TEST_HOOKS)
#error "common/hub/hub_test_settings.h belongs to builds with DESKSHELL_HUB_TEST_HOOKS only"
#endif

#include <windows.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

namespace hub::test
{

// One key of a module's settings: its name and the member it sets.
template <class S>
struct TestKey
{
    const wchar_t* name;
    std::variant<DWORD S::*, int S::*, bool S::*, std::wstring S::*> member;
};

// Value parsers: whole text only; false for anything else.
bool ParseValue(const std::wstring& text, DWORD& value) noexcept;
bool ParseValue(const std::wstring& text, int& value) noexcept;
bool ParseValue(const std::wstring& text, bool& value) noexcept;
bool ParseValue(const std::wstring& text, std::wstring& value);

// The variable's value; "" when it is unset.
std::wstring ReadVariable(const wchar_t* variable);

// Splits "key=value;..." and hands each item to `set`, which answers whether
// it knew the key and took the value; every refused item is one ERROR line
// naming the variable and the item. Empty items are skipped.
void ApplySettingsText(const wchar_t* variable, const std::wstring& text,
                       const std::function<bool(const std::wstring& key, const std::wstring& value)>& set);

// Applies `text` to `settings` through the keys. A module's keys may join
// shared ones (a vector of keys of a base struct's members, converted).
template <class S>
void ApplyTestSettings(const wchar_t* variable, const std::wstring& text, const std::vector<TestKey<S>>& keys,
                       S& settings)
{
    ApplySettingsText(variable, text, [&](const std::wstring& key, const std::wstring& value) {
        for (const TestKey<S>& k : keys)
        {
            if (::_wcsicmp(key.c_str(), k.name) != 0) continue;
            return std::visit([&](auto member) { return ParseValue(value, settings.*member); }, k.member);
        }
        return false;
    });
}

template <class S>
void ApplyTestSettings(const wchar_t* variable, const std::wstring& text, std::initializer_list<TestKey<S>> keys,
                       S& settings)
{
    ApplyTestSettings(variable, text, std::vector<TestKey<S>>(keys), settings);
}

// The defaults of S, changed by the environment variable (read now).
template <class S>
S LoadTestSettings(const wchar_t* variable, const std::vector<TestKey<S>>& keys)
{
    S settings;
    ApplyTestSettings(variable, ReadVariable(variable), keys, settings);
    return settings;
}

template <class S>
S LoadTestSettings(const wchar_t* variable, std::initializer_list<TestKey<S>> keys)
{
    return LoadTestSettings(variable, std::vector<TestKey<S>>(keys));
}

// ---------------------------------------------------------------------------
// The hub framework's own settings (variable HUB_TEST_SETTINGS), one copy in
// each module that links the framework.

struct FrameworkTestSettings
{
    // How long a worker waits for the hub's thread in RunOnHubThread and
    // SendToHub (the shipping value: kHandBackWaitMs).
    DWORD handBackWaitMs = 5000;
};

inline constexpr wchar_t kFrameworkVariable[] = L"HUB_TEST_SETTINGS";

// This module's framework settings: read from HUB_TEST_SETTINGS at the first
// use; tests may change them afterwards.
FrameworkTestSettings& Framework();
// Applies "key=value;..." to this module's framework settings (tests that
// reach a hub library through its own test command).
void ApplyFrameworkSettings(const std::wstring& text);

} // namespace hub::test
