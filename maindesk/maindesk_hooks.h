// The calls from the main hub's frame (its command line and hub window) into
// the hub's managers, which are built apart: each is a slot of the hub that the
// manager's code fills when it is wired to the hub, and that tests replace with
// a recorder. An empty slot does nothing but log one DEBUG line.
#pragma once

#include <atlstr.h>

#include <functional>
#include <string>

namespace maindesk
{

struct MaindeskHooks
{
    // The app download manager's AddApp: the command line's "-apk" path, flag 0.
    std::function<void(const ATL::CStringW& target, int flag)> addApp;
    // The command line's local APK ("-startapptype 1"): the APK inspection
    // (GetLocalApkInfo) of the path, whose record goes with the path to the game
    // information manager's RegisterLocalApk.
    std::function<void(const ATL::CStringW& apkPath)> registerLocalApk;
    // The icon download queue's Enqueue (message 1027).
    std::function<void(const ATL::CStringW& gameId, const ATL::CStringW& iconAddress)> enqueueIcon;
    // The app download manager's DownloadGame (message 1027).
    std::function<void(const ATL::CStringW& gameId, const ATL::CStringW& downloadAddress)> downloadGame;
    // The game information manager's loading-page download: the configuration's
    // loading_url and the file in the hub's folder it is saved as.
    std::function<void(const ATL::CStringW& url, const ATL::CStringW& target)> downloadLoadingPage;
    // The app download manager's MarkDownloaded: the game information manager
    // met a game whose game_pro is "100".
    std::function<void(const ATL::CStringW& gameId)> markDownloaded;
    // The guest identity's reply handling: the body of the IMEI request's reply.
    std::function<void(const std::string& body)> imeiReply;
};

#if defined(DESKSHELL_HUB_TEST_HOOKS)
// Puts recorders in every slot: each call appends {"hook": name, "args": [...]}
// to `logPath` (the test setting hookLog) and does nothing else.
void RecordHookCalls(MaindeskHooks& hooks, const std::wstring& logPath);
#endif

} // namespace maindesk
