// QR code pictures of a game's download address, so that the UI can offer the
// game to a phone: libqrencode makes the code, libpng writes it as a 1-bit
// palette PNG (3 x 3 pixels per module, a quiet zone of 3 modules).
#pragma once

#include <qrencode.h>

namespace gamedesk
{

// Pixels per module and modules of quiet zone on each side.
inline constexpr int kQrModulePixels = 3;
inline constexpr int kQrMarginModules = 3;

// Encodes `text` (bytes, 8-bit mode, the smallest version, level L) and writes
// the picture to `imagePath`. False when libqrencode makes no code (an empty
// text among others) or the picture was not written.
bool MakeQrCodePng(const wchar_t* imagePath, const char* text);

// Writes `code` as a PNG to `path` ("-": the standard output). 0 when written,
// 1 on failure, with its message on the standard error stream; a failed write
// leaves no file behind.
int WriteQrPng(const QRcode* code, const wchar_t* path);

} // namespace gamedesk
