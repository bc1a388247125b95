#include "common/hub/hub_events.h"

#include <vector>

namespace hub
{

HRESULT FireNotifyToSinks(CComConnectionPointBase& point, BSTR name, const VARIANT& param1,
                          const VARIANT& param2) noexcept
{
    try
    {
        HRESULT last = S_OK;
        for (CComPtr<IUnknown>& sink : point.GetSinks())
        {
            // Sinks were taken for the event dispinterface, which is an IDispatch.
            IDispatch* disp = static_cast<IDispatch*>(static_cast<IUnknown*>(sink));
            CComVariant args[3];
            HRESULT hr = args[0].Copy(&param2);
            if (SUCCEEDED(hr)) hr = args[1].Copy(&param1);
            if (FAILED(hr)) return hr;
            args[2].vt = VT_BSTR;
            if (name)
            {
                args[2].bstrVal =
                    ::SysAllocStringByteLen(reinterpret_cast<const char*>(name), ::SysStringByteLen(name));
                if (!args[2].bstrVal) return E_OUTOFMEMORY;
            }
            DISPPARAMS params = {args, nullptr, 3, 0};
            CComVariant scratch;
            last = disp->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &scratch, nullptr,
                                nullptr);
        }
        return last;
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
    catch (...)
    {
        return E_FAIL;
    }
}

} // namespace hub
