// The command list of a hub: one X-macro list of (word, handler) pairs from
// which the framework generates the handler declarations, the command table
// (built once per object, in the list's order) and the answer of a command whose
// work is not built yet.
//
//   // myhub_core.h: the words in the order of the hub's command table.
//   #define MYHUB_COMMANDS(X)      \
//       X(L"INIT", Init)           \
//       X(L"GETCONFIG", GetConfig)
//
//   class CMyHub : public hub::CHubObject<...>
//   {
//   public:
//       HUB_COMMAND_LIST(CMyHub, MYHUB_COMMANDS)   // declares every handler and InitCommandMap
//   };
//
//   // myhub_core.cpp, or a pending_commands.cpp for the unbuilt ones:
//   HRESULT CMyHub::Init(const VARIANT& param1, const VARIANT& param2, VARIANT* result) { ... }
//   HUB_COMMAND_NOT_BUILT(CMyHub, L"GETCONFIG", GetConfig)
//
// Words are stored in upper case and matched exactly after `call` upper-cased
// the caller's word.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <string>
#include <utility>
#include <vector>

namespace hub
{

// The command table: upper-case words in insertion order, each bound to a member
// handler of the hub.
template <class T>
class CommandTable
{
public:
    typedef HRESULT (T::*Handler)(const VARIANT& param1, const VARIANT& param2, VARIANT* result);

    void Clear() noexcept { m_entries.clear(); }
    void Add(const wchar_t* word, Handler handler) { m_entries.emplace_back(word, handler); }

    // Exact, case-sensitive match of the whole word (embedded zeros included).
    Handler Find(const std::wstring& word) const noexcept
    {
        for (const auto& e : m_entries)
            if (e.first == word) return e.second;
        return nullptr;
    }

    size_t Size() const noexcept { return m_entries.size(); }
    const std::wstring& WordAt(size_t i) const { return m_entries.at(i).first; }

private:
    std::vector<std::pair<std::wstring, Handler>> m_entries;
};

} // namespace hub

#define HUB_COMMAND_DECLARE_(word, handler) \
    HRESULT handler(const VARIANT& param1, const VARIANT& param2, VARIANT* result);
#define HUB_COMMAND_ADD_(word, handler) this->m_commands.Add(word, &HubCommandOwner_::handler);

// Inside the hub's class (public): the handler of every word of `list` and the
// InitCommandMap that FinalConstruct calls, which fills the table in the list's
// order.
#define HUB_COMMAND_LIST(theClass, list)          \
public:                                           \
    typedef theClass HubCommandOwner_;            \
    list(HUB_COMMAND_DECLARE_)                    \
    void InitCommandMap()                         \
    {                                             \
        this->m_commands.Clear();                 \
        list(HUB_COMMAND_ADD_)                    \
    }

// At namespace scope: the handler of a command whose work is not built yet. It
// answers E_NOTIMPL, writes no result and logs one WARN line naming the word
// ("command <WORD> is not available in this build"), so a script never takes a
// silent success for work that did not happen.
#define HUB_COMMAND_NOT_BUILT(theClass, word, handler)                        \
    HRESULT theClass::handler(const VARIANT&, const VARIANT&, VARIANT*)       \
    {                                                                         \
        return this->CommandNotBuilt(word);                                   \
    }
