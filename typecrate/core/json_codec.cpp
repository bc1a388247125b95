// JSON, in a minimal dialect: strings are raw bytes between double quotes with
// no escape sequences at all, numbers are signed 64-bit integers, true and
// false read as 1 and 0, and there is no null, fraction or exponent. Standard
// JSON that holds \" therefore fails or is cut short, and \uXXXX stays as
// literal text. The reader consumes exactly one value and leaves the rest of
// the stream.
#include <istream>
#include <ostream>
#include <stdexcept>
#include <string>

#include "typecrate/core/codec_io.h"
#include "typecrate/core/codecs.h"
#include "typecrate/core/decimal.h"
#include "typecrate/core/typecrate.h"

namespace tesk::encoding {
namespace {

constexpr int kEof = byte_reader::kEnd;

bool is_json_space(int c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// ------------------------------------------------------------------ writer

class json_writer {
 public:
  explicit json_writer(std::ostream& out) : sink_(out) {}

  uint32_t write_document(const typecrate& node) {
    const uint32_t result = write(node, 1);
    if (!sink_.flush() && result == TYPECRATE_OK) return TYPECRATE_ERR_STREAM;
    return result;
  }

 private:
  uint32_t write(const typecrate& node, uint32_t level) {
    if (level > TYPECRATE_MAX_DEPTH) return TYPECRATE_ERR_TYPE;
    switch (node.type()) {
      case TYPECRATE_STR: return write_string(node.str());
      case TYPECRATE_INT: sink_.append_int(node.get_int64()); return TYPECRATE_OK;
      case TYPECRATE_LIST: {
        sink_.put('[');
        const typed_vector& items = *node.list();
        for (uint32_t i = 0; i < items.size(); ++i) {
          if (i > 0) sink_.put(',');
          if (uint32_t result = write(items[i], level + 1)) return result;
        }
        sink_.put(']');
        return TYPECRATE_OK;
      }
      case TYPECRATE_MAP: {
        sink_.put('{');
        const typed_map& entries = *node.map();
        bool first = true;
        for (const auto& [key, child_holder] : entries.table()) {
          const typecrate* child = child_holder.get();
          if (child == nullptr) return TYPECRATE_ERR_KEY_MISSING;
          if (!first) sink_.put(',');
          first = false;
          if (uint32_t result = write_string(key)) return result;
          sink_.put(':');
          if (uint32_t result = write(*child, level + 1)) return result;
        }
        sink_.put('}');
        return TYPECRATE_OK;
      }
      default: return TYPECRATE_ERR_TYPE;
    }
  }

  // The dialect has no escapes: a double quote cannot be written.
  uint32_t write_string(std::string_view bytes) {
    if (bytes.find('"') != std::string_view::npos) return TYPECRATE_ERR_JSON_TEXT;
    sink_.put('"');
    sink_.append(bytes);
    sink_.put('"');
    return TYPECRATE_OK;
  }

  text_sink sink_;
};

// ------------------------------------------------------------------ reader

class json_reader {
 public:
  explicit json_reader(std::istream& in) : in_(in), bytes_(in) {}

  // Reads one value into node, which is cleared first.
  uint32_t read(typecrate& node, uint32_t level) {
    node.clear();
    if (level > TYPECRATE_MAX_DEPTH) return TYPECRATE_ERR_SYNTAX;
    int c = bytes_.get();
    while (is_json_space(c)) c = bytes_.get();
    if (c == kEof) return TYPECRATE_ERR_STREAM;
    if (c == '"') return read_string(node);
    if (c == 't' || c == 'T') return read_word(node, "true", 1);
    if (c == 'f' || c == 'F') return read_word(node, "false", 0);
    if (c == '-' || (c >= '0' && c <= '9')) {
      bytes_.unget();
      int64_t value = 0;
      if (!read_int64(in_, value)) return TYPECRATE_ERR_STREAM;
      node.set_int(value, TYPECRATE_SI64);
      return TYPECRATE_OK;
    }
    if (c == '[') return read_list(node, level);
    if (c == '{') return read_object(node, level);
    return TYPECRATE_ERR_SYNTAX;
  }

 private:
  // The bytes up to the next double quote; a backslash is an ordinary byte.
  // Read straight into the node, which stays NONE when the text is cut short.
  uint32_t read_string(typecrate& node) {
    std::string& bytes = node.as_string();
    if (!read_until(in_, '"', bytes)) {
      node.clear();
      return TYPECRATE_ERR_STREAM;
    }
    if (bytes.size() > UINT32_MAX) {
      node.clear();
      throw std::length_error("string longer than 4 GiB");
    }
    node.set_sub_type(TYPECRATE_DATA);
    return TYPECRATE_OK;
  }

  // "true" or "false" in any case; the first letter is already read.
  uint32_t read_word(typecrate& node, std::string_view word, int64_t value) {
    char rest[4];
    const auto count = static_cast<std::streamsize>(word.size() - 1);
    if (in_.read(rest, count).gcount() != count) return TYPECRATE_ERR_STREAM;
    for (size_t i = 1; i < word.size(); ++i) {
      const char c = rest[i - 1];
      if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != word[i]) return TYPECRATE_ERR_SYNTAX;
    }
    node.set_int(value, TYPECRATE_SINT);
    return TYPECRATE_OK;
  }

  // After an item: white space, then "," (more) or the closing byte (put back).
  uint32_t after_item(char close) {
    int c = bytes_.get();
    while (is_json_space(c)) c = bytes_.get();
    if (c == kEof) return TYPECRATE_ERR_STREAM;
    if (c == close) {
      bytes_.unget();
      return TYPECRATE_OK;
    }
    return c == ',' ? TYPECRATE_OK : TYPECRATE_ERR_JSON_TEXT;
  }

  uint32_t read_list(typecrate& node, uint32_t level) {
    typed_vector& items = node.as_list();
    for (;;) {
      const int c = bytes_.get();
      if (c == kEof) return TYPECRATE_ERR_STREAM;
      if (c == ']') return TYPECRATE_OK;
      bytes_.unget();
      if (uint32_t result = read(items.emplace_back(), level + 1)) return result;
      if (uint32_t result = after_item(']')) return result;
    }
  }

  uint32_t read_object(typecrate& node, uint32_t level) {
    typed_map& entries = node.as_map();
    for (;;) {
      int c = bytes_.get();
      if (c == kEof) return TYPECRATE_ERR_STREAM;
      if (c == '}') return TYPECRATE_OK;
      bytes_.unget();
      if (uint32_t result = read_key(level + 1)) return result;
      c = bytes_.get();
      while (is_json_space(c)) c = bytes_.get();
      if (c == kEof) return TYPECRATE_ERR_STREAM;
      if (c != ':') return TYPECRATE_ERR_JSON_TEXT;
      if (typecrate* existing = entries.find(key_)) {
        // A repeated key keeps its first position and takes the last value,
        // once that value has been read whole.
        typecrate value;
        if (uint32_t result = read(value, level + 1)) return result;
        existing->swap_contents(value);
      } else {
        // A new key's value is read in place; a value that fails takes its
        // key with it, so the map holds only values read whole.
        std::string key(std::move(key_));
        typecrate& value = *entries.insert_at(entries.size(), key);
        remove_on_failure undo{entries, key};
        if (uint32_t result = read(value, level + 1)) return result;
        undo.keep = true;
        key_ = std::move(key);  // its room serves the next key
      }
      if (uint32_t result = after_item('}')) return result;
    }
  }

  // Removes a key whose value was not read whole, also when reading threw.
  struct remove_on_failure {
    typed_map& entries;
    const std::string& key;
    bool keep = false;
    ~remove_on_failure() {
      if (!keep) entries.erase(key);
    }
  };

  // A key into key_: a non-empty string. Keys are read like any value, so a
  // key too deep or of another type fails as that value would.
  uint32_t read_key(uint32_t level) {
    int c = bytes_.get();
    while (is_json_space(c)) c = bytes_.get();
    if (c == '"' && level <= TYPECRATE_MAX_DEPTH) {
      if (!read_until(in_, '"', key_)) return TYPECRATE_ERR_STREAM;
      return key_.empty() ? TYPECRATE_ERR_SYNTAX : TYPECRATE_OK;
    }
    if (c != kEof) bytes_.unget();
    typecrate key;
    if (uint32_t result = read(key, level)) return result;
    if (key.type() != TYPECRATE_STR || key.str().empty()) return TYPECRATE_ERR_SYNTAX;
    key_.assign(key.str());
    return TYPECRATE_OK;
  }

  std::istream& in_;
  byte_reader bytes_;
  std::string key_;  // the key being read
};

}  // namespace

uint32_t write_json(std::ostream& out, const typecrate& node) { return json_writer(out).write_document(node); }

uint32_t read_json(std::istream& in, typecrate& node) { return json_reader(in).read(node, 1); }

}  // namespace tesk::encoding
