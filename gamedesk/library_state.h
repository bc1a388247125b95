// The game library's process-wide state: one set per process, as the hub is
// one per process.
//
// Threads: everything here but g_pAppMgr is read and changed on the hub's
// thread only (script calls, the hub window's messages and the download
// engine's reports all arrive there). Workers get copies of what they need and
// reach the hub's thread through the hub's shared state (hub::FireFromAnyThread,
// hub::RunOnHubThread), never through these variables.
#pragma once

#include <atlstr.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace gamedesk
{

class CAppMgr;
// One game of the library (the library issue defines it). The hub creates every
// item with `new` and never deletes one: the download engine and the maps keep
// their addresses for the life of the process, so Gamedesk.dll pins itself
// (common::PinModule) before it first hands an item to the engine.
class CAppItem;

// Item maps: keys compare by UTF-16 code unit, case-sensitively.
using ItemMap = std::map<std::wstring, CAppItem*>;

// The hub object while it lives (set in FinalConstruct, cleared in
// FinalRelease); null otherwise.
extern std::atomic<CAppMgr*> g_pAppMgr;
// The product folder, always ending in a backslash: set by SETPRODIR, else from
// the module's folder at INIT.
extern ATL::CStringW g_strProDir;
// The parent of the product folder followed by "\AppData" (no trailing
// backslash), formed at INIT: the root of every game folder.
extern ATL::CStringW g_strAppDataRoot;
// Ready games (download complete), by package name.
extern ItemMap g_mapReady;
// Games still downloading or created from an id, by game id; by script address
// for CREATEITEMFROMJSON; by package name while an update re-fetches them.
extern ItemMap g_mapPending;
// The games UPDATEAPP re-fetches, by package name.
extern ItemMap g_mapUpdate;
// The game-script base address; empty until something gives it.
extern std::wstring g_strScriptBase;
// Game ids that CREATEITEMFROMID received while g_strScriptBase was empty.
extern std::vector<std::wstring> g_listPendingIds;

// The group id of the last package download (the first is 1).
extern int g_nDownGroup;

// Pins Gamedesk.dll for the rest of the process (once), before a receiver of
// the library is first handed to the download engine.
void PinForDownloads();

} // namespace gamedesk
