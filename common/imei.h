// Guest identities (IMEI): the locally made one and the check every identity
// from a service must pass before it is stored.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common
{

// The Luhn check digit of `digits`: from the left, counting from 0, the digits
// at odd positions are doubled (9 subtracted from doubles of 10 and more), and
// the check digit makes the total a multiple of 10. -1 when `digits` is empty
// or holds anything but digits.
int LuhnCheckDigit(std::string_view digits) noexcept;

// Whether an identity from outside may be stored: 1 to 32 ASCII letters and
// digits, so it can neither add lines to an INI file nor name a path.
bool IsAcceptableImei(std::wstring_view imei) noexcept;

// The identity an IMEI service reply carries: the reply as text of the thread's
// ANSI code page, from after "imei":" up to the next double quote, unchecked.
// False when the marker or the closing quote is missing.
bool ImeiInServiceReply(std::string_view reply, std::wstring& imei);

} // namespace common

// A random 15-digit IMEI into `imei` (which holds `size` characters, at least 16):
// "862966" and three rand() values after srand with the tick count (the first
// modulo 10 as two digits, the second as five, the third modulo 9), then their
// Luhn check digit. 1, or 0 (and an empty text) when fewer than 14 digits came
// out or the buffer is too small.
int MakeImei(char* imei, size_t size);
