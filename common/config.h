// ZynConfig.ini, the product-wide settings file, as seen from the module that
// contains the calling code. Nothing is cached: every call reads the file again,
// so a value written by another module or process is seen at the next read.
// Names of its sections, keys, defaults and edition codes: common/shared_names.h.
#pragma once

#include <atlstr.h>

// Full path of ZynConfig.ini for the calling module: the file in the module's
// own folder when it exists, else the path in the parent folder (returned
// without testing it). Empty when the path does not fit in MAX_PATH.
ATL::CStringW GetConfigIniPath();

// [Setting] Channel, "(null)" when missing.
ATL::CStringW GetConfigChannel();

// [Setting] Customize (the edition code), "(null)" when missing.
ATL::CStringW GetConfigCustomize();
