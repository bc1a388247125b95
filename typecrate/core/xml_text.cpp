#include "typecrate/core/xml_text.h"

#include <expat.h>

#include <climits>
#include <memory>

#include "typecrate/core/utf.h"

namespace tesk::encoding {
namespace {

bool is_xml_char(char32_t cp) noexcept {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

bool is_ascii_name_start(unsigned char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
}

bool is_ascii_name_char(unsigned char c) noexcept {
  return is_ascii_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

struct parser_free {
  void operator()(XML_Parser parser) const noexcept { XML_ParserFree(parser); }
};

// Which characters beyond ASCII may stand in a name differs between editions
// of XML; the reader's own parser decides, on an empty element of that name.
bool expat_accepts_name(std::string_view name) {
  if (name.size() > static_cast<size_t>(INT_MAX) - 3) return false;
  std::unique_ptr<XML_ParserStruct, parser_free> parser(XML_ParserCreate("UTF-8"));
  if (!parser) return false;
  std::string document = "<";
  document.append(name);
  document.append("/>");
  return XML_Parse(parser.get(), document.data(), static_cast<int>(document.size()), XML_TRUE) == XML_STATUS_OK;
}

}  // namespace

bool is_xml_text(std::string_view text) noexcept {
  size_t pos = 0;
  char32_t cp = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x20 && byte < 0x80) {
      ++pos;
      continue;
    }
    if (!decode_utf8(text, pos, cp) || !is_xml_char(cp)) return false;
  }
  return true;
}

bool is_xml_name(std::string_view name) {
  if (name.empty()) return false;
  bool ascii = true;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80) {
      ascii = false;
    } else if (i == 0 ? !is_ascii_name_start(c) : !is_ascii_name_char(c)) {
      return false;
    }
  }
  // Every ASCII byte is a name character, so the name is one token.
  return ascii || (is_xml_text(name) && expat_accepts_name(name));
}

void append_xml_escaped(std::string& out, std::string_view text, bool attribute) {
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < text.size(); ++i) {
    const char* replacement = nullptr;
    switch (text[i]) {
      case '<': replacement = "&lt;"; break;
      case '>': replacement = "&gt;"; break;
      case '&': replacement = "&amp;"; break;
      case '\'': replacement = "&apos;"; break;
      case '"': replacement = "&quot;"; break;
      case '\r': replacement = "&#13;"; break;
      case '\t': replacement = attribute ? "&#9;" : nullptr; break;
      case '\n': replacement = attribute ? "&#10;" : nullptr; break;
      default: break;
    }
    if (replacement == nullptr) continue;
    out.append(text.data() + run, i - run);
    out.append(replacement);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

}  // namespace tesk::encoding
