// Commands whose work is not in this build yet (HUB_COMMAND_NOT_BUILT): each
// answers E_NOTIMPL, writes no result and logs one WARN line naming its word,
// so a script never takes a silent success for work that did not happen. A
// command's handler leaves this list when its work is built:
//   - local APK import, game information and plain file downloads:
//     CREATEITEMFROMAPK, CREATEITEMFROMID, CREATEITEMFROMURL,
//     CREATEITEMFROMJSON, UPDATEAPP;
//   - game package download, loading page and QR code: CONTINUEDOWNLOAD,
//     PAUSEDOWNLOAD.
#include "gamedesk/app_mgr.h"

namespace gamedesk
{

HUB_COMMAND_NOT_BUILT(CAppMgr, L"CREATEITEMFROMAPK", CreateItemFromApk)
HUB_COMMAND_NOT_BUILT(CAppMgr, L"CREATEITEMFROMID", CreateItemFromID)
HUB_COMMAND_NOT_BUILT(CAppMgr, L"CREATEITEMFROMURL", CreateItemFromUrl)
HUB_COMMAND_NOT_BUILT(CAppMgr, L"CREATEITEMFROMJSON", CreateItemFromJson)
HUB_COMMAND_NOT_BUILT(CAppMgr, L"CONTINUEDOWNLOAD", ContinueDownload)
HUB_COMMAND_NOT_BUILT(CAppMgr, L"PAUSEDOWNLOAD", PauseDownload)
HUB_COMMAND_NOT_BUILT(CAppMgr, L"UPDATEAPP", UpdateApp)

} // namespace gamedesk
