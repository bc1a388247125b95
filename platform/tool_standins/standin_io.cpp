#include "platform/tool_standins/standin_io.h"

#include <cwctype>

#include "platform/vbox_com/model/journal.h"
#include "platform/vbox_com/model/json_io.h"
#include "platform/vbox_com/model/text.h"

namespace standins
{

std::wstring BesideSelf(const wchar_t* suffix, HMODULE module)
{
    std::wstring path = vboxcom::ModulePath(module);
    const size_t dot = path.find_last_of(L'.');
    const size_t slash = path.find_last_of(L"\\/");
    if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash)) path.resize(dot);
    return path + suffix;
}

Json::Value ReadScenario(const std::wstring& path)
{
    std::string bytes;
    Json::Value scenario;
    if (!vboxcom::ReadFileBytes(path, bytes) ||
        !vboxcom::ParseJson(bytes, scenario, nullptr) || !scenario.isObject())
        return Json::Value(Json::objectValue);
    return scenario;
}

Json::Value RunRecord(const std::vector<std::wstring>& args)
{
    Json::Value record(Json::objectValue);
    record["program"] = vboxcom::WideValue(vboxcom::FileNameOf(vboxcom::ModulePath(nullptr)));
    wchar_t folder[MAX_PATH] = L"";
    ::GetCurrentDirectoryW(MAX_PATH, folder);
    record["cwd"] = vboxcom::WideValue(folder);
    Json::Value& list = record["args"] = Json::Value(Json::arrayValue);
    for (size_t i = 1; i < args.size(); ++i) list.append(vboxcom::WideValue(args[i]));
    return record;
}

void AppendRecord(const std::wstring& path, Json::Value record)
{
    LARGE_INTEGER counter = {};
    ::QueryPerformanceCounter(&counter);
    record["order"] = static_cast<Json::Int64>(counter.QuadPart);
    vboxcom::AppendJournalLine(path, record);
}

DWORD Milliseconds(const Json::Value& object, const char* key)
{
    constexpr Json::UInt kMaxMs = 10 * 60 * 1000;
    const Json::Value value = object.isObject() ? object.get(key, Json::Value()) : Json::Value();
    if (!value.isUInt()) return 0;
    return value.asUInt() > kMaxMs ? kMaxMs : value.asUInt();
}

std::wstring AdbStopEventName(const std::wstring& programPath)
{
    unsigned long long hash = 14695981039346656037ull;
    for (wchar_t c : programPath)
    {
        hash ^= static_cast<unsigned long long>(std::towlower(c));
        hash *= 1099511628211ull;
    }
    wchar_t name[64] = {};
    ::_snwprintf(name, 63, L"Local\\adb_standin_stop_%016llx", hash);
    return name;
}

void WriteOut(const std::string& bytes)
{
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

} // namespace standins
