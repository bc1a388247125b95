// CTypecrate: one counted reference to a value node, offered to scripts
// through the dual ITypecrate (its main face) and ITeskSelfCoding (a second
// face), and to hubs through the early-bound members of ITypecrate2 and
// ITypecrate3. Objects for child nodes share the child with its parent, so a
// change made through them is a change of the parent's tree.
#pragma once

#include <atlbase.h>
#include <atlcom.h>

#include "typecrate.h"
#include "typecrate/core/typecrate.h"
#include "typecrate/typecrate_identity.h"

namespace typecrate_com
{

// References may be taken and dropped on any thread (hubs hand objects built
// on workers to their UI thread), so the counts are interlocked; the node
// itself has no lock and is used by one thread at a time.
class ATL_NO_VTABLE CTypecrate
    : public CComObjectRootEx<CComMultiThreadModelNoCS>,
      public CComCoClass<CTypecrate, &CLSID_Typecrate>,
      public IDispatchImpl<ITypecrate3, &IID_ITypecrate, &LIBID_typecrateLib>,
      public IDispatchImpl<ITeskSelfCoding, &IID_ITeskSelfCoding, &LIBID_typecrateLib>,
      public ITypecrateIdentity
{
public:
    DECLARE_REGISTRY(CTypecrate, L"Typecrate.Typecrate.1", L"Typecrate.Typecrate", L"Typecrate",
                     THREADFLAGS_APARTMENT)

    BEGIN_COM_MAP(CTypecrate)
        COM_INTERFACE_ENTRY(ITypecrate3)
        COM_INTERFACE_ENTRY(ITypecrate2)
        COM_INTERFACE_ENTRY(ITypecrate)
        COM_INTERFACE_ENTRY2(IDispatch, ITypecrate3)
        COM_INTERFACE_ENTRY(ITeskSelfCoding)
        COM_INTERFACE_ENTRY_IID(IID_ITypecrateIdentity, ITypecrateIdentity)
    END_COM_MAP()

    tesk::encoding::typecrate& Node() noexcept { return *m_node; }

    // A new object over holder's node (a shared child), handed out as
    // VT_DISPATCH with the caller's one reference.
    static HRESULT Wrap(tesk::encoding::heap_obj holder, VARIANT* out);

    // The node of a Typecrate object of this module, else null.
    static const tesk::encoding::typecrate* OwnNode(IUnknown* object);

    // ITypecrate
    STDMETHOD(get_Value)(VARIANT* pVal) override;
    STDMETHOD(put_Value)(VARIANT newVal) override;
    STDMETHOD(putref_Value)(VARIANT newVal) override;
    STDMETHOD(get_Type)(ULONG* pVal) override;
    STDMETHOD(put_Type)(ULONG newVal) override;
    STDMETHOD(get_Size)(ULONG* pVal) override;
    STDMETHOD(IsEqual)(VARIANT newVal, VARIANT_BOOL* pbEqual) override;
    STDMETHOD(Clear)() override;
    STDMETHOD(get_Map)(BSTR bstrKey, VARIANT* pVal) override;
    STDMETHOD(put_Map)(BSTR bstrKey, VARIANT newVal) override;
    STDMETHOD(putref_Map)(BSTR bstrKey, VARIANT newVal) override;
    STDMETHOD(MapInsert)(ULONG ulIndex, BSTR bstrKey, VARIANT newVal) override;
    STDMETHOD(MapErase)(BSTR bstrKey) override;
    STDMETHOD(MapGetKey)(ULONG ulIndex, BSTR* pbstrKey) override;
    STDMETHOD(MapGetItem)(ULONG ulIndex, BSTR* pbstrKey, VARIANT* pItem) override;
    STDMETHOD(MapIsKeyExist)(BSTR bstrKey, VARIANT_BOOL* pbExist) override;
    STDMETHOD(get_List)(ULONG ulIndex, VARIANT* pVal) override;
    STDMETHOD(put_List)(ULONG ulIndex, VARIANT newVal) override;
    STDMETHOD(putref_List)(ULONG ulIndex, VARIANT newVal) override;
    STDMETHOD(get_ListItemType)(VARIANT* pVal) override;
    STDMETHOD(put_ListItemType)(VARIANT newVal) override;
    STDMETHOD(putref_ListItemType)(VARIANT newVal) override;
    STDMETHOD(ListInsert)(ULONG ulIndex, VARIANT newVal) override;
    STDMETHOD(ListErase)(ULONG ulIndex) override;
    STDMETHOD(get_Format)(ULONG* pVal) override;
    STDMETHOD(put_Format)(ULONG newVal) override;
    STDMETHOD(get_Flag)(ULONG ulFlag, VARIANT_BOOL* pVal) override;
    STDMETHOD(put_Flag)(ULONG ulFlag, VARIANT_BOOL newVal) override;
    STDMETHOD(CppGetInt)(ULONGLONG* pVal) override;
    STDMETHOD(CppSetInt)(ULONGLONG newVal) override;
    STDMETHOD(CppGetBuffer)(BYTE** ppBuf, ULONG* pulSize) override;
    STDMETHOD(CppSetBuffer)(const BYTE* pBuf, ULONG ulSize) override;
    STDMETHOD(CppGetText)(BSTR* pbstrText) override;
    STDMETHOD(CppSetText)(LPCWSTR pszText) override;
    STDMETHOD(CppIsEqualBuffer)(const BYTE* pBuf, ULONG ulSize) override;
    STDMETHOD(CppIsEqualText)(LPCWSTR pszText) override;
    STDMETHOD(CppGetMapItem)(LPCSTR pszKey, VARIANT* pItem) override;
    STDMETHOD(CppSetMapItem)(LPCSTR pszKey, VARIANT newVal) override;
    STDMETHOD(CppIsMapKeyExist)(LPCSTR pszKey) override;
    STDMETHOD(CppEncode)(BYTE* pBuf, ULONG* pulSize) override;
    STDMETHOD(CppDecode)(const BYTE* pBuf, ULONG* pulSize) override;

    // ITypecrate2
    STDMETHOD(CppSetTextA)(LPCSTR pszText) override;

    // ITypecrate3
    STDMETHOD(CppGetSubType)(ULONG* pulSubType) override;
    STDMETHOD(CppSetSubType)(ULONG ulSubType) override;
    STDMETHOD(CppReservedA)(ULONG ulReserved) override;
    STDMETHOD(CppReservedB)(ULONG ulReserved1, ULONG ulReserved2) override;

    // ITeskSelfCoding
    STDMETHOD(Encode)(SAFEARRAY** ppData) override;
    STDMETHOD(Decode)(const BYTE* pBufPtr, ULONG ulBufSize, ULONG* pulUsedBytes) override;
    STDMETHOD(Decode2)(SAFEARRAY* data, ULONG* pulUsedBytes) override;

    // ITypecrateIdentity
    HMODULE STDMETHODCALLTYPE OwnerModule() override;

private:
    HRESULT PutValue(const VARIANT& value);
    HRESULT PutMap(BSTR key, const VARIANT& value);
    HRESULT PutList(ULONG index, const VARIANT& value);
    HRESULT PutListItemType(const VARIANT& value);
    HRESULT DecodeBytes(const BYTE* data, ULONG size, ULONG* used);

    tesk::encoding::heap_obj m_node; // a fresh NONE node until a child takes its place
};

} // namespace typecrate_com
