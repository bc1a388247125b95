// Stand-in for the Android SDK's aapt.exe, for tests only. Each run appends
// its arguments to "<name>.record.jsonl" beside itself and follows
// "<name>.scenario.json" beside itself (README.md).
//
//   dump badging <apk>    prints the bytes of "<apk>.badging", or when there
//                         is none those of the entry "aapt-badging.txt" of
//                         the APK (a zip), and exits 0; with neither prints
//                         nothing and exits 1
//
// Scenario: `delayMs` waits first, `hang` waits until ended (at most
// 2 minutes), `padBytes` follows the listing with that many bytes of filler
// lines (a tool whose output outgrows what its reader takes).
#include "common/zip_extract.h"
#include "platform/tool_standins/standin_io.h"
#include "platform/vbox_com/model/json_io.h"
#include "platform/vbox_com/model/text.h"

#include <windows.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
// A hanging run waits this long unless it is ended first, so a failed test
// cannot leave it behind for good.
constexpr DWORD kHangMs = 2 * 60 * 1000;
// Filler is at most this long, whatever the scenario asks.
constexpr Json::UInt kMaxPadBytes = 16u * 1024 * 1024;

bool ReadBytes(const std::wstring& path, std::string& bytes)
{
    std::ifstream file(path.c_str(), std::ios::binary);
    if (!file) return false;
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

// The listing an APK carries in itself, so copied and downloaded APKs keep it.
bool ReadListingEntry(const std::wstring& apk, std::string& bytes)
{
    const common::unique_unzfile zip = common::OpenZipArchive(apk.c_str());
    if (!zip || ::unzLocateFile(zip.get(), "aapt-badging.txt", 1) != UNZ_OK) return false;
    common::ZipEntry entry;
    return common::ReadCurrentZipEntry(zip.get(), entry) &&
           SUCCEEDED(common::ReadCurrentZipEntryData(zip.get(), entry, kMaxPadBytes, bytes));
}

std::string Filler(Json::UInt size)
{
    static const std::string kLine = "uses-feature-not-required: name='android.hardware.filler'\n";
    std::string text;
    text.reserve(size);
    while (text.size() < size) text += kLine;
    text.resize(size);
    return text;
}

int Run(const std::vector<std::wstring>& args)
{
    Json::Value record = standins::RunRecord(args);
    record["raw"] = vboxcom::WideValue(::GetCommandLineW());
    standins::AppendRecord(standins::BesideSelf(L".record.jsonl"), record);
    const Json::Value scenario = standins::ReadScenario(standins::BesideSelf(L".scenario.json"));
    ::Sleep(standins::Milliseconds(scenario, "delayMs"));
    const Json::Value hang = scenario.get("hang", Json::Value());
    if (hang.isBool() && hang.asBool()) ::Sleep(kHangMs);

    if (args.size() != 4 || args[1] != L"dump" || args[2] != L"badging")
    {
        standins::WriteOut("ERROR: dump option needs an APK file\n");
        return 1;
    }
    std::string listing;
    if (!ReadBytes(args[3] + L".badging", listing) && !ReadListingEntry(args[3], listing)) return 1;
    const Json::Value pad = scenario.get("padBytes", Json::Value());
    if (pad.isUInt() && pad.asUInt() > 0) listing += Filler(std::min(pad.asUInt(), kMaxPadBytes));
    standins::WriteOut(listing);
    return 0;
}
} // namespace

int wmain()
{
    try
    {
        return Run(vboxcom::CommandLineArgs());
    }
    catch (...)
    {
        return 1;
    }
}
