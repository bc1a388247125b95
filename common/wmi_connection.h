// One short-lived connection to WMI's ROOT\CIMV2 and the three questions the
// system asks it. The library never sets the process's COM security (a hub DLL
// must not decide that for its host); it sets the proxy blanket on the services
// and on every enumerator instead. Each row is waited for at most
// kWmiRowTimeoutMs; a time-out ends the query with the rows read so far.
#pragma once

#include <windows.h>
#include <wbemidl.h>

#include <atlbase.h>
#include <atlstr.h>

#include <utility>
#include <vector>

#include "common/com_init.h"

namespace common
{

inline constexpr long kWmiRowTimeoutMs = 5000;

class CWmiConnection
{
public:
    // Enters COM on the calling thread (a thread already in another apartment
    // keeps it) and connects; IsConnected tells whether that worked.
    CWmiConnection();
    ~CWmiConnection() = default;
    CWmiConnection(const CWmiConnection&) = delete;
    CWmiConnection& operator=(const CWmiConnection&) = delete;

    bool IsConnected() const noexcept { return m_services != nullptr; }

    // Runs a WQL query and reads the named properties of each row (one
    // VARIANT per name, VT_EMPTY when a row lacks it). False when the query
    // could not run; a row time-out keeps the rows read so far.
    bool Rows(const wchar_t* query, const std::vector<const wchar_t*>& properties,
              std::vector<std::vector<ATL::CComVariant>>& rows) const;

private:
    ScopedComInit m_com; // declared first: released last
    ATL::CComPtr<IWbemLocator> m_locator;
    ATL::CComPtr<IWbemServices> m_services;
};

// The three queries; empty when the connection is not connected or the query
// fails. Named apart from user32's QueryDisplayConfig by the namespace.
ATL::CStringW QueryDisplayConfig(const CWmiConnection& connection);
ATL::CStringW QueryBaseBoardValue(const CWmiConnection& connection, const ATL::CStringW& property);
ATL::CStringW QueryBiosValue(const CWmiConnection& connection, const ATL::CStringW& property);

// How rows become a result, apart from WMI so tests can feed rows.
// Display rows (caption, driver version): "%s[%s]" of the last row; a value that
// is not text counts as empty.
ATL::CStringW FoldDisplayRows(const std::vector<std::pair<ATL::CComVariant, ATL::CComVariant>>& rows);
// Value rows: the last row wins; VT_I4 as "%d", VT_BSTR as it is, other types
// leave the result as it was; VT_EMPTY or VT_NULL ends with an empty result.
// With `baseBoard`, a result containing "To be filled" becomes "O.E.M".
ATL::CStringW FoldValueRows(const std::vector<ATL::CComVariant>& rows, bool baseBoard);

} // namespace common
