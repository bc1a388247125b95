// XML writer, by hand into the stream. Strict mode writes the self-describing
// dialect (elements "typecrate" and "item") that reads back to the same
// values; free mode writes map keys as element names, "<key>@" maps as their
// attributes and lists as runs of sibling groups.
//
// Everything written is well-formed: text XML cannot carry goes out in base64
// (strict) or is refused (free), names must be XML names, CR and attribute
// white space go out as character references, and "]]>" inside CDATA is split
// across two sections. The free writer cuts text and attribute values at their
// first NUL byte.
#include <ostream>
#include <string>

#include "typecrate/core/base64.h"
#include "typecrate/core/code_page.h"
#include "typecrate/core/codec_io.h"
#include "typecrate/core/codecs.h"
#include "typecrate/core/typecrate.h"
#include "typecrate/core/utf.h"
#include "typecrate/core/xml_text.h"

namespace tesk::encoding {
namespace {

constexpr std::string_view kUtf8Declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
constexpr std::string_view kGbkDeclaration = "<?xml version=\"1.0\" encoding=\"gbk\"?>";

bool is_printable_ascii(std::string_view bytes) noexcept {
  for (unsigned char c : bytes) {
    if (c < 0x20 || c > 0x7F) return false;
  }
  return true;
}

bool is_ascii(std::string_view bytes) noexcept {
  for (unsigned char c : bytes) {
    if (c >= 0x80) return false;
  }
  return true;
}

class xml_writer {
 public:
  xml_writer(std::ostream& out, const typecrate& root)
      : sink_(out), trim_(root.has_flag(TYPECRATE_XML_TRIM)), gbk_(root.has_flag(TYPECRATE_XML_GBK)) {}

  uint32_t write_document(const typecrate& root, bool free) {
    sink_.append(gbk_ ? kGbkDeclaration : kUtf8Declaration);
    uint32_t result = free ? write_free(root, 0, 1) : write_strict(root, 0, 1);
    // A document needs its root element.
    if (result == TYPECRATE_OK && free && root_elements_ == 0) result = TYPECRATE_ERR_TYPE;
    if (!sink_.flush() && result == TYPECRATE_OK) result = TYPECRATE_ERR_STREAM;
    return result;
  }

 private:
  // ---------------------------------------------------------------- strict

  uint32_t write_strict(const typecrate& node, uint32_t depth, uint32_t level) {
    if (level > TYPECRATE_MAX_DEPTH) return TYPECRATE_ERR_TYPE;
    switch (node.type()) {
      case TYPECRATE_STR: {
        line(depth);
        const std::string_view text = node.str();
        const bool as_text = node.sub_type() == TYPECRATE_TEXT ? is_xml_text(text) : is_printable_ascii(text);
        if (as_text) {
          sink_.append("<typecrate type=\"str\">");
          append_xml_escaped(sink_.text(), text, false);
        } else {
          sink_.append("<typecrate type=\"str\" encoding=\"base64\">");
          sink_.append(base64_encode(text));
        }
        sink_.append("</typecrate>");
        return TYPECRATE_OK;
      }
      case TYPECRATE_INT:
        line(depth);
        sink_.append("<typecrate type=\"int\">");
        sink_.append_int(node.get_int64());
        sink_.append("</typecrate>");
        return TYPECRATE_OK;
      case TYPECRATE_LIST: {
        line(depth);
        sink_.append("<typecrate type=\"list\">");
        const typed_vector& items = *node.list();
        for (uint32_t i = 0; i < items.size(); ++i) {
          if (uint32_t result = write_strict(items[i], depth + 1, level + 1)) return result;
        }
        line(depth);
        sink_.append("</typecrate>");
        return TYPECRATE_OK;
      }
      case TYPECRATE_MAP: {
        line(depth);
        sink_.append("<typecrate type=\"map\">");
        const typed_map& entries = *node.map();
        for (const auto& [key, child_holder] : entries.table()) {
          const typecrate* child = child_holder.get();
          if (child == nullptr) return TYPECRATE_ERR_KEY_MISSING;
          line(depth + 1);
          sink_.append("<item key=\"");
          if (is_xml_text(key)) {
            append_xml_escaped(sink_.text(), key, true);
            sink_.append("\">");
          } else {
            sink_.append(base64_encode(key));
            sink_.append("\" encoding=\"base64\">");
          }
          if (uint32_t result = write_strict(*child, depth + 2, level + 1)) return result;
          line(depth + 1);
          sink_.append("</item>");
        }
        line(depth);
        sink_.append("</typecrate>");
        return TYPECRATE_OK;
      }
      default: return TYPECRATE_ERR_TYPE;
    }
  }

  // ---------------------------------------------------------------- free

  uint32_t write_free(const typecrate& node, uint32_t depth, uint32_t level) {
    if (level > TYPECRATE_MAX_DEPTH) return TYPECRATE_ERR_TYPE;
    if (const typed_vector* items = node.list()) {
      // Each item is a group of sibling elements at this same depth.
      for (uint32_t i = 0; i < items->size(); ++i) {
        if (uint32_t result = write_free((*items)[i], depth, level + 1)) return result;
      }
      return TYPECRATE_OK;
    }
    const typed_map* entries = node.map();
    if (entries == nullptr) return TYPECRATE_ERR_TYPE;
    for (const std::string& key : entries->keys()) {
      const bool attribute_key = !key.empty() && key.back() == '@';
      const std::string_view element = attribute_key ? std::string_view(key).substr(0, key.size() - 1) : key;
      if (attribute_key && entries->contains(element)) continue;  // written with its element
      if (depth == 0 && ++root_elements_ > 1) return TYPECRATE_ERR_XML_ROOTS;
      const typecrate* value = entries->find(element);
      const typecrate* attributes = entries->find(std::string(element) + '@');
      if (value == nullptr && attributes == nullptr) return TYPECRATE_ERR_KEY_MISSING;

      std::string name;
      if (uint32_t result = xml_name(element, name)) return result;
      line(depth);
      sink_.put('<');
      sink_.append(name);
      if (attributes != nullptr) {
        if (uint32_t result = write_attributes(*attributes)) return result;
      }
      if (uint32_t result = write_free_content(value, name, depth, level)) return result;
    }
    return TYPECRATE_OK;
  }

  // What follows "<name" and its attributes; level is the map's.
  uint32_t write_free_content(const typecrate* value, std::string_view name, uint32_t depth, uint32_t level) {
    if (value != nullptr && level + 1 > TYPECRATE_MAX_DEPTH) return TYPECRATE_ERR_TYPE;
    if (value == nullptr || (value->type() == TYPECRATE_STR && value->str().empty())) {
      sink_.append("/>");
      return TYPECRATE_OK;
    }
    sink_.put('>');
    switch (value->type()) {
      case TYPECRATE_INT: sink_.append_int(value->get_int64()); break;
      case TYPECRATE_STR: {
        const uint32_t result =
            value->sub_type() == TYPECRATE_DATA ? write_cdata(value->str()) : write_text(value->str(), false);
        if (result != TYPECRATE_OK) return result;
        break;
      }
      default:
        if (uint32_t result = write_free(*value, depth + 1, level + 1)) return result;
        line(depth);
        break;
    }
    sink_.append("</");
    sink_.append(name);
    sink_.put('>');
    return TYPECRATE_OK;
  }

  uint32_t write_attributes(const typecrate& attributes) {
    const typed_map* entries = attributes.map();
    if (entries == nullptr) return TYPECRATE_ERR_TYPE;
    for (const auto& [key, value_holder] : entries->table()) {
      const typecrate* value = value_holder.get();
      if (value == nullptr) return TYPECRATE_ERR_KEY_MISSING;
      std::string name;
      if (uint32_t result = xml_name(key, name)) return result;
      sink_.put(' ');
      sink_.append(name);
      sink_.append("=\"");
      if (value->type() == TYPECRATE_STR) {
        if (uint32_t result = write_text(value->str(), true)) return result;
      } else if (value->type() == TYPECRATE_INT) {
        sink_.append_int(value->get_int64());
      } else {
        return TYPECRATE_ERR_TYPE;
      }
      sink_.put('"');
    }
    return TYPECRATE_OK;
  }

  // Text up to its first NUL, escaped, in the document's encoding.
  uint32_t write_text(std::string_view text, bool attribute) {
    text = text.substr(0, text.find('\0'));
    if (!is_xml_text(text)) return TYPECRATE_ERR_TYPE;
    if (!gbk_) {
      append_xml_escaped(sink_.text(), text, attribute);
      return TYPECRATE_OK;
    }
    std::string escaped;
    append_xml_escaped(escaped, text, attribute);
    return append_gbk(escaped);
  }

  // Raw bytes in CDATA sections: "]]>" is split across two sections.
  uint32_t write_cdata(std::string_view bytes) {
    if (!is_xml_text(bytes)) return TYPECRATE_ERR_TYPE;
    std::string section = "<![CDATA[";
    for (size_t start = 0;;) {
      const size_t end = bytes.find("]]>", start);
      if (end == std::string_view::npos) {
        section.append(bytes.substr(start));
        break;
      }
      section.append(bytes.substr(start, end + 2 - start));
      section.append("]]><![CDATA[");
      start = end + 2;
    }
    section.append("]]>");
    if (!gbk_) {
      sink_.append(section);
      return TYPECRATE_OK;
    }
    return append_gbk(section);
  }

  uint32_t append_gbk(std::string_view utf8) {
    std::string converted;
    if (!utf8_to_gbk(utf8, converted)) return TYPECRATE_ERR_TYPE;
    sink_.append(converted);
    return TYPECRATE_OK;
  }

  // An element or attribute name as written: it must be an XML name and, in a
  // GBK document, one that GBK holds without loss.
  uint32_t xml_name(std::string_view name, std::string& out) const {
    if (!is_xml_name(name)) return TYPECRATE_ERR_TYPE;
    if (!gbk_ || is_ascii(name)) {
      out.assign(name);
      return TYPECRATE_OK;
    }
    std::u16string back;
    const gbk_code_page& gbk = gbk_code_page_in_use();
    if (!gbk.from_utf16(utf8_to_utf16(name), out) || !gbk.to_utf16(out, back) || back != utf8_to_utf16(name)) {
      return TYPECRATE_ERR_TYPE;
    }
    return TYPECRATE_OK;
  }

  void line(uint32_t depth) {
    if (trim_) return;
    sink_.append("\r\n");
    sink_.text().append(depth, '\t');
  }

  text_sink sink_;
  const bool trim_;
  const bool gbk_;
  uint32_t root_elements_ = 0;
};

}  // namespace

uint32_t write_xml(std::ostream& out, const typecrate& node) {
  if (!out.good()) return TYPECRATE_ERR_INVALID;
  const bool free = node.has_flag(TYPECRATE_XML_FREE);
  if (!free && node.has_flag(TYPECRATE_XML_GBK)) return TYPECRATE_ERR_INVALID;
  return xml_writer(out, node).write_document(node, free);
}

}  // namespace tesk::encoding
