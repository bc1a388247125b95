// Test build only: the hub's slots as recorders (test setting hookLog).
#include "maindesk/maindesk_hooks.h"

#include "maindesk/shared/test_hooks.h"

#include <atlconv.h>

namespace maindesk
{

void RecordHookCalls(MaindeskHooks& hooks, const std::wstring& logPath)
{
    hooks.addApp = [logPath](const ATL::CStringW& target, int flag) {
        test::RecordCall(logPath, L"AddApp", {target.GetString(), std::to_wstring(flag)});
    };
    hooks.registerLocalApk = [logPath](const ATL::CStringW& apkPath) {
        test::RecordCall(logPath, L"RegisterLocalApk", {apkPath.GetString()});
    };
    hooks.enqueueIcon = [logPath](const ATL::CStringW& gameId, const ATL::CStringW& iconAddress) {
        test::RecordCall(logPath, L"Enqueue", {gameId.GetString(), iconAddress.GetString()});
    };
    hooks.downloadGame = [logPath](const ATL::CStringW& gameId, const ATL::CStringW& downloadAddress) {
        test::RecordCall(logPath, L"DownloadGame", {gameId.GetString(), downloadAddress.GetString()});
    };
    hooks.downloadLoadingPage = [logPath](const ATL::CStringW& url, const ATL::CStringW& target) {
        test::RecordCall(logPath, L"DownloadLoadingPage", {url.GetString(), target.GetString()});
    };
    hooks.markDownloaded = [logPath](const ATL::CStringW& gameId) {
        test::RecordCall(logPath, L"MarkDownloaded", {gameId.GetString()});
    };
    hooks.imeiReply = [logPath](const std::string& body) {
        test::RecordCall(logPath, L"ImeiReply", {std::wstring(ATL::CA2W(body.c_str(), CP_ACP))});
    };
}

} // namespace maindesk
