// The two Scriptbag classes: a new bag per creation, and the one shared bag
// of the process.
#pragma once

#include <atlbase.h>
#include <atlcom.h>
#include <atlctl.h>

#include "scriptbag/scriptbag_impl.h"

namespace scriptbag
{

// Bags take and drop references on any thread (hubs hand them between their
// UI and worker threads), so the counts are interlocked.
template <class T, const CLSID* pclsid>
class ATL_NO_VTABLE CScriptbagObject
    : public CComObjectRootEx<CComMultiThreadModelNoCS>,
      public CComCoClass<T, pclsid>,
      public IScriptbagImpl,
      public IObjectSafetyImpl<T, INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA |
                                      INTERFACE_USES_DISPEX>
{
public:
    BEGIN_COM_MAP(CScriptbagObject)
        COM_INTERFACE_ENTRY(IScriptbag)
        COM_INTERFACE_ENTRY(IDispatchEx)
        COM_INTERFACE_ENTRY(IDispatch)
        COM_INTERFACE_ENTRY(IObjectSafety)
    END_COM_MAP()
};

class ATL_NO_VTABLE CScriptbag : public CScriptbagObject<CScriptbag, &CLSID_Scriptbag>
{
public:
    DECLARE_REGISTRY(CScriptbag, L"Scriptbag.Scriptbag.1", L"Scriptbag.Scriptbag", L"Scriptbag",
                     THREADFLAGS_APARTMENT)
};

// Every creation in a process answers the same object.
class ATL_NO_VTABLE CDataCenter : public CScriptbagObject<CDataCenter, &CLSID_DataCenter>
{
public:
    DECLARE_REGISTRY(CDataCenter, L"Scriptbag.DataCenter.1", L"Scriptbag.DataCenter", L"Scriptbag DataCenter",
                     THREADFLAGS_APARTMENT)
    DECLARE_CLASSFACTORY_SINGLETON(CDataCenter)
};

} // namespace scriptbag
