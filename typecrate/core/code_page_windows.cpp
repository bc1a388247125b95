// Code page 936 through the system's own tables. The only Windows header of the
// core lives here, in the Windows build alone.
#include <windows.h>

#include <climits>

#include "typecrate/core/code_page.h"

namespace tesk::encoding {
namespace {

constexpr UINT kGbk = 936;
static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 is wchar_t on Windows");

class windows_gbk final : public gbk_code_page {
 public:
  bool from_utf16(std::u16string_view text, std::string& out) const override {
    out.clear();
    if (text.empty()) return true;
    if (text.size() > static_cast<size_t>(INT_MAX)) return false;
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    const int length = static_cast<int>(text.size());
    const int needed = WideCharToMultiByte(kGbk, 0, wide, length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return false;
    out.resize(static_cast<size_t>(needed));
    const int written = WideCharToMultiByte(kGbk, 0, wide, length, out.data(), needed, nullptr, nullptr);
    if (written <= 0) {
      out.clear();
      return false;
    }
    out.resize(static_cast<size_t>(written));
    return true;
  }

  bool to_utf16(std::string_view bytes, std::u16string& out) const override {
    out.clear();
    if (bytes.empty()) return true;
    if (bytes.size() > static_cast<size_t>(INT_MAX)) return false;
    const int length = static_cast<int>(bytes.size());
    const int needed = MultiByteToWideChar(kGbk, MB_PRECOMPOSED, bytes.data(), length, nullptr, 0);
    if (needed <= 0) return false;
    out.resize(static_cast<size_t>(needed));
    const int written =
        MultiByteToWideChar(kGbk, MB_PRECOMPOSED, bytes.data(), length, reinterpret_cast<wchar_t*>(out.data()), needed);
    if (written <= 0) {
      out.clear();
      return false;
    }
    out.resize(static_cast<size_t>(written));
    return true;
  }

  int pair_to_utf16(unsigned char lead, unsigned char trail) const noexcept override {
    const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
    wchar_t units[2] = {};
    if (MultiByteToWideChar(kGbk, MB_ERR_INVALID_CHARS, pair, 2, units, 2) != 1) return -1;
    return units[0] >= 0xD800 && units[0] <= 0xDFFF ? -1 : static_cast<int>(units[0]);
  }
};

}  // namespace

const gbk_code_page& system_gbk_code_page() noexcept {
  static const windows_gbk converter;
  return converter;
}

}  // namespace tesk::encoding
