// BEN: bencode text. Byte strings "4:spam", integers "i-3e", lists "l...e",
// dictionaries "d<key><value>...e" with keys in the map's key order.
#include <istream>
#include <limits>
#include <ostream>
#include <string>

#include "typecrate/core/codec_io.h"
#include "typecrate/core/codecs.h"
#include "typecrate/core/decimal.h"
#include "typecrate/core/typecrate.h"

namespace tesk::encoding {
namespace {

constexpr int kEof = std::istream::traits_type::eof();

// ------------------------------------------------------------------ writer

class ben_writer {
 public:
  explicit ben_writer(std::ostream& out) : out_(out) {}

  uint32_t write(const typecrate& node, uint32_t depth) {
    if (depth > TYPECRATE_MAX_DEPTH) return TYPECRATE_ERR_TYPE;
    switch (node.type()) {
      case TYPECRATE_STR: write_string(node.str()); break;
      case TYPECRATE_INT:
        scratch_.assign(1, 'i');
        append_int64(scratch_, node.get_int64());
        scratch_.push_back('e');
        write_bytes(out_, scratch_);
        break;
      case TYPECRATE_LIST: {
        out_.put('l');
        const typed_vector& items = *node.list();
        for (uint32_t i = 0; i < items.size(); ++i) {
          if (uint32_t result = write(items[i], depth + 1)) return result;
        }
        out_.put('e');
        break;
      }
      case TYPECRATE_MAP: {
        out_.put('d');
        const typed_map& entries = *node.map();
        for (const auto& [key, child_holder] : entries.table()) {
          const typecrate* child = child_holder.get();
          if (child == nullptr) return TYPECRATE_ERR_KEY_MISSING;
          write_string(key);
          if (uint32_t result = write(*child, depth + 1)) return result;
        }
        out_.put('e');
        break;
      }
      default: return TYPECRATE_ERR_TYPE;
    }
    return out_.fail() ? TYPECRATE_ERR_STREAM : TYPECRATE_OK;
  }

 private:
  void write_string(std::string_view bytes) {
    scratch_.clear();
    append_uint64(scratch_, bytes.size());
    scratch_.push_back(':');
    write_bytes(out_, scratch_);
    write_bytes(out_, bytes);
  }

  std::ostream& out_;
  std::string scratch_;
};

// ------------------------------------------------------------------ reader

class ben_reader {
 public:
  explicit ben_reader(std::istream& in) : in_(in) {}

  // Reads one value into node, which is cleared first.
  uint32_t read(typecrate& node, uint32_t depth) {
    node.clear();
    if (depth > TYPECRATE_MAX_DEPTH) return TYPECRATE_ERR_BEN_SYNTAX;
    const int c = get_non_space(in_);
    if (c == kEof) return TYPECRATE_ERR_STREAM;
    if (c >= '0' && c <= '9') {
      in_.unget();
      std::string bytes;
      if (uint32_t result = read_string(bytes)) return result;
      node.set_buffer(bytes);
      return TYPECRATE_OK;
    }
    switch (c) {
      case 'i': return read_int(node);
      case 'l': return read_list(node, depth);
      case 'd': return read_dictionary(node, depth);
      default: return TYPECRATE_ERR_BEN_SYNTAX;
    }
  }

 private:
  // "<length>:<bytes>". A negative length is a syntax error; a number outside
  // 64 bits, or a length the data cannot hold, ends the data mid-value.
  uint32_t read_string(std::string& bytes) {
    int64_t length = 0;
    if (!read_int64(in_, length)) return TYPECRATE_ERR_STREAM;
    if (length < 0) return TYPECRATE_ERR_BEN_SYNTAX;
    if (uint32_t result = expect(':')) return result;
    if (static_cast<uint64_t>(length) > std::numeric_limits<uint32_t>::max()) return TYPECRATE_ERR_STREAM;
    return read_exact(in_, static_cast<uint64_t>(length), bytes) ? TYPECRATE_OK : TYPECRATE_ERR_STREAM;
  }

  // The next character, white space skipped, must be c.
  uint32_t expect(char c) {
    const int got = get_non_space(in_);
    if (got == kEof) return TYPECRATE_ERR_STREAM;
    return got == c ? TYPECRATE_OK : TYPECRATE_ERR_BEN_SYNTAX;
  }

  uint32_t read_int(typecrate& node) {
    node.set_int(0, TYPECRATE_UI64);
    int64_t value = 0;
    if (!read_int64(in_, value)) return TYPECRATE_ERR_STREAM;
    if (uint32_t result = expect('e')) return result;
    node.set_int(value, TYPECRATE_SI64);
    return TYPECRATE_OK;
  }

  // After an item: "e" ends the container (true), anything else is put back.
  uint32_t at_end(bool& end) {
    const int c = get_non_space(in_);
    if (c == kEof) return TYPECRATE_ERR_STREAM;
    end = c == 'e';
    if (!end) in_.unget();
    return TYPECRATE_OK;
  }

  uint32_t read_list(typecrate& node, uint32_t depth) {
    typed_vector& items = node.as_list();
    for (bool end = false;;) {
      if (uint32_t result = at_end(end)) return result;
      if (end) return TYPECRATE_OK;
      if (uint32_t result = read(items.emplace_back(), depth + 1)) return result;
      if (uint32_t result = at_end(end)) return result;
      if (end) return TYPECRATE_OK;
    }
  }

  uint32_t read_dictionary(typecrate& node, uint32_t depth) {
    typed_map& entries = node.as_map();
    std::string key;
    for (bool end = false;;) {
      if (uint32_t result = at_end(end)) return result;
      if (end) return TYPECRATE_OK;
      if (uint32_t result = read_string(key)) return result;
      typecrate value;
      if (uint32_t result = read(value, depth + 1)) return result;
      // A repeated key keeps its first position and takes the last value.
      entries.item(key).swap_contents(value);
      if (uint32_t result = at_end(end)) return result;
      if (end) return TYPECRATE_OK;
    }
  }

  std::istream& in_;
};

}  // namespace

uint32_t write_ben(std::ostream& out, const typecrate& node) { return ben_writer(out).write(node, 1); }

uint32_t read_ben(std::istream& in, typecrate& node) { return ben_reader(in).read(node, 1); }

}  // namespace tesk::encoding
