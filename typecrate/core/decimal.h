// Signed 64-bit decimal text, independent of the current locale: no iostream
// number parsing, no strtol family.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace tesk::encoding {

// "C" locale white space: space, \t, \n, \v, \f, \r.
constexpr bool is_decimal_space(int c) noexcept {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

struct decimal_result {
  int64_t value = 0;      // saturated to the 64-bit range on overflow
  size_t consumed = 0;    // characters up to the first one that is not part of the number
  bool has_digits = false;
  bool overflow = false;
};

// Leading white space, an optional sign, then digits up to the first other character.
decimal_result parse_int64(std::string_view text) noexcept;

// The same from a stream: the first character after the digits is left in the
// stream. False when there are no digits or the number is outside the range.
bool read_int64(std::istream& in, int64_t& value);

void append_int64(std::string& out, int64_t value);
void append_uint64(std::string& out, uint64_t value);
std::string int64_to_string(int64_t value);

}  // namespace tesk::encoding
