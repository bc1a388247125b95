// The bundling edition's desktop step, after SetupFinish: the edition's game
// list and desktop icon from the bundle-list service, or, when they cannot be
// had, the product's own desktop shortcut and a failure flag for the main
// program.
//
// The list comes over plain HTTP and names files and command-line text for an
// elevated installer, so its icon's name, id and address are checked first;
// anything else counts as no list. Nothing is written outside the install
// folder's AppData\ZynLnk, its Program\ZynConfig.ini and the desktop.
#pragma once

#include <atlstr.h>

namespace installdesk
{

// Edition DZ_VERIT (`Customize` of [Setting] in `configPath`, "null" when
// unset) only: DownloadBundleList, and when it gives 0 the failure flag
// DezEzedCreateDeskFailure and the product's desktop shortcut with " -apk";
// then [FileDownLoad] IsFirstBindRun = "1", both in root\Program\ZynConfig.ini.
void CreateBundleLinks(const ATL::CStringW& configPath, const ATL::CStringW& root, const ATL::CStringW& productName);

// Fetches the list into root\AppData\ZynLnk\DezezedTmp.xml, writes its game ids
// ([Apps] gameId0, gameId1, ...) and its first icon ([DeskIcon]) to ZynLnk.ini
// there, fetches the icon as <iconName>.ico beside them, deletes the desktop
// link of an earlier run and makes <desktop>\<iconName>.lnk with " -apk
// <iconId>" ([Setting] desklink names it). 1 when that link exists at the end;
// 0 for a failed fetch, a list that is not XML or has no resInfo, no icon, or
// an icon whose name, id or address is refused.
int DownloadBundleList(const ATL::CStringW& root);

} // namespace installdesk
