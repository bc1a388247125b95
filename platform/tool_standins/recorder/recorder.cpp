// Stands in for any outside program that the product only starts (tests only,
// never shipped): a test copies it under the program's name. Each run appends
// its file name, current folder, arguments and raw command line to
// "<name>.record.jsonl" beside itself, then follows "<name>.scenario.json"
// beside itself: wait `delayMs`, with `hang` wait until ended (bounded), and
// exit with `exit` (0). See README.md.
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
    record["raw"] = vboxcom::WideValue(::GetCommandLineW());
    standins::AppendRecord(standins::BesideSelf(L".record.jsonl"), record);
}

int Run()
{
    Record(vboxcom::CommandLineArgs());
    const Json::Value scenario = standins::ReadScenario(standins::BesideSelf(L".scenario.json"));
    ::Sleep(standins::Milliseconds(scenario, "delayMs"));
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
