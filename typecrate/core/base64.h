// Base64 (standard alphabet, "=" padding, no line breaks) through mbedtls.
#pragma once

#include <string>
#include <string_view>

namespace tesk::encoding {

std::string base64_encode(std::string_view bytes);
// False (out emptied) when text is not valid base64.
bool base64_decode(std::string_view text, std::string& out);

}  // namespace tesk::encoding
