#include "common/hub/hub_events.h"

namespace hub
{

HRESULT FireNotifyToSinks(CComConnectionPointBase& point, BSTR name, const VARIANT& param1,
                          const VARIANT& param2) noexcept
{
    VARIANT text;
    text.vt = VT_BSTR;
    text.bstrVal = name; // lent: every sink gets its own copy
    const VARIANT args[3] = {text, param1, param2};
    return point.FireDispatch(1, args, 3);
}

} // namespace hub
