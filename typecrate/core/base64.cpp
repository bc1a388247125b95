#include "typecrate/core/base64.h"

#include <mbedtls/base64.h>

#include <stdexcept>

namespace tesk::encoding {
namespace {

const unsigned char* bytes_of(std::string_view text) noexcept {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');  // mbedtls also writes a terminating NUL
  size_t written = 0;
  if (mbedtls_base64_encode(reinterpret_cast<unsigned char*>(out.data()), out.size(), &written, bytes_of(bytes),
                            bytes.size()) != 0) {
    throw std::length_error("base64 output too long");
  }
  out.resize(written);
  return out;
}

bool base64_decode(std::string_view text, std::string& out) {
  out.clear();
  // mbedtls skips line breaks and spaces, and decodes a last group of fewer
  // than four digits to nothing: such a group is refused here instead.
  size_t digits = 0;
  for (char c : text) digits += (c != ' ' && c != '\r' && c != '\n') ? 1 : 0;
  if (digits % 4 != 0) return false;
  size_t needed = 0;
  // A first call with no room checks the text and tells the decoded length.
  const int check = mbedtls_base64_decode(nullptr, 0, &needed, bytes_of(text), text.size());
  if (check != 0 && check != MBEDTLS_ERR_BASE64_BUFFER_TOO_SMALL) return false;
  if (needed == 0) return true;
  out.resize(needed);
  size_t written = 0;
  if (mbedtls_base64_decode(reinterpret_cast<unsigned char*>(out.data()), out.size(), &written, bytes_of(text),
                            text.size()) != 0) {
    out.clear();
    return false;
  }
  out.resize(written);
  return true;
}

}  // namespace tesk::encoding
