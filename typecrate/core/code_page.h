// Code page 936 (GBK): the narrow Chinese text of GBK XML documents, of LOG
// dumps and of the map keys the COM layer hands out. The system's converter is
// Windows' own code page 936 in the Windows build and iconv natively; tests
// can put another in its place.
#pragma once

#include <string>
#include <string_view>

namespace tesk::encoding {

class gbk_code_page {
 public:
  virtual ~gbk_code_page() = default;

  // UTF-16 to GBK; a character GBK cannot hold becomes '?'. False when the
  // conversion cannot be done at all.
  virtual bool from_utf16(std::u16string_view text, std::string& out) const = 0;
  // GBK to UTF-16 (precomposed). False when the conversion cannot be done at all.
  virtual bool to_utf16(std::string_view bytes, std::u16string& out) const = 0;
  // The UTF-16 unit of one two-byte GBK character; -1 when the pair is not one.
  virtual int pair_to_utf16(unsigned char lead, unsigned char trail) const noexcept = 0;
};

// The system's converter.
const gbk_code_page& system_gbk_code_page() noexcept;

// The converter in use: the system's unless a test put another in place.
const gbk_code_page& gbk_code_page_in_use() noexcept;

// Test seam: puts converter in place (null: the system's again) and returns
// the one it replaces (null for the system's).
const gbk_code_page* replace_gbk_code_page(const gbk_code_page* converter) noexcept;

// UTF-8 text as GBK bytes, through UTF-16 as the system converts it. Invalid
// UTF-8 becomes U+FFFD first (and so '?').
bool utf8_to_gbk(std::string_view text, std::string& out);

}  // namespace tesk::encoding
