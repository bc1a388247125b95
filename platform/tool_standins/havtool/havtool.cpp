// Stands in for the outside virtualisation detection tool havtool.exe (tests
// only, never shipped). Started as " /q /log <path>" (no program name: the
// line begins with a blank), it records its run to "havtool.record.jsonl"
// beside itself (with "readIni": the value its scenario names, read while it
// runs), then follows "havtool.scenario.json" beside itself: wait `delayMs`,
// with `hang` wait until ended (at most 2 minutes), write the log with `line`
// amid some text (none with `noLog`, a folder with `logAsFolder`) and exit with
// `exit` (0). See README.md.
#include "platform/tool_standins/standin_io.h"
#include "platform/vbox_com/model/json_io.h"
#include "platform/vbox_com/model/text.h"

#include <windows.h>

#include <string>
#include <vector>

namespace
{
constexpr DWORD kHangMs = 2 * 60 * 1000;
constexpr char kDefaultLine[] = "Final returnValue = 0";

// A scenario's file: a full path as given, else below the stand-in's folder.
std::wstring ScenarioFile(const std::wstring& name)
{
    if (name.size() > 1 && (name[1] == L':' || name[0] == L'\\')) return name;
    return vboxcom::ModuleFolder(nullptr) + L"\\" + name;
}

// "readIni": {"file", "section", "key"}: the value there while the tool runs.
Json::Value ReadIniValue(const Json::Value& item)
{
    if (!item.isObject()) return Json::Value();
    wchar_t value[1024] = {};
    ::GetPrivateProfileStringW(vboxcom::WideOf(item["section"]).c_str(), vboxcom::WideOf(item["key"]).c_str(), L"",
                               value, 1024, ScenarioFile(vboxcom::WideOf(item["file"])).c_str());
    return vboxcom::WideValue(value);
}

// The log path after "/log"; empty without one.
std::wstring LogPath(const std::vector<std::wstring>& args)
{
    for (size_t i = 1; i + 1 < args.size(); ++i)
        if (args[i] == L"/log") return args[i + 1];
    return std::wstring();
}

void WriteLog(const std::wstring& path, const Json::Value& scenario)
{
    if (path.empty()) return;
    if (scenario.get("logAsFolder", false).asBool())
    {
        ::CreateDirectoryW(path.c_str(), nullptr);
        return;
    }
    if (scenario.get("noLog", false).asBool()) return;
    const Json::Value line = scenario.get("line", Json::Value(kDefaultLine));
    const std::string text = "Hardware-assisted virtualization detection\r\n"
                             "Checking processor features...\r\n" +
                             (line.isString() ? line.asString() : std::string(kDefaultLine)) +
                             "\r\nDetection finished.\r\n";
    vboxcom::WriteFileReplacing(path, text);
}

int Run()
{
    const std::vector<std::wstring> args = vboxcom::CommandLineArgs();
    const Json::Value scenario = standins::ReadScenario(standins::BesideSelf(L".scenario.json"));
    Json::Value record = standins::RunRecord(args);
    record["raw"] = vboxcom::WideValue(::GetCommandLineW());
    if (scenario.isMember("readIni")) record["readIni"] = ReadIniValue(scenario["readIni"]);
    standins::AppendRecord(standins::BesideSelf(L".record.jsonl"), record);

    ::Sleep(standins::Milliseconds(scenario, "delayMs"));
    if (scenario.get("hang", false).asBool()) ::Sleep(kHangMs);
    WriteLog(LogPath(args), scenario);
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
