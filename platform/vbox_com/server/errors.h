// The failing HRESULTs the stand-in chooses. Guestctl tells none of them apart;
// the descriptions say what went wrong.
#pragma once

#include <windows.h>

namespace vboxcom
{

constexpr HRESULT kErrNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);      // no such machine, medium, slot, ...
constexpr HRESULT kErrFileMissing = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
constexpr HRESULT kErrState = E_FAIL;                                         // not allowed in this state
constexpr HRESULT kErrExists = HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);    // name, id or slot already used
constexpr HRESULT kErrWrite = HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);        // a file could not be written
constexpr HRESULT kErrTimeout = HRESULT_FROM_WIN32(ERROR_TIMEOUT);          // a capped wait

} // namespace vboxcom
