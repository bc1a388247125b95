// Code page 936 through iconv, for the native build. glibc's GBK table and
// Windows' code page 936 differ at a few points; the Windows build uses the
// system's own.
#include <errno.h>
#include <iconv.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "typecrate/core/code_page.h"

namespace tesk::encoding {
namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr char kUtf16[] = "UTF-16BE";
#else
constexpr char kUtf16[] = "UTF-16LE";
#endif
constexpr char kGbk[] = "GBK";
constexpr char16_t kReplacement = 0xFFFD;

// A conversion descriptor carries state, so every conversion opens its own.
class iconv_handle {
 public:
  iconv_handle(const char* to, const char* from) noexcept : cd_(iconv_open(to, from)) {}
  ~iconv_handle() {
    if (valid()) iconv_close(cd_);
  }
  iconv_handle(const iconv_handle&) = delete;
  iconv_handle& operator=(const iconv_handle&) = delete;

  bool valid() const noexcept { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const noexcept { return cd_; }

 private:
  iconv_t cd_;
};

// Converts all of input. Where a character cannot be converted, skip(input
// left) tells how many bytes to step over and replace() appends the stand-in.
// Out holds raw bytes of the target encoding.
template <typename Skip, typename Replace>
bool convert_all(const iconv_handle& cd, const char* input, size_t size, std::string& out, Skip skip, Replace replace) {
  char* in = const_cast<char*>(input);  // iconv's signature; the input is not written
  size_t in_left = size;
  char buffer[1024];
  while (in_left > 0) {
    char* o = buffer;
    size_t o_left = sizeof(buffer);
    const size_t result = iconv(cd.get(), &in, &in_left, &o, &o_left);
    out.append(buffer, static_cast<size_t>(o - buffer));
    if (result != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    if (errno != EILSEQ && errno != EINVAL) return false;
    const size_t step = skip(in, in_left);
    in += step;
    in_left -= step;
    replace(out);
  }
  return true;
}

char16_t unit_at(const char* p) noexcept {
  char16_t unit;
  std::memcpy(&unit, p, sizeof(unit));
  return unit;
}

// Every two-byte sequence with a lead byte of 0x80 or more, converted once.
class pair_table {
 public:
  pair_table() noexcept {
    values_.fill(-1);
    iconv_handle cd(kUtf16, kGbk);
    if (!cd.valid()) return;
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
      for (unsigned trail = 0; trail <= 0xFF; ++trail) {
        char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        char16_t units[2] = {};
        char* in = pair;
        size_t in_left = sizeof(pair);
        char* out = reinterpret_cast<char*>(units);
        size_t out_left = sizeof(units);
        iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
        const size_t result = iconv(cd.get(), &in, &in_left, &out, &out_left);
        const bool one_unit = result != static_cast<size_t>(-1) && in_left == 0 && out_left == sizeof(char16_t);
        if (one_unit && (units[0] < 0xD800 || units[0] > 0xDFFF)) values_[index(lead, trail)] = units[0];
      }
    }
  }

  int get(unsigned char lead, unsigned char trail) const noexcept {
    return lead < 0x80 ? -1 : values_[index(lead, trail)];
  }

 private:
  static size_t index(unsigned lead, unsigned trail) noexcept { return (lead - 0x80) * 256 + trail; }

  std::array<int32_t, 128 * 256> values_;
};

class iconv_gbk final : public gbk_code_page {
 public:
  bool from_utf16(std::u16string_view text, std::string& out) const override {
    out.clear();
    iconv_handle cd(kGbk, kUtf16);
    if (!cd.valid()) return false;
    const auto skip = [](const char* in, size_t left) -> size_t {
      // A surrogate pair is one character.
      const char16_t unit = unit_at(in);
      if (unit >= 0xD800 && unit <= 0xDBFF && left >= 4) {
        const char16_t next = unit_at(in + 2);
        if (next >= 0xDC00 && next <= 0xDFFF) return 4;
      }
      return left >= 2 ? 2 : left;
    };
    const bool ok = convert_all(cd, reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t), out,
                                skip, [](std::string& o) { o.push_back('?'); });
    if (!ok) out.clear();
    return ok;
  }

  bool to_utf16(std::string_view bytes, std::u16string& out) const override {
    out.clear();
    iconv_handle cd(kUtf16, kGbk);
    if (!cd.valid()) return false;
    std::string raw;
    const auto replace = [](std::string& o) {
      const char16_t unit = kReplacement;
      o.append(reinterpret_cast<const char*>(&unit), sizeof(unit));
    };
    if (!convert_all(cd, bytes.data(), bytes.size(), raw, [](const char*, size_t) -> size_t { return 1; }, replace)) {
      return false;
    }
    out.resize(raw.size() / sizeof(char16_t));
    std::memcpy(out.data(), raw.data(), out.size() * sizeof(char16_t));
    return true;
  }

  int pair_to_utf16(unsigned char lead, unsigned char trail) const noexcept override {
    static const pair_table table;
    return table.get(lead, trail);
  }
};

}  // namespace

const gbk_code_page& system_gbk_code_page() noexcept {
  static const iconv_gbk converter;
  return converter;
}

}  // namespace tesk::encoding
