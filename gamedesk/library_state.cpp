#include "gamedesk/library_state.h"

#include "common/module_path.h"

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
int g_nDownGroup = 0;

void PinForDownloads()
{
    static const bool pinned = common::PinModule();
    (void)pinned;
}

} // namespace gamedesk
