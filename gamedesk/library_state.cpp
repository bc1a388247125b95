#include "gamedesk/library_state.h"

namespace gamedesk
{

std::atomic<CAppMgr*> g_pAppMgr{nullptr};
ATL::CStringW g_strProDir;
ATL::CStringW g_strAppDataRoot;
ItemMap g_mapReady;
ItemMap g_mapPending;
ItemMap g_mapUpdate;
std::wstring g_strScriptBase;
std::vector<std::wstring> g_listPendingIds;

} // namespace gamedesk
