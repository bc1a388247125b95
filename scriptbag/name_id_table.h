// A two-way table between member names and dispatch ids.
#pragma once

#include <windows.h>

#include <map>
#include <string>

namespace scriptbag
{

// Names compare ordinally, case-sensitive, by UTF-16 code unit: two names that
// differ in any code unit are two members.
class CNameIdTable
{
public:
    // Adds the pair only when neither the name nor the id is present.
    bool AddPair(const std::wstring& name, DISPID id);
    bool HasName(const std::wstring& name) const noexcept { return m_ids.count(name) != 0; }
    bool HasId(DISPID id) const noexcept { return m_names.count(id) != 0; }
    // 0 when absent.
    DISPID IdOfName(const std::wstring& name) const noexcept;
    // Empty when absent.
    std::wstring NameOfId(DISPID id) const;
    // Fills *id and answers true when the name is present.
    bool FindName(const std::wstring& name, DISPID* id) const noexcept;
    // Fills *name and answers true when the id is present.
    bool FindId(DISPID id, std::wstring* name) const;
    size_t Size() const noexcept { return m_ids.size(); }

private:
    std::map<std::wstring, DISPID> m_ids;
    std::map<DISPID, std::wstring> m_names;
};

} // namespace scriptbag
