// Hexadecimal text: two digits per byte, high digit first.
#pragma once

#include <string>
#include <string_view>

namespace tesk::encoding {

// Upper-case digits ("0123456789ABCDEF").
std::string to_hex_upper(std::string_view bytes);
void append_hex_upper(std::string& out, std::string_view bytes);

// Accepts 0-9, A-F and a-f. False (out emptied) for odd length or any other character.
bool from_hex(std::string_view text, std::string& out);

}  // namespace tesk::encoding
