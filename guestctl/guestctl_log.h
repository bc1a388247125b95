// Records of CGuestctl's operations (inside its member functions only):
// "[<address>][CGuestctl::<method>] " followed by the text.
#pragma once

#include "common/logging.h"

#define GUESTCTL_LOG(LEVEL, text) LOG4CPLUS_##LEVEL(_Logger(), RecordPrefix(__func__).GetString() << text)
