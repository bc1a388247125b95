// Records of CGuestctl's operations (inside its member functions only):
// "[<address>][CGuestctl::<method>] " followed by the text.
#pragma once

#include "common/logging.h"

// LEVEL is pasted at once: forwarded to another macro, ERROR would expand to
// wingdi.h's 0 first.
#define GUESTCTL_LOG(LEVEL, text) LOG4CPLUS_##LEVEL(_Logger(), RecordPrefix(__func__).GetString() << text)
// The same on behalf of the operation named `method` (its bare name).
#define GUESTCTL_LOG_AS(LEVEL, method, text) LOG4CPLUS_##LEVEL(_Logger(), RecordPrefix(method).GetString() << text)
