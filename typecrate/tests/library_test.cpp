// typecrate.dll as a library: unloading, aggregation, foreign objects (another
// implementation, or a copy of the library from another folder), and its type
// libraries.
#include <gtest/gtest.h>

#include <atlbase.h>

#include <algorithm>
#include <string>
#include <vector>

#include "typecrate/tests/aggregating_outer.h"
#include "typecrate/tests/delegating_typecrate.h"
#include "typecrate/tests/typecrate_server.h"
#include "typecrate/tests/typecrate_test_util.h"

using namespace typecrate_testing;

namespace
{

class TypecrateLibrary : public ::testing::Test
{
protected:
    Apartment m_apartment;
    TypecrateServer m_server{Built(L"typecrate.dll")};
};

TEST_F(TypecrateLibrary, CanUnloadOnlyWhenEveryObjectAndLockIsGone)
{
    ASSERT_NE(m_server.module(), nullptr);
    EXPECT_EQ(m_server.CanUnloadNow(), S_OK);
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(m_server.Factory(&factory), S_OK);
    EXPECT_EQ(m_server.CanUnloadNow(), S_FALSE);
    CComPtr<ITypecrate3> parent;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITypecrate3, reinterpret_cast<void**>(&parent)), S_OK);
    factory.Release();
    EXPECT_EQ(m_server.CanUnloadNow(), S_FALSE);

    CComVariant child;
    ASSERT_EQ(parent->get_Map(CComBSTR(L"a"), &child), S_OK);
    parent.Release();
    EXPECT_EQ(m_server.CanUnloadNow(), S_FALSE); // the child alone still counts
    child.Clear();
    EXPECT_EQ(m_server.CanUnloadNow(), S_OK);

    ASSERT_EQ(m_server.Factory(&factory), S_OK);
    factory->LockServer(TRUE);
    factory.Release();
    EXPECT_EQ(m_server.CanUnloadNow(), S_FALSE);
    ASSERT_EQ(m_server.Factory(&factory), S_OK);
    factory->LockServer(FALSE);
    factory.Release();
    EXPECT_EQ(m_server.CanUnloadNow(), S_OK);
}

TEST_F(TypecrateLibrary, AggregatesOnlyForIUnknownAndStaysItself)
{
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(m_server.Factory(&factory), S_OK);
    HRESULT hr = S_OK;
    CComPtr<IUnknown> refused = AggregatingOuter::Create(factory, IID_ITypecrate, &hr);
    EXPECT_EQ(hr, CLASS_E_NOAGGREGATION);
    EXPECT_FALSE(refused);

    CComPtr<IUnknown> outer = AggregatingOuter::Create(factory, IID_IUnknown, &hr);
    ASSERT_EQ(hr, S_OK);
    CComQIPtr<ITypecrate3> inner(outer);
    ASSERT_TRUE(inner);
    CComPtr<IUnknown> identity;
    inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    EXPECT_EQ(identity.p, outer.p); // the outer object's identity
    EXPECT_TRUE(CComQIPtr<ITeskSelfCoding>(outer));

    // The library still knows the aggregated object as its own.
    inner->CppSetMapItem("k", Typed(VT_I4, 3));
    CComPtr<ITypecrate3> plain = m_server.Create();
    EXPECT_EQ(plain->put_Value(CComVariant(outer)), S_OK);
    EXPECT_EQ(Dump(plain), "{k:3}");
    VARIANT_BOOL equal = VARIANT_FALSE;
    plain->IsEqual(CComVariant(outer), &equal);
    EXPECT_EQ(equal, VARIANT_TRUE);
    EXPECT_EQ(inner->put_Value(ObjectOf(plain)), S_OK);
    inner.Release();
    identity.Release();
    outer.Release();
    factory.Release();
    plain.Release();
    EXPECT_EQ(m_server.CanUnloadNow(), S_OK);
}

TEST_F(TypecrateLibrary, ForeignObjectsAreRefused)
{
    CComPtr<ITypecrate3> real = m_server.Create();
    real->CppSetMapItem("k", Typed(VT_I4, 1));
    CComPtr<ITypecrate> delegating = DelegatingTypecrate::Over(real);
    EXPECT_FALSE(CComQIPtr<ITypecrate2>(delegating));
    EXPECT_FALSE(CComQIPtr<ITeskSelfCoding>(delegating));

    // A copy of the library from another folder answers the same interfaces,
    // yet its objects are not this library's.
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"typecrate_copy_test";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring copyPath = folder + L"\\typecrate.dll";
    ASSERT_TRUE(::CopyFileW(Built(L"typecrate.dll").c_str(), copyPath.c_str(), FALSE));
    {
        TypecrateServer copy(copyPath);
        ASSERT_NE(copy.module(), nullptr);
        ASSERT_NE(copy.module(), m_server.module());
        CComPtr<ITypecrate3> other = copy.Create();
        ASSERT_TRUE(other);
        other->CppSetMapItem("k", Typed(VT_I4, 1));

        CComPtr<ITypecrate3> target = m_server.Create();
        target->put_Value(Typed(VT_I4, 5));
        for (IDispatch* foreign : {static_cast<IDispatch*>(delegating.p), static_cast<IDispatch*>(other.p)})
        {
            EXPECT_EQ(target->put_Value(CComVariant(foreign)), E_INVALIDARG);
            EXPECT_EQ(target->CppSetMapItem("x", CComVariant(foreign)), E_INVALIDARG);
            VARIANT_BOOL equal = VARIANT_TRUE;
            real->IsEqual(CComVariant(foreign), &equal);
            EXPECT_EQ(equal, VARIANT_FALSE);
        }
        EXPECT_EQ(Dump(target), "{x:~}");
        EXPECT_EQ(other->put_Value(ObjectOf(real)), E_INVALIDARG); // and the other way round
    }
    ::DeleteFileW(copyPath.c_str());
    ::RemoveDirectoryW(folder.c_str());
}

TEST_F(TypecrateLibrary, BothFacesDispatchThroughTheirOwnTypeInformation)
{
    CComPtr<ITypecrate3> object = m_server.Create();
    CComQIPtr<ITeskSelfCoding> coding(object);
    ASSERT_TRUE(coding);
    struct Face
    {
        IDispatch* dispatch;
        const IID* iid;
    };
    for (const Face& face : {Face{object, &IID_ITypecrate}, Face{coding, &IID_ITeskSelfCoding}})
    {
        UINT count = 0;
        EXPECT_EQ(face.dispatch->GetTypeInfoCount(&count), S_OK);
        EXPECT_EQ(count, 1u);
        CComPtr<ITypeInfo> info;
        ASSERT_EQ(face.dispatch->GetTypeInfo(0, 0, &info), S_OK);
        TYPEATTR* attr = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
        EXPECT_TRUE(InlineIsEqualGUID(attr->guid, *face.iid));
        info->ReleaseTypeAttr(attr);
    }
    // IDispatch and IUnknown are the main face.
    CComPtr<IDispatch> dispatch;
    coding->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    EXPECT_EQ(static_cast<IDispatch*>(object.p), dispatch.p);
}

TEST_F(TypecrateLibrary, CarriesAVersionAndTheServerExports)
{
    const std::wstring path = Built(L"typecrate.dll");
    DWORD handle = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> data(size);
    ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, size, data.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    for (const char* name : {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"})
        EXPECT_NE(::GetProcAddress(m_server.module(), name), nullptr) << name;
}

// ---------------------------------------------------------------- type libraries

// The interface's vtable form (TKIND_INTERFACE) of a dual interface.
CComPtr<ITypeInfo> VtableInfo(ITypeLib* lib, const IID& iid)
{
    CComPtr<ITypeInfo> info;
    CComPtr<ITypeInfo> vtable;
    if (FAILED(lib->GetTypeInfoOfGuid(iid, &info))) return vtable;
    HREFTYPE ref = 0;
    if (SUCCEEDED(info->GetRefTypeOfImplType(-1, &ref))) info->GetRefTypeInfo(ref, &vtable);
    return vtable;
}

TEST_F(TypecrateLibrary, EachBuildEmbedsATypeLibraryOfItsOwnWidth)
{
    struct Case
    {
        const wchar_t* file;
        SYSKIND syskind;
    };
    const Case cases[] = {{L"typecrate_win32.tlb", SYS_WIN32},
                          {L"typecrate_win64.tlb", SYS_WIN64},
                          {L"typecrate.dll", sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(CW2A(c.file)));
        CComPtr<ITypeLib> lib;
        ASSERT_EQ(::LoadTypeLibEx(Built(c.file).c_str(), REGKIND_NONE, &lib), S_OK);
        TLIBATTR* attr = nullptr;
        ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
        EXPECT_EQ(attr->syskind, c.syskind);
        EXPECT_TRUE(InlineIsEqualGUID(attr->guid, LIBID_typecrateLib));
        EXPECT_EQ(attr->wMajorVerNum, 1);
        EXPECT_EQ(attr->wMinorVerNum, 0);
        lib->ReleaseTLibAttr(attr);

        // 41 slots after IDispatch's 7. (Offsets are given in the loading
        // process's width, whatever the file's: read them from the DLL.)
        CComPtr<ITypeInfo> vtable = VtableInfo(lib, IID_ITypecrate);
        ASSERT_TRUE(vtable);
        TYPEATTR* typeAttr = nullptr;
        ASSERT_EQ(vtable->GetTypeAttr(&typeAttr), S_OK);
        EXPECT_EQ(typeAttr->cFuncs, 41);
        const short slots = typeAttr->cFuncs;
        vtable->ReleaseTypeAttr(typeAttr);
        FUNCDESC* last = nullptr;
        ASSERT_EQ(vtable->GetFuncDesc(slots - 1, &last), S_OK);
        EXPECT_EQ(last->oVft, static_cast<SHORT>((7 + 40) * sizeof(void*)));
        EXPECT_EQ(last->memid, 141);
        vtable->ReleaseFuncDesc(last);
    }
}

TEST_F(TypecrateLibrary, TypeLibraryHoldsThePublicSurfaceOnly)
{
    CComPtr<ITypeLib> lib;
    ASSERT_EQ(::LoadTypeLibEx(Built(L"typecrate.dll").c_str(), REGKIND_NONE, &lib), S_OK);
    CComPtr<ITypeInfo> info;
    EXPECT_EQ(lib->GetTypeInfoOfGuid(CLSID_Typecrate, &info), S_OK);
    info.Release();
    EXPECT_EQ(lib->GetTypeInfoOfGuid(IID_ITeskSelfCoding, &info), S_OK);
    info.Release();
    EXPECT_NE(lib->GetTypeInfoOfGuid(IID_ITypecrate2, &info), S_OK);
    EXPECT_NE(lib->GetTypeInfoOfGuid(IID_ITypecrate3, &info), S_OK);

    // The enumerations with their values.
    struct Constant
    {
        const wchar_t* type;
        const wchar_t* name;
        LONG value;
    };
    const Constant constants[] = {
        {L"TYPECRATE_TYPE", L"TYPECRATE_MAP", 4},          {L"TYPECRATE_SUB_TYPE", L"TYPECRATE_TEXT", 12},
        {L"TYPECRATE_FORMAT", L"TYPECRATE_FORMAT_LOG", 255}, {L"TYPECRATE_FORMAT", L"TYPECRATE_FORMAT_JSON", 3},
        {L"TYPECRATE_FLAG", L"TYPECRATE_XML_TRIM", 4096},    {L"TYPECRATE_FLAG", L"TYPECRATE_FLAG_ALL", -1},
        {L"TYPECRATE_FLAG", L"TYPECRATE_LOG_IPV4", 33554432},
    };
    for (const Constant& c : constants)
    {
        SCOPED_TRACE(std::string(CW2A(c.name)));
        CComPtr<ITypeInfo> type;
        MEMBERID id = 0;
        USHORT found = 1;
        ITypeInfo* infos[1] = {};
        ASSERT_EQ(lib->FindName(const_cast<LPOLESTR>(c.type), 0, infos, &id, &found), S_OK);
        ASSERT_EQ(found, 1);
        type.Attach(infos[0]);
        TYPEATTR* attr = nullptr;
        ASSERT_EQ(type->GetTypeAttr(&attr), S_OK);
        EXPECT_EQ(attr->typekind, TKIND_ENUM);
        const WORD count = attr->cVars;
        type->ReleaseTypeAttr(attr);
        bool seen = false;
        for (WORD i = 0; i < count; ++i)
        {
            VARDESC* var = nullptr;
            type->GetVarDesc(i, &var);
            CComBSTR name;
            UINT names = 0;
            type->GetNames(var->memid, &name, 1, &names);
            if (name == c.name)
            {
                seen = true;
                EXPECT_EQ(var->lpvarValue->lVal, c.value);
            }
            type->ReleaseVarDesc(var);
        }
        EXPECT_TRUE(seen);
    }
    // The HTTP and INI formats have no enumerator.
    for (const wchar_t* missing : {L"TYPECRATE_FORMAT_HTTP", L"TYPECRATE_FORMAT_INI"})
    {
        wchar_t name[32];
        wcscpy(name, missing);
        BOOL found = TRUE;
        EXPECT_EQ(lib->IsName(name, 0, &found), S_OK);
        EXPECT_FALSE(found);
    }
}

TEST_F(TypecrateLibrary, RawPointerMembersAreRestrictedAndHidden)
{
    CComPtr<ITypeLib> lib;
    ASSERT_EQ(::LoadTypeLibEx(Built(L"typecrate.dll").c_str(), REGKIND_NONE, &lib), S_OK);
    struct Face
    {
        const IID* iid;
        std::vector<MEMBERID> restricted;
    };
    const Face faces[] = {{&IID_ITypecrate, {110, 111, 113, 114, 115, 120, 121, 130, 140, 141}}, {&IID_ITeskSelfCoding, {2}}};
    for (const Face& face : faces)
    {
        CComPtr<ITypeInfo> vtable = VtableInfo(lib, *face.iid);
        ASSERT_TRUE(vtable);
        TYPEATTR* attr = nullptr;
        vtable->GetTypeAttr(&attr);
        const short count = attr->cFuncs;
        vtable->ReleaseTypeAttr(attr);
        for (short i = 0; i < count; ++i)
        {
            FUNCDESC* func = nullptr;
            vtable->GetFuncDesc(i, &func);
            const bool expected = std::find(face.restricted.begin(), face.restricted.end(), func->memid) !=
                                  face.restricted.end();
            SCOPED_TRACE(func->memid);
            EXPECT_EQ((func->wFuncFlags & FUNCFLAG_FRESTRICTED) != 0, expected);
            EXPECT_EQ((func->wFuncFlags & FUNCFLAG_FHIDDEN) != 0, expected);
            vtable->ReleaseFuncDesc(func);
        }
    }
}

} // namespace
