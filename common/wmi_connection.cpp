#include "common/wmi_connection.h"

#include "common/logging.h"

namespace common
{
namespace
{

log4cplus::Logger& Log()
{
    static log4cplus::Logger logger = GetClassLogger(L"CWmiConnection");
    return logger;
}

HRESULT SetBlanket(IUnknown* proxy) noexcept
{
    return ::CoSetProxyBlanket(proxy, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                               RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
}

// Reads one property of every row into a one-column table.
std::vector<ATL::CComVariant> Column(const CWmiConnection& connection, const wchar_t* query,
                                     const wchar_t* property, bool& ok)
{
    std::vector<std::vector<ATL::CComVariant>> rows;
    ok = connection.Rows(query, {property}, rows);
    std::vector<ATL::CComVariant> column;
    for (auto& row : rows) column.push_back(std::move(row[0]));
    return column;
}

ATL::CStringW Text(const VARIANT& value)
{
    return value.vt == VT_BSTR && value.bstrVal ? ATL::CStringW(value.bstrVal, ::SysStringLen(value.bstrVal))
                                                : ATL::CStringW();
}

} // namespace

CWmiConnection::CWmiConnection()
{
    HRESULT hr = ::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                    reinterpret_cast<void**>(&m_locator));
    if (FAILED(hr))
    {
        LOG4CPLUS_DEBUG(Log(), L"no WMI locator, hr=0x" << std::hex << static_cast<unsigned long>(hr));
        return;
    }
    ATL::CComPtr<IWbemServices> services;
    hr = m_locator->ConnectServer(ATL::CComBSTR(L"ROOT\\CIMV2"), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                  &services);
    if (SUCCEEDED(hr)) hr = SetBlanket(services);
    if (FAILED(hr))
    {
        LOG4CPLUS_DEBUG(Log(), L"WMI connection failed, hr=0x" << std::hex << static_cast<unsigned long>(hr));
        m_locator.Release();
        return;
    }
    m_services = services;
}

bool CWmiConnection::Rows(const wchar_t* query, const std::vector<const wchar_t*>& properties,
                          std::vector<std::vector<ATL::CComVariant>>& rows) const
{
    rows.clear();
    if (!m_services) return false;
    ATL::CComPtr<IEnumWbemClassObject> enumerator;
    HRESULT hr = m_services->ExecQuery(ATL::CComBSTR(L"WQL"), ATL::CComBSTR(query),
                                       WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, &enumerator);
    if (FAILED(hr) || !enumerator) return false;
    SetBlanket(enumerator);
    for (;;)
    {
        ATL::CComPtr<IWbemClassObject> object;
        ULONG returned = 0;
        hr = enumerator->Next(kWmiRowTimeoutMs, 1, &object, &returned);
        if (hr == WBEM_S_TIMEDOUT)
        {
            LOG4CPLUS_WARN(Log(), L"WMI gave no row within " << kWmiRowTimeoutMs << L" ms; query ended after "
                                                             << rows.size() << L" rows: " << query);
            break;
        }
        if (FAILED(hr) || returned == 0 || !object) break;
        std::vector<ATL::CComVariant> row(properties.size());
        for (size_t i = 0; i < properties.size(); ++i)
        {
            if (FAILED(object->Get(properties[i], 0, &row[i], nullptr, nullptr))) row[i].Clear();
        }
        rows.push_back(std::move(row));
    }
    return true;
}

ATL::CStringW FoldDisplayRows(const std::vector<std::pair<ATL::CComVariant, ATL::CComVariant>>& rows)
{
    ATL::CStringW result;
    for (const auto& row : rows) result.Format(L"%s[%s]", Text(row.first).GetString(), Text(row.second).GetString());
    return result;
}

ATL::CStringW FoldValueRows(const std::vector<ATL::CComVariant>& rows, bool baseBoard)
{
    ATL::CStringW result;
    for (const auto& value : rows)
    {
        if (value.vt == VT_EMPTY || value.vt == VT_NULL) return ATL::CStringW();
        if (value.vt == VT_I4)
            result.Format(L"%d", static_cast<int>(value.lVal));
        else if (value.vt == VT_BSTR)
            result = Text(value);
    }
    if (baseBoard && result.Find(L"To be filled") >= 0) result = L"O.E.M";
    return result;
}

ATL::CStringW QueryDisplayConfig(const CWmiConnection& connection)
{
    std::vector<std::vector<ATL::CComVariant>> rows;
    if (!connection.Rows(L"SELECT * FROM Win32_DisplayConfiguration", {L"Caption", L"DriverVersion"}, rows))
        return ATL::CStringW();
    std::vector<std::pair<ATL::CComVariant, ATL::CComVariant>> pairs;
    for (auto& row : rows) pairs.emplace_back(std::move(row[0]), std::move(row[1]));
    return FoldDisplayRows(pairs);
}

ATL::CStringW QueryBaseBoardValue(const CWmiConnection& connection, const ATL::CStringW& property)
{
    bool ok = false;
    std::vector<ATL::CComVariant> column = Column(connection, L"SELECT * FROM Win32_BaseBoard", property, ok);
    return ok ? FoldValueRows(column, true) : ATL::CStringW();
}

ATL::CStringW QueryBiosValue(const CWmiConnection& connection, const ATL::CStringW& property)
{
    bool ok = false;
    std::vector<ATL::CComVariant> column = Column(connection, L"SELECT * FROM Win32_BIOS", property, ok);
    return ok ? FoldValueRows(column, false) : ATL::CStringW();
}

} // namespace common
