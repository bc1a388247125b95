// The exception barrier every Typecrate member runs in, on its own.
#include <gtest/gtest.h>

#include <stdexcept>

#include "typecrate/com_guard.h"

using typecrate_com::Guarded;

TEST(TypecrateGuard, ExceptionsBecomeResultsAndLastErrors)
{
    struct Case
    {
        const char* what;
        HRESULT (*call)();
        HRESULT hr;
        DWORD lastError;
    };
    const Case cases[] = {
        {"bad_alloc", [] { return Guarded([]() -> HRESULT { throw std::bad_alloc(); }); }, E_OUTOFMEMORY, 20100009},
        {"length_error",
         [] { return Guarded([]() -> HRESULT { throw std::length_error("too long"); }); }, E_OUTOFMEMORY, 20100009},
        {"runtime_error",
         [] { return Guarded([]() -> HRESULT { throw std::runtime_error("other"); }); }, E_FAIL, 20100001},
        {"carried HRESULT",
         [] { return Guarded([]() -> HRESULT { ATL::AtlThrow(E_ACCESSDENIED); }); }, E_ACCESSDENIED, 20100001},
        {"not an exception class", [] { return Guarded([]() -> HRESULT { throw 42; }); }, E_FAIL, 20100001},
        {"no exception", [] { return Guarded([] { return S_FALSE; }); }, S_FALSE, 5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ::SetLastError(5);
        EXPECT_EQ(c.call(), c.hr);
        EXPECT_EQ(::GetLastError(), c.lastError);
    }
}
