#include "typecrate/typecrate_object.h"

#include <cstring>
#include <string>

#include "typecrate/com_guard.h"
#include "typecrate/com_text.h"
#include "typecrate/variant_node.h"

namespace typecrate_com
{
namespace enc = tesk::encoding;

namespace
{

// A missing out or size pointer: E_POINTER with last error 20100001.
HRESULT NullPointer() noexcept
{
    ::SetLastError(enc::TYPECRATE_ERR_INVALID);
    return E_POINTER;
}

// A missing input buffer or key: E_INVALIDARG with last error 20100001.
HRESULT InvalidArgument() noexcept
{
    ::SetLastError(enc::TYPECRATE_ERR_INVALID);
    return E_INVALIDARG;
}

// A codec's result as the thread's last error; E_FAIL unless it is 0.
HRESULT CodecResult(uint32_t code) noexcept
{
    ::SetLastError(code);
    return code == enc::TYPECRATE_OK ? S_OK : E_FAIL;
}

VARIANT_BOOL Bool(bool value) noexcept
{
    return value ? VARIANT_TRUE : VARIANT_FALSE;
}

bool IsScalar(const enc::typecrate& node) noexcept
{
    return node.type() == enc::TYPECRATE_STR || node.type() == enc::TYPECRATE_INT;
}

} // namespace

HRESULT CTypecrate::Wrap(enc::heap_obj holder, VARIANT* out)
{
    if (!holder) return E_UNEXPECTED;
    CComObject<CTypecrate>* object = nullptr;
    HRESULT hr = CComObject<CTypecrate>::CreateInstance(&object);
    if (FAILED(hr)) return hr;
    object->m_node = std::move(holder);
    ITypecrate3* face = object;
    face->AddRef();
    out->vt = VT_DISPATCH;
    out->pdispVal = face;
    return S_OK;
}

const enc::typecrate* CTypecrate::OwnNode(IUnknown* object)
{
    if (!object) return nullptr;
    CComPtr<ITypecrate> typecrate;
    if (FAILED(object->QueryInterface(IID_ITypecrate, reinterpret_cast<void**>(&typecrate))) || !typecrate)
        return nullptr;
    CComPtr<ITypecrateIdentity> identity;
    if (FAILED(typecrate->QueryInterface(IID_ITypecrateIdentity, reinterpret_cast<void**>(&identity))) || !identity)
        return nullptr;
    if (identity->OwnerModule() != AtlGetThisModule()) return nullptr;
    return &static_cast<CTypecrate*>(identity.p)->Node();
}

HMODULE STDMETHODCALLTYPE CTypecrate::OwnerModule()
{
    return AtlGetThisModule();
}

// ---------------------------------------------------------------- value, type, size

STDMETHODIMP CTypecrate::get_Value(VARIANT* pVal)
{
    return Guarded([&]() -> HRESULT {
        if (!pVal) return NullPointer();
        ::VariantInit(pVal);
        if (IsScalar(Node())) return ScalarToVariant(Node(), pVal);
        // NONE, LIST and MAP answer the object itself.
        ITypecrate3* self = this;
        self->AddRef();
        pVal->vt = VT_DISPATCH;
        pVal->pdispVal = self;
        return S_OK;
    });
}

HRESULT CTypecrate::PutValue(const VARIANT& value)
{
    return Guarded([&] { return AssignVariant(Node(), value, &OwnNode); });
}

STDMETHODIMP CTypecrate::put_Value(VARIANT newVal)
{
    return PutValue(newVal);
}

STDMETHODIMP CTypecrate::putref_Value(VARIANT newVal)
{
    return PutValue(newVal);
}

STDMETHODIMP CTypecrate::get_Type(ULONG* pVal)
{
    if (!pVal) return NullPointer();
    *pVal = Node().type();
    return S_OK;
}

STDMETHODIMP CTypecrate::put_Type(ULONG newVal)
{
    return Guarded([&] { return Node().set_type(newVal) ? S_OK : E_INVALIDARG; });
}

STDMETHODIMP CTypecrate::get_Size(ULONG* pVal)
{
    if (!pVal) return NullPointer();
    *pVal = Node().size();
    return S_OK;
}

STDMETHODIMP CTypecrate::IsEqual(VARIANT newVal, VARIANT_BOOL* pbEqual)
{
    return Guarded([&]() -> HRESULT {
        if (!pbEqual) return NullPointer();
        *pbEqual = Bool(EqualsVariant(Node(), newVal, &OwnNode));
        return S_OK;
    });
}

STDMETHODIMP CTypecrate::Clear()
{
    Node().clear_value();
    return S_OK;
}

// ---------------------------------------------------------------- maps

STDMETHODIMP CTypecrate::get_Map(BSTR bstrKey, VARIANT* pVal)
{
    return Guarded([&]() -> HRESULT {
        if (!pVal) return NullPointer();
        ::VariantInit(pVal);
        std::string key;
        HRESULT hr = KeyFromBstr(bstrKey, key);
        if (FAILED(hr)) return hr;
        return Wrap(enc::heap_obj::share(Node().map_item(key)), pVal);
    });
}

HRESULT CTypecrate::PutMap(BSTR key, const VARIANT& value)
{
    return Guarded([&]() -> HRESULT {
        std::string bytes;
        HRESULT hr = KeyFromBstr(key, bytes);
        if (FAILED(hr)) return hr;
        // A rejected value leaves the new NONE child in place.
        return AssignVariant(Node().map_item(bytes), value, &OwnNode);
    });
}

STDMETHODIMP CTypecrate::put_Map(BSTR bstrKey, VARIANT newVal)
{
    return PutMap(bstrKey, newVal);
}

STDMETHODIMP CTypecrate::putref_Map(BSTR bstrKey, VARIANT newVal)
{
    return PutMap(bstrKey, newVal);
}

STDMETHODIMP CTypecrate::MapInsert(ULONG ulIndex, BSTR bstrKey, VARIANT newVal)
{
    return Guarded([&]() -> HRESULT {
        std::string key;
        HRESULT hr = KeyFromBstr(bstrKey, key);
        if (FAILED(hr)) return hr;
        enc::typecrate* child = Node().as_map().insert_at(ulIndex, key);
        if (!child) return E_INVALIDARG; // past the end, or the key exists
        return AssignVariant(*child, newVal, &OwnNode);
    });
}

STDMETHODIMP CTypecrate::MapErase(BSTR bstrKey)
{
    return Guarded([&]() -> HRESULT {
        std::string key;
        HRESULT hr = KeyFromBstr(bstrKey, key);
        if (FAILED(hr)) return hr;
        return Node().as_map().erase(key) ? S_OK : E_INVALIDARG;
    });
}

STDMETHODIMP CTypecrate::MapGetKey(ULONG ulIndex, BSTR* pbstrKey)
{
    return Guarded([&]() -> HRESULT {
        if (!pbstrKey) return NullPointer();
        *pbstrKey = nullptr;
        const std::string* key = Node().as_map().key_at(ulIndex);
        if (!key) return E_INVALIDARG;
        return KeyToBstr(*key, pbstrKey);
    });
}

STDMETHODIMP CTypecrate::MapGetItem(ULONG ulIndex, BSTR* pbstrKey, VARIANT* pItem)
{
    return Guarded([&]() -> HRESULT {
        if (!pbstrKey || !pItem) return NullPointer();
        *pbstrKey = nullptr;
        ::VariantInit(pItem);
        enc::typed_map& map = Node().as_map();
        const std::string* key = map.key_at(ulIndex);
        if (!key) return E_INVALIDARG;
        CComBSTR text;
        HRESULT hr = KeyToBstr(*key, &text);
        if (FAILED(hr)) return hr;
        enc::heap_obj* child = map.find_holder(*key);
        if (!child) return E_UNEXPECTED;
        hr = Wrap(child->share(), pItem);
        if (FAILED(hr)) return hr; // the key's BSTR goes with `text`
        *pbstrKey = text.Detach();
        return S_OK;
    });
}

STDMETHODIMP CTypecrate::MapIsKeyExist(BSTR bstrKey, VARIANT_BOOL* pbExist)
{
    return Guarded([&]() -> HRESULT {
        if (!pbExist) return NullPointer();
        std::string key;
        HRESULT hr = KeyFromBstr(bstrKey, key);
        if (FAILED(hr)) return hr;
        *pbExist = Bool(Node().map_has_key(key));
        return S_OK;
    });
}

// ---------------------------------------------------------------- lists

STDMETHODIMP CTypecrate::get_List(ULONG ulIndex, VARIANT* pVal)
{
    return Guarded([&]() -> HRESULT {
        if (!pVal) return NullPointer();
        ::VariantInit(pVal);
        // From the index limit on, the item is a fresh node of its own.
        return Wrap(Node().list_item(ulIndex), pVal);
    });
}

HRESULT CTypecrate::PutList(ULONG index, const VARIANT& value)
{
    return Guarded([&]() -> HRESULT {
        enc::heap_obj item = Node().list_item(index);
        return AssignVariant(*item, value, &OwnNode);
    });
}

STDMETHODIMP CTypecrate::put_List(ULONG ulIndex, VARIANT newVal)
{
    return PutList(ulIndex, newVal);
}

STDMETHODIMP CTypecrate::putref_List(ULONG ulIndex, VARIANT newVal)
{
    return PutList(ulIndex, newVal);
}

STDMETHODIMP CTypecrate::get_ListItemType(VARIANT* pVal)
{
    return Guarded([&]() -> HRESULT {
        if (!pVal) return NullPointer();
        ::VariantInit(pVal);
        return Wrap(Node().as_list().template_holder().share(), pVal);
    });
}

HRESULT CTypecrate::PutListItemType(const VARIANT& value)
{
    return Guarded([&] { return AssignVariant(Node().as_list().item_template(), value, &OwnNode); });
}

STDMETHODIMP CTypecrate::put_ListItemType(VARIANT newVal)
{
    return PutListItemType(newVal);
}

STDMETHODIMP CTypecrate::putref_ListItemType(VARIANT newVal)
{
    return PutListItemType(newVal);
}

STDMETHODIMP CTypecrate::ListInsert(ULONG ulIndex, VARIANT newVal)
{
    return Guarded([&]() -> HRESULT {
        enc::typecrate* item = Node().as_list().insert(ulIndex);
        if (!item) return E_INVALIDARG;
        return AssignVariant(*item, newVal, &OwnNode);
    });
}

STDMETHODIMP CTypecrate::ListErase(ULONG ulIndex)
{
    return Guarded([&] { return Node().as_list().erase(ulIndex) ? S_OK : E_INVALIDARG; });
}

// ---------------------------------------------------------------- format and flags

STDMETHODIMP CTypecrate::get_Format(ULONG* pVal)
{
    if (!pVal) return NullPointer();
    *pVal = Node().format();
    return S_OK;
}

STDMETHODIMP CTypecrate::put_Format(ULONG newVal)
{
    return Node().set_format(newVal & 0xFFu) ? S_OK : E_INVALIDARG;
}

STDMETHODIMP CTypecrate::get_Flag(ULONG ulFlag, VARIANT_BOOL* pVal)
{
    if (!pVal) return NullPointer();
    *pVal = Bool(Node().has_flag(ulFlag));
    return S_OK;
}

STDMETHODIMP CTypecrate::put_Flag(ULONG ulFlag, VARIANT_BOOL newVal)
{
    Node().set_flag(ulFlag, newVal == VARIANT_TRUE);
    return S_OK;
}

// ---------------------------------------------------------------- early-bound members

STDMETHODIMP CTypecrate::CppGetInt(ULONGLONG* pVal)
{
    if (!pVal) return NullPointer();
    *pVal = static_cast<ULONGLONG>(Node().get_int64());
    return IsScalar(Node()) ? S_OK : E_UNEXPECTED;
}

STDMETHODIMP CTypecrate::CppSetInt(ULONGLONG newVal)
{
    return Guarded([&] {
        Node().set_int(static_cast<int64_t>(newVal), enc::TYPECRATE_UI64);
        return S_OK;
    });
}

STDMETHODIMP CTypecrate::CppGetBuffer(BYTE** ppBuf, ULONG* pulSize)
{
    if (!ppBuf || !pulSize) return NullPointer();
    *ppBuf = nullptr;
    *pulSize = 0;
    if (Node().type() != enc::TYPECRATE_STR) return E_UNEXPECTED;
    // The node's own bytes: valid until the node changes.
    *ppBuf = reinterpret_cast<BYTE*>(Node().as_string().data());
    *pulSize = Node().size();
    return S_OK;
}

STDMETHODIMP CTypecrate::CppSetBuffer(const BYTE* pBuf, ULONG ulSize)
{
    if (!pBuf && ulSize != 0) return InvalidArgument();
    return Guarded([&] {
        Node().set_buffer(pBuf, ulSize);
        return S_OK;
    });
}

STDMETHODIMP CTypecrate::CppGetText(BSTR* pbstrText)
{
    return Guarded([&]() -> HRESULT {
        if (!pbstrText) return NullPointer();
        *pbstrText = nullptr;
        if (Node().type() != enc::TYPECRATE_STR) return E_UNEXPECTED;
        return Utf8ToBstr(Node().str(), pbstrText);
    });
}

STDMETHODIMP CTypecrate::CppSetText(LPCWSTR pszText)
{
    return Guarded([&] {
        Node().set_text(reinterpret_cast<const char16_t*>(pszText)); // null: empty text
        return S_OK;
    });
}

STDMETHODIMP CTypecrate::CppIsEqualBuffer(const BYTE* pBuf, ULONG ulSize)
{
    if (!pBuf && ulSize != 0) return InvalidArgument();
    const std::string_view bytes = Node().str();
    const bool equal = Node().type() == enc::TYPECRATE_STR && bytes.size() == ulSize &&
                       (ulSize == 0 || memcmp(bytes.data(), pBuf, ulSize) == 0);
    return equal ? S_OK : S_FALSE;
}

STDMETHODIMP CTypecrate::CppIsEqualText(LPCWSTR pszText)
{
    return Guarded([&] {
        return Node().type() == enc::TYPECRATE_STR && Node().str() == WideToUtf8(pszText) ? S_OK : S_FALSE;
    });
}

STDMETHODIMP CTypecrate::CppGetMapItem(LPCSTR pszKey, VARIANT* pItem)
{
    return Guarded([&]() -> HRESULT {
        if (!pItem) return NullPointer();
        ::VariantInit(pItem);
        if (!pszKey) return InvalidArgument();
        return Wrap(enc::heap_obj::share(Node().map_item(pszKey)), pItem);
    });
}

STDMETHODIMP CTypecrate::CppSetMapItem(LPCSTR pszKey, VARIANT newVal)
{
    if (!pszKey) return InvalidArgument();
    return Guarded([&] { return AssignVariant(Node().map_item(pszKey), newVal, &OwnNode); });
}

STDMETHODIMP CTypecrate::CppIsMapKeyExist(LPCSTR pszKey)
{
    if (!pszKey) return InvalidArgument();
    return Guarded([&] { return Node().map_has_key(pszKey) ? S_OK : S_FALSE; });
}

STDMETHODIMP CTypecrate::CppEncode(BYTE* pBuf, ULONG* pulSize)
{
    if (!pulSize) return NullPointer();
    // A null buffer with size 0 measures: 20100006 and the size needed.
    if (!pBuf && *pulSize != 0) return InvalidArgument();
    uint32_t size = *pulSize;
    const uint32_t code = Node().encode_to_buffer(pBuf, size);
    *pulSize = size;
    return CodecResult(code);
}

STDMETHODIMP CTypecrate::CppDecode(const BYTE* pBuf, ULONG* pulSize)
{
    if (!pulSize) return NullPointer();
    if (!pBuf && *pulSize != 0) return InvalidArgument();
    uint32_t size = *pulSize;
    const uint32_t code = Node().decode_from_buffer(pBuf, size);
    *pulSize = size;
    return CodecResult(code);
}

STDMETHODIMP CTypecrate::CppSetTextA(LPCSTR pszText)
{
    return Guarded([&] {
        Node().set_text(pszText); // the bytes as they are; null: empty text
        return S_OK;
    });
}

STDMETHODIMP CTypecrate::CppGetSubType(ULONG* pulSubType)
{
    if (!pulSubType) return NullPointer();
    *pulSubType = Node().sub_type();
    return S_OK;
}

STDMETHODIMP CTypecrate::CppSetSubType(ULONG ulSubType)
{
    return Node().set_sub_type(ulSubType) ? S_OK : E_INVALIDARG;
}

STDMETHODIMP CTypecrate::CppReservedA(ULONG)
{
    ::SetLastError(enc::TYPECRATE_ERR_NOT_IMPLEMENTED);
    return E_FAIL;
}

STDMETHODIMP CTypecrate::CppReservedB(ULONG, ULONG)
{
    ::SetLastError(enc::TYPECRATE_ERR_NOT_IMPLEMENTED);
    return E_FAIL;
}

// ---------------------------------------------------------------- ITeskSelfCoding

STDMETHODIMP CTypecrate::Encode(SAFEARRAY** ppData)
{
    if (!ppData) return InvalidArgument();
    *ppData = nullptr;
    return Guarded([&]() -> HRESULT {
        std::string bytes;
        const uint32_t code = Node().encode_to_string(bytes);
        if (code != enc::TYPECRATE_OK)
        {
            ::SetLastError(code);
            return code == enc::TYPECRATE_ERR_NO_MEMORY ? E_OUTOFMEMORY : E_FAIL;
        }
        const HRESULT hr = BytesToSafeArray(bytes, ppData);
        if (FAILED(hr)) ::SetLastError(enc::TYPECRATE_ERR_NO_MEMORY);
        return hr;
    });
}

HRESULT CTypecrate::DecodeBytes(const BYTE* data, ULONG size, ULONG* used)
{
    // The count starts as the whole buffer; the reader sets what it consumed.
    uint32_t consumed = size;
    *used = size;
    const uint32_t code = Node().decode_from_buffer(data, consumed);
    *used = consumed;
    if (code == enc::TYPECRATE_OK) return S_OK; // the last error stays as it was
    ::SetLastError(code);
    return E_FAIL;
}

STDMETHODIMP CTypecrate::Decode(const BYTE* pBufPtr, ULONG ulBufSize, ULONG* pulUsedBytes)
{
    if (!pBufPtr || ulBufSize == 0 || !pulUsedBytes) return InvalidArgument();
    return DecodeBytes(pBufPtr, ulBufSize, pulUsedBytes);
}

STDMETHODIMP CTypecrate::Decode2(SAFEARRAY* data, ULONG* pulUsedBytes)
{
    if (!data || !pulUsedBytes) return InvalidArgument();
    ByteArrayAccess access(data);
    if (!access.ok() || access.bytes().empty()) return InvalidArgument();
    return DecodeBytes(reinterpret_cast<const BYTE*>(access.bytes().data()),
                       static_cast<ULONG>(access.bytes().size()), pulUsedBytes);
}

} // namespace typecrate_com
