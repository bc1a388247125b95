// INI text: a map of sections, each a map of key to value. The reader keeps
// everything as it stands (no trimming) and cuts a value before its last "#",
// so "k=http://h/#x" reads as "http://h/". The writer refuses what would read
// back as other lines or sections: CR, LF or NUL anywhere, "]" in or an empty
// section name, and a key that is empty, holds "=" or starts with "[" or "#".
#include <algorithm>
#include <istream>
#include <ostream>
#include <string>

#include "typecrate/core/codec_io.h"
#include "typecrate/core/codecs.h"
#include "typecrate/core/typecrate.h"

namespace tesk::encoding {
namespace {

bool holds_line_break_or_nul(std::string_view text) noexcept {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool is_section_name(std::string_view name) noexcept {
  return !name.empty() && name.find(']') == std::string_view::npos && !holds_line_break_or_nul(name);
}

bool is_key(std::string_view key) noexcept {
  return !key.empty() && key.front() != '[' && key.front() != '#' && key.find('=') == std::string_view::npos &&
         !holds_line_break_or_nul(key);
}

uint32_t write_sections(text_sink& sink, const typecrate& node) {
  const typed_map* sections = node.map();
  if (sections == nullptr) return TYPECRATE_ERR_TYPE;
  for (const auto& [name, section_holder] : sections->table()) {
    const typecrate* section = section_holder.get();
    if (section == nullptr) return TYPECRATE_ERR_KEY_MISSING;
    if (!is_section_name(name)) return TYPECRATE_ERR_TYPE;
    sink.put('[');
    sink.append(name);
    sink.append("]\r\n");
    const typed_map* entries = section->map();
    if (entries == nullptr) return TYPECRATE_ERR_TYPE;
    for (const auto& [key, value_holder] : entries->table()) {
      const typecrate* value = value_holder.get();
      if (value == nullptr) return TYPECRATE_ERR_KEY_MISSING;
      if (!is_key(key)) return TYPECRATE_ERR_TYPE;
      if (value->type() == TYPECRATE_STR) {
        if (holds_line_break_or_nul(value->str())) return TYPECRATE_ERR_TYPE;
        sink.append(key);
        sink.put('=');
        sink.append(value->str());
      } else if (value->type() == TYPECRATE_INT) {
        sink.append(key);
        sink.put('=');
        sink.append_int(value->get_int64());
      } else {
        return TYPECRATE_ERR_TYPE;
      }
      sink.append("\r\n");
    }
    sink.append("\r\n");
  }
  return TYPECRATE_OK;
}

// One line (CR dropped) into the node; section is the current section or null.
uint32_t read_line(std::string_view line, typecrate& node, typecrate*& section) {
  if (line.empty() || line.front() == '#') return TYPECRATE_OK;
  if (line.front() == '[') {
    const size_t close = line.find(']');
    if (close == std::string_view::npos || close == 1) return TYPECRATE_ERR_SYNTAX;
    section = &node.map_item(line.substr(1, close - 1));  // text after "]" is ignored
    section->as_map();
    return TYPECRATE_OK;
  }
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return TYPECRATE_OK;
  if (equals == 0 || section == nullptr) return TYPECRATE_ERR_SYNTAX;
  std::string_view value = line.substr(equals + 1);
  value = value.substr(0, value.rfind('#'));
  section->map_item(line.substr(0, equals)).set_buffer(value);
  return TYPECRATE_OK;
}

}  // namespace

uint32_t write_ini(std::ostream& out, const typecrate& node) {
  text_sink sink(out);
  uint32_t result = write_sections(sink, node);
  if (!sink.flush() && result == TYPECRATE_OK) result = TYPECRATE_ERR_STREAM;
  return result;
}

uint32_t read_ini(std::istream& in, typecrate& node) {
  if (!in.good()) return TYPECRATE_ERR_INVALID;
  node.clear();
  typecrate* section = nullptr;
  std::string line;
  if (in.peek() == std::istream::traits_type::eof()) return in.bad() ? TYPECRATE_ERR_STREAM : TYPECRATE_OK;
  // Every line, the last one also without its "\n"; the reader always meets the end.
  for (bool more = true; more;) {
    more = read_until(in, '\n', line);
    if (in.bad()) return TYPECRATE_ERR_STREAM;
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    if (uint32_t result = read_line(line, node, section)) return result;
  }
  return TYPECRATE_OK;
}

}  // namespace tesk::encoding
