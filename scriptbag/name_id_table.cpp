#include "scriptbag/name_id_table.h"

namespace scriptbag
{

bool CNameIdTable::AddPair(const std::wstring& name, DISPID id)
{
    if (HasName(name) || HasId(id)) return false;
    auto named = m_ids.emplace(name, id).first;
    try
    {
        m_names.emplace(id, name);
    }
    catch (...)
    {
        m_ids.erase(named); // keep both maps in step
        throw;
    }
    return true;
}

DISPID CNameIdTable::IdOfName(const std::wstring& name) const noexcept
{
    DISPID id = 0;
    return FindName(name, &id) ? id : 0;
}

std::wstring CNameIdTable::NameOfId(DISPID id) const
{
    std::wstring name;
    FindId(id, &name);
    return name;
}

bool CNameIdTable::FindName(const std::wstring& name, DISPID* id) const noexcept
{
    auto it = m_ids.find(name);
    if (it == m_ids.end()) return false;
    *id = it->second;
    return true;
}

bool CNameIdTable::FindId(DISPID id, std::wstring* name) const
{
    auto it = m_names.find(id);
    if (it == m_names.end()) return false;
    *name = it->second;
    return true;
}

} // namespace scriptbag
