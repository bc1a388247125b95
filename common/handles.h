// RAII owners for Win32 handles, one type per "invalid" convention, and a
// scope-exit helper.
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include <utility>

namespace common
{

// Owns a value of Traits::type and frees it with Traits::close.
template <class Traits>
class unique_any
{
public:
    typedef typename Traits::type pointer;

    unique_any() noexcept : m_value(Traits::invalid()) {}
    explicit unique_any(pointer value) noexcept : m_value(value) {}
    unique_any(const unique_any&) = delete;
    unique_any& operator=(const unique_any&) = delete;
    unique_any(unique_any&& other) noexcept : m_value(other.release()) {}
    unique_any& operator=(unique_any&& other) noexcept
    {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~unique_any() { reset(); }

    pointer get() const noexcept { return m_value; }
    bool is_valid() const noexcept { return m_value != Traits::invalid(); }
    explicit operator bool() const noexcept { return is_valid(); }

    void reset(pointer value = Traits::invalid()) noexcept
    {
        pointer old = m_value;
        m_value = value;
        if (old != Traits::invalid()) Traits::close(old);
    }
    pointer release() noexcept
    {
        pointer v = m_value;
        m_value = Traits::invalid();
        return v;
    }
    // For functions that return a handle through an out parameter.
    pointer* put() noexcept
    {
        reset();
        return &m_value;
    }

private:
    pointer m_value;
};

namespace handle_traits
{
struct null_handle
{
    typedef HANDLE type;
    static HANDLE invalid() noexcept { return nullptr; }
    static void close(HANDLE h) noexcept { ::CloseHandle(h); }
};
struct invalid_value_handle
{
    typedef HANDLE type;
    static HANDLE invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) noexcept { ::CloseHandle(h); }
};
struct find_handle
{
    typedef HANDLE type;
    static HANDLE invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) noexcept { ::FindClose(h); }
};
struct hkey
{
    typedef HKEY type;
    static HKEY invalid() noexcept { return nullptr; }
    static void close(HKEY h) noexcept { ::RegCloseKey(h); }
};
struct hmodule
{
    typedef HMODULE type;
    static HMODULE invalid() noexcept { return nullptr; }
    static void close(HMODULE h) noexcept { ::FreeLibrary(h); }
};
struct sc_handle
{
    typedef SC_HANDLE type;
    static SC_HANDLE invalid() noexcept { return nullptr; }
    static void close(SC_HANDLE h) noexcept { ::CloseServiceHandle(h); }
};
struct mapped_view
{
    typedef void* type;
    static void* invalid() noexcept { return nullptr; }
    static void close(void* p) noexcept { ::UnmapViewOfFile(p); }
};
} // namespace handle_traits

// Handles whose failure value is NULL: processes, threads, events, mutexes,
// file mappings, OpenProcess.
typedef unique_any<handle_traits::null_handle> unique_handle;
// Handles whose failure value is INVALID_HANDLE_VALUE: CreateFile,
// CreateToolhelp32Snapshot, CreateNamedPipe.
typedef unique_any<handle_traits::invalid_value_handle> unique_hfile;
typedef unique_any<handle_traits::find_handle> unique_hfind;
typedef unique_any<handle_traits::hkey> unique_hkey;
typedef unique_any<handle_traits::hmodule> unique_hmodule;
typedef unique_any<handle_traits::sc_handle> unique_schandle;
typedef unique_any<handle_traits::mapped_view> unique_mapview;

// Runs a callable when the scope ends, unless released.
template <class F>
class scope_exit_t
{
public:
    explicit scope_exit_t(F&& f) noexcept : m_f(std::move(f)) {}
    scope_exit_t(scope_exit_t&& other) noexcept : m_f(std::move(other.m_f)), m_active(other.m_active)
    {
        other.m_active = false;
    }
    scope_exit_t(const scope_exit_t&) = delete;
    scope_exit_t& operator=(const scope_exit_t&) = delete;
    ~scope_exit_t()
    {
        if (m_active) m_f();
    }
    void release() noexcept { m_active = false; }

private:
    F m_f;
    bool m_active = true;
};

template <class F>
[[nodiscard]] scope_exit_t<F> scope_exit(F&& f) noexcept
{
    return scope_exit_t<F>(std::forward<F>(f));
}

} // namespace common
