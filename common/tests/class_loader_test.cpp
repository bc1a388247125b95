// CoCreateInstanceFromDll against two small test libraries: one that serves a
// class with only IUnknown and IPersist, one without DllGetClassObject.
#include "common/class_loader.h"
#include "common/module_path.h"

#include "common/tests/test_util.h"

#include <atlbase.h>

#include <string>

namespace
{

// {3A9D7B41-6C2E-4F8A-9B15-2D7E4C1A8F60}: the one class of loader_oneclass.dll.
const CLSID kOneClass = {0x3A9D7B41, 0x6C2E, 0x4F8A, {0x9B, 0x15, 0x2D, 0x7E, 0x4C, 0x1A, 0x8F, 0x60}};
// A class that no test library serves.
const CLSID kUnknownClass = {0x3A9D7B41, 0x6C2E, 0x4F8A, {0x9B, 0x15, 0x2D, 0x7E, 0x4C, 0x1A, 0x8F, 0x61}};

std::wstring OneClassPath()
{
    return testutil::ProgramFolder() + L"loader_oneclass.dll";
}
std::wstring NoExportPath()
{
    return testutil::ProgramFolder() + L"loader_noexport.dll";
}

LONG LiveObjects()
{
    HMODULE module = ::GetModuleHandleW(OneClassPath().c_str());
    typedef LONG(WINAPI * Count)();
    auto count = module ? reinterpret_cast<Count>(reinterpret_cast<void*>(::GetProcAddress(module, "OneClassObjects")))
                        : nullptr;
    return count ? count() : -1;
}

} // namespace

TEST(ClassLoader, FailuresAnswerTheirCodesAndLeaveNoObject)
{
    // A null out pointer loads nothing.
    ASSERT_EQ(::GetModuleHandleW(OneClassPath().c_str()), nullptr);
    EXPECT_EQ(common::CoCreateInstanceFromDll(OneClassPath().c_str(), kOneClass, IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(::GetModuleHandleW(OneClassPath().c_str()), nullptr);

    struct Case
    {
        const char* name;
        std::wstring path;
        const CLSID* clsid;
        const IID* iid;
        HRESULT expected;
    };
    const Case cases[] = {
        {"missing path", testutil::ProgramFolder() + L"no_such_library.dll", &kOneClass, &IID_IUnknown, E_FAIL},
        {"no DllGetClassObject", NoExportPath(), &kOneClass, &IID_IUnknown, E_FAIL},
        {"unknown class id (library answers S_FALSE)", OneClassPath(), &kUnknownClass, &IID_IUnknown, E_FAIL},
        {"class without the interface", OneClassPath(), &kOneClass, &IID_IDispatch, E_NOINTERFACE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(common::CoCreateInstanceFromDll(c.path.c_str(), *c.clsid, *c.iid, &out), c.expected);
        EXPECT_EQ(out, nullptr);
    }
    // A library whose step failed stays loaded.
    EXPECT_NE(::GetModuleHandleW(NoExportPath().c_str()), nullptr);
    EXPECT_EQ(LiveObjects(), 0);
}

TEST(ClassLoader, TwoCallsOnOneLibraryMakeTwoObjectsAndKeepItLoaded)
{
    CComPtr<IPersist> first, second;
    ASSERT_EQ(common::CoCreateInstanceFromDll(&first, OneClassPath().c_str(), kOneClass), S_OK);
    ASSERT_EQ(common::CoCreateInstanceFromDll(OneClassPath().c_str(), kOneClass, IID_IPersist,
                                              reinterpret_cast<void**>(&second)),
              S_OK);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.p, second.p);
    CLSID id = {};
    EXPECT_EQ(second->GetClassID(&id), S_OK);
    EXPECT_TRUE(InlineIsEqualGUID(id, kOneClass));
    EXPECT_EQ(LiveObjects(), 2);
    first.Release();
    second.Release();
    EXPECT_EQ(LiveObjects(), 0);

    // Each call added a load, and none was taken away: one FreeLibrary of ours
    // leaves the library in place.
    HMODULE module = ::GetModuleHandleW(OneClassPath().c_str());
    ASSERT_NE(module, nullptr);
    ::FreeLibrary(module);
    EXPECT_EQ(::GetModuleHandleW(OneClassPath().c_str()), module);

    // The module form answers E_POINTER for no module.
    void* out = nullptr;
    EXPECT_EQ(common::CreateInstanceFromModule(nullptr, kOneClass, IID_IUnknown, &out), E_POINTER);
}

TEST(ModulePin, APinnedLibraryOutlivesEveryFreeLibrary)
{
    HMODULE module = ::LoadLibraryW(NoExportPath().c_str());
    ASSERT_NE(module, nullptr);
    ASSERT_TRUE(common::PinModule(module));
    // Give back every load this process holds, and more: an unpinned library
    // would be gone after the last of them.
    for (int i = 0; i < 8; ++i) ::FreeLibrary(module);
    EXPECT_EQ(::GetModuleHandleW(NoExportPath().c_str()), module);
    EXPECT_TRUE(common::PinModule()); // this program's own
}
