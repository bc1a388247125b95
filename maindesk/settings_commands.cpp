// The main hub's settings and shared commands: each hands the hub's context to
// the shared code that the other hubs carry too (maindesk/shared).
#include "maindesk/maindesk_core.h"

// A handler that hands the hub's context and its arguments to the shared
// function of the same work.
#define MAINDESK_SHARED_COMMAND(handler, function)                                               \
    HRESULT CMaindeskCore::handler(const VARIANT& param1, const VARIANT& param2, VARIANT* result) \
    {                                                                                            \
        return maindesk::function(Context(), param1, param2, result);                            \
    }

MAINDESK_SHARED_COMMAND(SetConfig, SetConfig)
MAINDESK_SHARED_COMMAND(GetCurrentPath, GetCurrentPath)
MAINDESK_SHARED_COMMAND(GetCurPosColor, GetCurPosColor)
MAINDESK_SHARED_COMMAND(IsWow64, IsWow64Cmd)
MAINDESK_SHARED_COMMAND(CheckEnv, CheckEnv)
MAINDESK_SHARED_COMMAND(GetCurModule, GetCurModule)
MAINDESK_SHARED_COMMAND(GetExpModule, GetExpModule)
MAINDESK_SHARED_COMMAND(Trace, Trace)
MAINDESK_SHARED_COMMAND(Feedback, Feedback)
MAINDESK_SHARED_COMMAND(KillMainProc, KillMainProc)
MAINDESK_SHARED_COMMAND(RestartDeskshell, RestartDeskshell)
MAINDESK_SHARED_COMMAND(AddStat, AddStat)
MAINDESK_SHARED_COMMAND(QueryRegValueEz, QueryRegValueEz)

// One reader, three sections.
HRESULT CMaindeskCore::GetConfig(const VARIANT& param1, const VARIANT& param2, VARIANT* result)
{
    return maindesk::GetConfig(Context(), names::kSectionSetting, param1, param2, result);
}

HRESULT CMaindeskCore::GetConfigQvView(const VARIANT& param1, const VARIANT& param2, VARIANT* result)
{
    return maindesk::GetConfig(Context(), names::kSectionQvView, param1, param2, result);
}

HRESULT CMaindeskCore::GetConfigSelector(const VARIANT& param1, const VARIANT& param2, VARIANT* result)
{
    return maindesk::GetConfig(Context(), names::kSectionSelector, param1, param2, result);
}

// Read at INIT.
HRESULT CMaindeskCore::GetVersion(const VARIANT&, const VARIANT&, VARIANT* result)
{
    return hub::SetResult(result, CComVariant(m_version));
}
