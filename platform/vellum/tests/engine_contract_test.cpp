// Vellum.dll's binary contract as the shells rely on it: the class by id, the
// interface by slot, and an initialise failure after which nothing happens.
#include <atlbase.h>

#include "common/class_loader.h"
#include "common/com_init.h"
#include "common/shared_names.h"
#include "platform/vellum/tests/vellum_test_util.h"

#include "testhub.h"

using vellum_test::Binaries;

namespace
{
HRESULT EngineCanUnloadNow()
{
    HMODULE module = ::GetModuleHandleW((Binaries() + names::kVellumDll).c_str());
    if (!module) return E_FAIL;
    typedef HRESULT(STDAPICALLTYPE * CanUnload)();
    auto canUnload = reinterpret_cast<CanUnload>(reinterpret_cast<void*>(::GetProcAddress(module, "DllCanUnloadNow")));
    return canUnload ? canUnload() : E_FAIL;
}
} // namespace

TEST(VellumContract, SlotsByIndexAndInterfaces)
{
    common::ScopedComInit apartment;
    CComPtr<shells::IVellumEngine> engine;
    ASSERT_EQ(vellum_test::CreateEngine(engine), S_OK);

    // Not a scripting object: only IUnknown and the engine's interface.
    CComPtr<IDispatch> dispatch;
    EXPECT_EQ(engine->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), E_NOINTERFACE);
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(common::CoCreateInstanceFromDll((Binaries() + names::kVellumDll).c_str(), names::kVellumClassId,
                                              IID_IDispatch, &other),
              E_NOINTERFACE);

    // Every slot up to 32 but 7, 10, 28 and 32 is a placeholder, called here by
    // its index in the vtable rather than through the header's names.
    void** vtable = *reinterpret_cast<void***>(engine.p);
    typedef HRESULT(STDMETHODCALLTYPE * Placeholder)(void*);
    for (int slot = 3; slot <= 32; ++slot)
    {
        if (slot == 7 || slot == 10 || slot == 28 || slot == 32) continue;
        EXPECT_EQ(reinterpret_cast<Placeholder>(vtable[slot])(engine.p), E_NOTIMPL) << "slot " << slot;
    }
    engine.Release();
    EXPECT_EQ(EngineCanUnloadNow(), S_OK);
}

// What the shells get when the library beside them is not the engine (a hub
// library here): the class loader's codes, the sentinel always cleared.
TEST(VellumContract, ALibraryThatIsNotTheEngineIsRefused)
{
    common::ScopedComInit apartment;
    const std::wstring testhub = Binaries() + L"testhub.dll";
    const struct
    {
        const char* what;
        const CLSID* clsid;
        HRESULT expected;
    } cases[] = {
        {"the engine's class id is unknown there", &names::kVellumClassId, E_FAIL},
        {"a hub class without the engine's interface", &CLSID_MainLikeHub, E_NOINTERFACE},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(common::CoCreateInstanceFromDll(testhub.c_str(), *c.clsid, names::kVellumInterfaceId, &out),
                  c.expected);
        EXPECT_EQ(out, nullptr);
    }
}

TEST(VellumContract, WithoutASuccessfulInitialiseOnlyTheReleaseDoesAnything)
{
    common::ScopedComInit apartment;
    vellum_test::ScopedEnv bogus(L"VELLUM_ENGINE", L"No.Such.ScriptEngine");
    for (bool initialise : {false, true})
    {
        SCOPED_TRACE(initialise ? "after a failed initialise" : "before initialise");
        CComPtr<shells::IVellumEngine> engine;
        ASSERT_EQ(vellum_test::CreateEngine(engine), S_OK);
        if (initialise)
        {
            const HRESULT first = engine->Initialize();
            EXPECT_TRUE(FAILED(first));
            EXPECT_EQ(engine->Initialize(), first);
        }
        EXPECT_EQ(engine->SetBaseFolder(Binaries().c_str()), E_UNEXPECTED);
        EXPECT_EQ(engine->OpenSkinPackage(vellum_test::BasicSkin().c_str(), vellum_test::kBasicLayout), E_UNEXPECTED);
        int result = 7;
        EXPECT_EQ(engine->Run(&result), E_UNEXPECTED);
        EXPECT_EQ(result, 7);
        EXPECT_EQ(vellum_test::SkinWindowOfThisThread(), nullptr);
        engine.Release();
        EXPECT_EQ(EngineCanUnloadNow(), S_OK);
    }
}

TEST(VellumContract, ASecondInitialiseOrRunDoesNothing)
{
    common::ScopedComInit apartment;
    CComPtr<shells::IVellumEngine> engine;
    ASSERT_EQ(vellum_test::CreateEngine(engine), S_OK);
    EXPECT_EQ(engine->Initialize(), S_OK);
    EXPECT_EQ(engine->Initialize(), S_OK);
    EXPECT_EQ(engine->OpenSkinPackage(vellum_test::BasicSkin().c_str(), vellum_test::kBasicLayout), S_OK);
    int result = 7;
    EXPECT_EQ(engine->Run(&result), S_OK);
    EXPECT_EQ(result, 0);
    result = 7;
    EXPECT_EQ(engine->Run(&result), E_UNEXPECTED);
    engine.Release();
    EXPECT_EQ(EngineCanUnloadNow(), S_OK);
}
