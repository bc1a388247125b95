// UTF-16 <-> UTF-8 without the platform's code-page functions, so every build
// gives the same bytes. Like code page 65001, a lone surrogate and each invalid
// UTF-8 sequence (its maximal valid prefix) become U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace tesk::encoding {

std::string utf16_to_utf8(std::u16string_view text);
std::u16string utf8_to_utf16(std::string_view text);

// Decodes the code point at pos (< text.size()) and moves pos past it. False
// for an invalid sequence: pos then moves past its maximal valid prefix.
bool decode_utf8(std::string_view text, size_t& pos, char32_t& cp) noexcept;

}  // namespace tesk::encoding
