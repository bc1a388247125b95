#include "platform/vbox_com/model/journal.h"

#include "platform/vbox_com/model/json_io.h"
#include "platform/vbox_com/model/text.h"

#include <windows.h>

#include <cstdio>

namespace vboxcom
{

bool AppendJournalLine(const std::wstring& path, Json::Value line)
{
    line["pid"] = static_cast<Json::UInt>(::GetCurrentProcessId());
    return AppendToFile(path, WriteJsonLine(line) + "\n");
}

std::vector<Json::Value> ReadJournal(const std::wstring& path)
{
    std::vector<Json::Value> lines;
    std::string bytes;
    if (!ReadFileBytes(path, bytes)) return lines;
    size_t start = 0;
    while (start < bytes.size())
    {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        Json::Value value;
        if (end > start && ParseJson(bytes.substr(start, end - start), value, nullptr) && value.isObject())
            lines.push_back(std::move(value));
        start = end + 1;
    }
    return lines;
}

std::string HresultText(long hr)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

} // namespace vboxcom
