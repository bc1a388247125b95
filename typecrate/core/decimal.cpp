#include "typecrate/core/decimal.h"

#include <istream>
#include <limits>

namespace tesk::encoding {
namespace {

// Accumulates the magnitude as unsigned so the minimum value needs no special case.
class magnitude {
 public:
  explicit magnitude(bool negative) noexcept
      : limit_(negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max())),
        limit_tens_(limit_ / 10),
        limit_units_(static_cast<int>(limit_ % 10)) {}

  void add_digit(int digit) noexcept {
    if (overflow_) return;
    // value_ * 10 + digit <= limit_, without dividing per digit.
    if (value_ > limit_tens_ || (value_ == limit_tens_ && digit > limit_units_)) {
      overflow_ = true;
      value_ = limit_;
      return;
    }
    value_ = value_ * 10 + static_cast<uint64_t>(digit);
  }
  bool overflow() const noexcept { return overflow_; }
  int64_t signed_value(bool negative) const noexcept {
    if (!negative) return static_cast<int64_t>(value_);
    // value_ <= 2^63: negate in unsigned arithmetic, then convert without overflow.
    return value_ == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
                                         : -static_cast<int64_t>(value_);
  }

 private:
  uint64_t limit_;
  uint64_t limit_tens_;
  int limit_units_;
  uint64_t value_ = 0;
  bool overflow_ = false;
};

bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }

}  // namespace

decimal_result parse_int64(std::string_view text) noexcept {
  decimal_result result;
  size_t pos = 0;
  while (pos < text.size() && is_decimal_space(static_cast<unsigned char>(text[pos]))) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
    negative = text[pos] == '-';
    ++pos;
  }
  magnitude m(negative);
  while (pos < text.size() && is_digit(static_cast<unsigned char>(text[pos]))) {
    m.add_digit(text[pos] - '0');
    result.has_digits = true;
    ++pos;
  }
  if (!result.has_digits) return result;
  result.consumed = pos;
  result.overflow = m.overflow();
  result.value = m.signed_value(negative);
  return result;
}

bool read_int64(std::istream& in, int64_t& value) {
  // Straight from the buffer: numbers are read often and byte by byte.
  using traits = std::istream::traits_type;
  const std::istream::sentry ready(in, true);
  if (!ready) return false;
  std::streambuf& buffer = *in.rdbuf();
  const auto next = [&] {
    const int c = buffer.sbumpc();
    if (c == traits::eof()) in.setstate(std::ios_base::eofbit);
    return c;
  };
  int c = next();
  while (c != traits::eof() && is_decimal_space(c)) c = next();
  bool negative = false;
  if (c == '-' || c == '+') {
    negative = c == '-';
    c = next();
  }
  if (c == traits::eof() || !is_digit(c)) {
    if (c != traits::eof()) buffer.sungetc();
    return false;
  }
  magnitude m(negative);
  for (;;) {
    m.add_digit(c - '0');
    c = buffer.sgetc();
    if (c == traits::eof()) {
      in.setstate(std::ios_base::eofbit);
      break;
    }
    if (!is_digit(c)) break;
    buffer.sbumpc();
  }
  if (m.overflow()) return false;
  value = m.signed_value(negative);
  return true;
}

void append_uint64(std::string& out, uint64_t value) {
  char digits[20];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) out.push_back(digits[--n]);
}

void append_int64(std::string& out, int64_t value) {
  if (value < 0) {
    out.push_back('-');
    // Two's complement magnitude, defined for the minimum value too.
    append_uint64(out, uint64_t{0} - static_cast<uint64_t>(value));
  } else {
    append_uint64(out, static_cast<uint64_t>(value));
  }
}

std::string int64_to_string(int64_t value) {
  std::string out;
  append_int64(out, value);
  return out;
}

}  // namespace tesk::encoding
