// AppData fixtures for the in-process tests of the game library: games are
// written as their information files, and a product tree whose hub was given
// its folder and initialised loads them.
#pragma once

#include "local_hub.h"

#include "atl/testing/script_host.h"
#include "gamedesk/library_state.h"
#include "testsupport/FixtureTree.h"

#include <atlstr.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace gamedesk_test
{

// "[AppInfo]" with the lines given ("key=value").
inline std::string Info(std::initializer_list<const char*> lines)
{
    std::string text = "[AppInfo]\r\n";
    for (const char* line : lines) text += std::string(line) + "\r\n";
    return text;
}

inline std::wstring W(const CStringW& text)
{
    return std::wstring(text.GetString(), static_cast<size_t>(text.GetLength()));
}

// A member of a script object, read through IDispatch.
inline CComVariant Member(const VARIANT& object, const wchar_t* name)
{
    CComVariant value;
    if (object.vt != VT_DISPATCH || !object.pdispVal) return value;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = DISPID_UNKNOWN;
    if (FAILED(object.pdispVal->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) return value;
    DISPPARAMS none = {};
    object.pdispVal->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
    return value;
}

inline std::vector<std::wstring> Keys(const gamedesk::ItemMap& map)
{
    std::vector<std::wstring> keys;
    for (const auto& entry : map) keys.push_back(entry.first);
    return keys;
}

// A product tree whose hub was given its folder and initialised: Typecrate
// loaded from the tree, the AppData root formed.
class Library
{
public:
    explicit Library(LocalHub& local) : m_local(local) { m_tree.Copy(atl_testing::ProgramFolder() + L"typecrate.dll"); }
    std::filesystem::path AppData() const { return std::filesystem::path(m_tree.Root()) / L"AppData"; }
    void Game(const std::wstring& folder, const std::string& info) const
    {
        WriteFile(AppData() / folder / (folder + L".ini"), info);
    }
    HRESULT Init()
    {
        const HRESULT hr = m_local.SetProDir(m_tree.Program());
        return FAILED(hr) ? hr : m_local.Call(L"INIT");
    }
    const testsupport::FixtureTree& Tree() const { return m_tree; }

private:
    LocalHub& m_local;
    testsupport::FixtureTree m_tree;
};

} // namespace gamedesk_test
