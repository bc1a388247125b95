// Commands whose work is not in this build yet (HUB_COMMAND_NOT_BUILT): each
// answers E_NOTIMPL, writes no result and logs one WARN line naming its word,
// so a script never takes a silent success for work that did not happen. A
// command's handler leaves this list when its work is built.
#include "maindesk/maindesk_core.h"

