// Stands in for any outside program that the product only starts (tests only,
// never shipped): a test copies it under the program's name. Each run appends
// its file name, full path, current folder, arguments and raw command line
// (and the process id and an order stamp) to "<name>.record.jsonl" beside
// itself, then follows "<name>.scenario.json" beside itself: wait `delayMs`,
// write the `writeIni` values, make the `makeFiles`, with `hang` wait until
// ended (at most 2 minutes), and exit with `exit` (0). See README.md.
#include "platform/tool_standins/standin_io.h"
#include "platform/vbox_com/model/json_io.h"
#include "platform/vbox_com/model/text.h"

#include <windows.h>

#include <string>
#include <vector>

namespace
{
// A hanging run waits this long unless it is ended first, so a failed test
// cannot leave it behind for good.
constexpr DWORD kHangMs = 2 * 60 * 1000;

void Record(const std::vector<std::wstring>& args)
{
    Json::Value record = standins::RunRecord(args);
    record["path"] = vboxcom::WideValue(vboxcom::ModulePath(nullptr));
    record["raw"] = vboxcom::WideValue(::GetCommandLineW());
    standins::AppendRecord(standins::BesideSelf(L".record.jsonl"), record);
}

// A file named by the scenario: below the recorder's own folder, or below the
// temporary folder when it starts with "%TEMP%".
std::wstring ScenarioFile(const std::wstring& name)
{
    static const std::wstring kTemp = L"%TEMP%";
    if (name.compare(0, kTemp.size(), kTemp) == 0)
    {
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        std::wstring rest = name.substr(kTemp.size());
        while (!rest.empty() && (rest.front() == L'\\' || rest.front() == L'/')) rest.erase(0, 1);
        return std::wstring(temp) + rest;
    }
    return vboxcom::ModuleFolder(nullptr) + L"\\" + name;
}

// "writeIni": [{"file", "section", "key", "value"}, ...], as a program that
// leaves its result in an INI file writes it.
void WriteIniValues(const Json::Value& list)
{
    if (!list.isArray()) return;
    for (const Json::Value& item : list)
    {
        if (!item.isObject()) continue;
        const std::wstring file = vboxcom::WideOf(item["file"]);
        if (file.empty()) continue;
        ::WritePrivateProfileStringW(vboxcom::WideOf(item["section"]).c_str(), vboxcom::WideOf(item["key"]).c_str(),
                                     vboxcom::WideOf(item["value"]).c_str(), ScenarioFile(file).c_str());
    }
}

// "makeFiles": ["relative\\path", ...]: empty files, folders made as needed.
void MakeFiles(const Json::Value& list)
{
    if (!list.isArray()) return;
    for (const Json::Value& item : list)
    {
        const std::wstring name = vboxcom::WideOf(item);
        if (name.empty()) continue;
        const std::wstring path = ScenarioFile(name);
        for (size_t slash = path.find_first_of(L"\\/", 3); slash != std::wstring::npos;
             slash = path.find_first_of(L"\\/", slash + 1))
            ::CreateDirectoryW(path.substr(0, slash).c_str(), nullptr);
        HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
        if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    }
}

int Run()
{
    Record(vboxcom::CommandLineArgs());
    const Json::Value scenario = standins::ReadScenario(standins::BesideSelf(L".scenario.json"));
    ::Sleep(standins::Milliseconds(scenario, "delayMs"));
    WriteIniValues(scenario.get("writeIni", Json::Value()));
    MakeFiles(scenario.get("makeFiles", Json::Value()));
    const Json::Value hang = scenario.get("hang", Json::Value());
    if (hang.isBool() && hang.asBool()) ::Sleep(kHangMs);
    const Json::Value exitCode = scenario.get("exit", Json::Value(0));
    return exitCode.isInt() ? exitCode.asInt() : 0;
}
} // namespace

int wmain()
{
    try
    {
        return Run();
    }
    catch (...)
    {
        return 1;
    }
}
