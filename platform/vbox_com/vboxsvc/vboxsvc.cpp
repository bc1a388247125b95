// Stand-in for VirtualBox's service program: after an optional delay it
// appends one line (process id, arguments, current folder) to its marker file
// and exits 0. It touches nothing else.
#include "platform/vbox_com/model/journal.h"
#include "platform/vbox_com/model/json_io.h"
#include "platform/vbox_com/model/locations.h"
#include "platform/vbox_com/model/text.h"
#include "platform/vbox_com/vboxcom_names.h"

#include <windows.h>

#include <cwchar>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    using namespace vboxcom;
    try
    {
        const std::wstring delay = GetEnv(kServiceDelayEnv);
        if (!delay.empty())
        {
            unsigned long ms = std::wcstoul(delay.c_str(), nullptr, 10);
            if (ms > 0) ::Sleep(ms > 600000 ? 600000 : static_cast<DWORD>(ms));
        }

        Json::Value line(Json::objectValue);
        Json::Value& args = line["args"] = Json::Value(Json::arrayValue);
        const std::vector<std::wstring> argv = CommandLineArgs();
        for (size_t i = 1; i < argv.size(); ++i) args.append(WideValue(argv[i]));
        wchar_t folder[MAX_PATH] = L"";
        ::GetCurrentDirectoryW(MAX_PATH, folder);
        line["cwd"] = WideValue(folder);
        line["program"] = "VBoxSVC.exe";
        AppendJournalLine(MarkerFilePath(ModuleFolder(nullptr)), line);
    }
    catch (...)
    {
    }
    return 0;
}
