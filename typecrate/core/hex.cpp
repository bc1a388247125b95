#include "typecrate/core/hex.h"

namespace tesk::encoding {
namespace {

int hex_digit_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

void append_hex_upper(std::string& out, std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  size_t pos = out.size();
  out.resize(pos + bytes.size() * 2);
  for (unsigned char b : bytes) {
    out[pos++] = kDigits[b >> 4];
    out[pos++] = kDigits[b & 0x0F];
  }
}

std::string to_hex_upper(std::string_view bytes) {
  std::string out;
  append_hex_upper(out, bytes);
  return out;
}

bool from_hex(std::string_view text, std::string& out) {
  out.clear();
  if (text.size() % 2 != 0) return false;
  out.resize(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    int high = hex_digit_value(text[2 * i]);
    int low = hex_digit_value(text[2 * i + 1]);
    if (high < 0 || low < 0) {
      out.clear();
      return false;
    }
    out[i] = static_cast<char>((high << 4) | low);
  }
  return true;
}

}  // namespace tesk::encoding
