// Typed data (a Typecrate value) as a script value: the form in which the hubs
// hand structured data to the UI's scripts with their events.
#pragma once

#include <atlbase.h>

#include "common/typecrate_wrapper.h"

namespace maindesk
{

class CScriptValueBuilder
{
public:
    // Text becomes VT_BSTR, an integer VT_I4, a list or a map a new Scriptbag
    // object (VT_DISPATCH, null when none can be made) whose members are the
    // converted items: a list's items that are not empty as members 0, 1, 2, ...
    // in order, a map's entries as members named by their keys (ANSI code page).
    // Anything else, and an empty wrapper, is VT_EMPTY. From the fifth level of
    // nesting down, the Typecrate object itself is handed on, not converted.
    CComVariant ToScriptValue(const tesk::sim_class::typecrate& value);

    // The last result's object (null when it was no object).
    IDispatch* Result() const noexcept { return m_result; }

private:
    static constexpr int kMaxDepth = 5;

    CComVariant Convert(const tesk::sim_class::typecrate& value);

    CComPtr<IDispatch> m_result;
    int m_depth = 0;
};

} // namespace maindesk
