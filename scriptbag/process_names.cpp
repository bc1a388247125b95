#include "scriptbag/process_names.h"

#include <atlbase.h>
#include <atlstr.h>

#include <mutex>
#include <string>

#include "common/handles.h"

namespace scriptbag
{
namespace
{

// Full path of this library, however long.
std::wstring ThisModulePath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;)
    {
        DWORD n = ::GetModuleFileNameW(ATL::AtlGetThisModule(), &path[0], static_cast<DWORD>(path.size()));
        if (n == 0) return std::wstring();
        if (n < path.size())
        {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring NameFilePath()
{
    std::wstring path = ThisModulePath();
    size_t slash = path.find_last_of(L"\\/");
    path.resize(slash == std::wstring::npos ? 0 : slash);
    return path + L"\\DataID.dat";
}

struct ReadContext
{
    CNameIdTable* table;
    bool failed;
};

BOOL CALLBACK AddBlock(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR param) noexcept
{
    auto* context = reinterpret_cast<ReadContext*>(param);
    if (!IS_INTRESOURCE(name)) return TRUE; // string tables are numbered blocks
    const UINT block = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name));
    if (block == 0) return TRUE;
    try
    {
        // Block n holds the strings (n - 1) * 16 to n * 16 - 1.
        for (UINT id = (block - 1) * 16; id < block * 16; ++id)
        {
            const wchar_t* text = nullptr;
            int length = ::LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
            if (length <= 0 || !text) continue;
            context->table->AddPair(std::wstring(text, static_cast<size_t>(length)),
                                    static_cast<DISPID>(static_cast<SHORT>(static_cast<USHORT>(id))));
        }
    }
    catch (...)
    {
        context->failed = true;
        return FALSE;
    }
    return TRUE;
}

void LoadInto(CNameIdTable& table)
{
    const std::wstring path = NameFilePath();
    if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
    {
        ATL::CStringW message;
        message.Format(L"WARN: File not found. %s", path.c_str());
        ::OutputDebugStringW(message);
        return;
    }
    common::unique_hmodule module(::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    if (!module)
    {
        ATL::CStringW message;
        message.Format(L"WARN: File not loaded (error %u). %s", ::GetLastError(), path.c_str());
        ::OutputDebugStringW(message);
        return;
    }
    ReadNameTable(module.get(), table);
}

} // namespace

void ReadNameTable(HMODULE module, CNameIdTable& table)
{
    ReadContext context{&table, false};
    ::EnumResourceNamesW(module, RT_STRING, &AddBlock, reinterpret_cast<LONG_PTR>(&context));
    if (context.failed) throw std::bad_alloc();
}

const CNameIdTable& ProcessNameTable()
{
    static CNameIdTable table;
    static std::once_flag once;
    // A throw leaves the flag unset, so the next use tries again.
    std::call_once(once, [] {
        CNameIdTable loaded;
        LoadInto(loaded);
        table = std::move(loaded);
    });
    return table;
}

} // namespace scriptbag
