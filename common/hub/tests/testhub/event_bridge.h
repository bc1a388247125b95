// The event bridge of the test hub library (its IDispatch is written by hand,
// so it has no type library entry): Connect(source, handler), Disconnect().
#pragma once

#include <windows.h>

// {B5186141-A237-4485-BA55-AA6CE02A1E32}
static const CLSID CLSID_EventBridge = {0xB5186141, 0xA237, 0x4485, {0xBA, 0x55, 0xAA, 0x6C, 0xE0, 0x2A, 0x1E, 0x32}};
