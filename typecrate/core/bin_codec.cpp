// BIN: a compact binary image of a node shaped like a fixed record. The wire
// holds only lengths, counts and raw values, so the reader fills a node that
// already has the data's shape (the template).
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>
#include <string>

#include "typecrate/core/codec_io.h"
#include "typecrate/core/codecs.h"
#include "typecrate/core/hex.h"
#include "typecrate/core/memory_stream.h"
#include "typecrate/core/typecrate.h"

namespace tesk::encoding {
namespace {

constexpr uint64_t kMaxU32 = std::numeric_limits<uint32_t>::max();

// Bytes of an integer of this sub-type on the wire; 0 when it has no BIN form.
unsigned int_width(uint32_t sub_type) noexcept {
  switch (sub_type) {
    case TYPECRATE_SI8:
    case TYPECRATE_UI8: return 1;
    case TYPECRATE_SI16:
    case TYPECRATE_UI16: return 2;
    case TYPECRATE_SI32:
    case TYPECRATE_UI32:
    case TYPECRATE_SINT:
    case TYPECRATE_UINT: return 4;
    case TYPECRATE_SI64:
    case TYPECRATE_UI64: return 8;
    default: return 0;
  }
}

bool is_signed_sub_type(uint32_t sub_type) noexcept {
  return sub_type == TYPECRATE_SI8 || sub_type == TYPECRATE_SI16 || sub_type == TYPECRATE_SI32 ||
         sub_type == TYPECRATE_SINT || sub_type == TYPECRATE_SI64;
}

// ------------------------------------------------------------------ writer

class bin_writer {
 public:
  bin_writer(std::ostream& out, bool big_endian) : out_(out), big_endian_(big_endian) {}

  uint32_t write(const typecrate& node, uint32_t depth) {
    if (depth > TYPECRATE_MAX_DEPTH) return TYPECRATE_ERR_TYPE;
    uint32_t result = TYPECRATE_OK;
    switch (node.type()) {
      case TYPECRATE_STR: result = write_string(node); break;
      case TYPECRATE_INT: result = write_int(node); break;
      case TYPECRATE_LIST: result = write_list(*node.list(), depth); break;
      case TYPECRATE_MAP: result = write_map(node, depth); break;
      default: return TYPECRATE_ERR_TYPE;
    }
    if (result != TYPECRATE_OK) return result;
    return out_.fail() ? TYPECRATE_ERR_STREAM : TYPECRATE_OK;
  }

 private:
  // The number of bytes a node's BIN form takes, in 64 bits so an image that
  // does not fit the 32-bit struct size is refused instead of wrapped.
  static uint32_t bin_size(const typecrate& node, uint32_t depth, uint64_t& size) {
    if (depth > TYPECRATE_MAX_DEPTH) return TYPECRATE_ERR_TYPE;
    size = 0;
    switch (node.type()) {
      case TYPECRATE_STR: {
        uint64_t length = node.str().size();
        if (node.has_flag(TYPECRATE_BIN_HEX_STRING)) length /= 2;
        size = length + 4;
        break;
      }
      case TYPECRATE_INT: size = int_width(node.sub_type()); break;
      case TYPECRATE_LIST:
        size = 4;
        for (uint32_t i = 0; i < node.list()->size(); ++i) {
          uint64_t item = 0;
          if (uint32_t result = bin_size((*node.list())[i], depth + 1, item)) return result;
          size += item;
        }
        break;
      case TYPECRATE_MAP:
        size = node.has_flag(TYPECRATE_BIN_NO_STRUCT_SIZE) ? 0 : 4;
        for (const auto& entry : node.map()->table()) {
          uint64_t child = 0;
          if (uint32_t result = bin_size(*entry.second, depth + 1, child)) return result;
          size += child;
        }
        break;
      default: break;
    }
    return size > kMaxU32 + 4 ? TYPECRATE_ERR_INVALID : TYPECRATE_OK;
  }

  uint32_t write_u32(uint64_t value) {
    if (value > kMaxU32) return TYPECRATE_ERR_INVALID;
    write_uint(value, 4);
    return TYPECRATE_OK;
  }

  void write_uint(uint64_t value, unsigned width) {
    char bytes[8];
    for (unsigned i = 0; i < width; ++i) {
      const unsigned shift = 8 * (big_endian_ ? width - 1 - i : i);
      bytes[i] = static_cast<char>((value >> shift) & 0xFF);
    }
    out_.write(bytes, width);
  }

  uint32_t write_string(const typecrate& node) {
    std::string_view text = node.str();
    if (!node.has_flag(TYPECRATE_BIN_HEX_STRING)) {
      if (uint32_t result = write_u32(text.size())) return result;
      write_bytes(out_, text);
      return TYPECRATE_OK;
    }
    std::string bytes;
    if (!text.empty() && !from_hex(text, bytes)) return TYPECRATE_ERR_HEX;
    if (uint32_t result = write_u32(bytes.size())) return result;
    write_bytes(out_, bytes);
    return TYPECRATE_OK;
  }

  uint32_t write_int(const typecrate& node) {
    const unsigned width = int_width(node.sub_type());
    if (width == 0) return TYPECRATE_ERR_TYPE;
    // The low bytes of the value, no range check.
    write_uint(static_cast<uint64_t>(node.get_int64()), width);
    return TYPECRATE_OK;
  }

  uint32_t write_list(const typed_vector& items, uint32_t depth) {
    if (uint32_t result = write_u32(items.size())) return result;
    for (uint32_t i = 0; i < items.size(); ++i) {
      if (uint32_t result = write(items[i], depth + 1)) return result;
    }
    return TYPECRATE_OK;
  }

  uint32_t write_map(const typecrate& node, uint32_t depth) {
    const typed_map& fields = *node.map();
    if (fields.empty()) return TYPECRATE_ERR_EMPTY_STRUCT;
    if (!node.has_flag(TYPECRATE_BIN_NO_STRUCT_SIZE)) {
      uint64_t size = 0;
      if (uint32_t result = bin_size(node, depth, size)) return result;
      if (uint32_t result = write_u32(size - 4)) return result;
    }
    for (const auto& [key, child_holder] : fields.table()) {
      const typecrate* child = child_holder.get();
      if (child == nullptr) return TYPECRATE_ERR_KEY_MISSING;
      if (uint32_t result = write(*child, depth + 1)) return result;
    }
    return TYPECRATE_OK;
  }

  std::ostream& out_;
  const bool big_endian_;
};

// ------------------------------------------------------------------ reader

// The reader's input is either the stream it was given or a struct's block
// already in memory. A block reads as a memory stream over its bytes would:
// a read that comes short takes what is there and marks the end, and once
// marked every further read gets nothing.
class stream_source {
 public:
  explicit stream_source(std::istream& in) noexcept
      : in_(in), memory_(dynamic_cast<memory_read_buf*>(in.rdbuf())) {}

  size_t read(unsigned char* to, size_t width) {
    in_.read(reinterpret_cast<char*>(to), static_cast<std::streamsize>(width));
    return static_cast<size_t>(in_.gcount());
  }
  // The next count bytes; storage keeps them when they had to be copied.
  // Bytes of a memory stream are looked at where they lie.
  bool take(uint64_t count, std::string& storage, std::string_view& bytes) {
    const char* in_place = nullptr;
    if (memory_ != nullptr && in_.good() && count <= memory_->remaining() &&
        memory_->take(static_cast<size_t>(count), in_place)) {
      bytes = std::string_view(in_place, static_cast<size_t>(count));
      return true;
    }
    if (!read_exact(in_, count, storage)) return false;
    bytes = storage;
    return true;
  }
  long long remaining() const noexcept { return known_remaining(in_); }
  bool bad() const noexcept { return in_.bad(); }
  void add_state(std::ios_base::iostate state) { in_.setstate(state); }

 private:
  std::istream& in_;
  memory_read_buf* const memory_;  // null for other streams
};

class block_source {
 public:
  explicit block_source(std::string_view bytes) noexcept
      : begin_(bytes.data()), at_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  size_t read(unsigned char* to, size_t width) noexcept {
    const size_t available = state_ == std::ios_base::goodbit ? static_cast<size_t>(end_ - at_) : 0;
    const size_t n = width < available ? width : available;
    // Fields are 1 to 8 bytes: copies of a known width need no call.
    switch (n) {
      case 0: break;
      case 1: to[0] = static_cast<unsigned char>(*at_); break;
      case 2: std::memcpy(to, at_, 2); break;
      case 4: std::memcpy(to, at_, 4); break;
      case 8: std::memcpy(to, at_, 8); break;
      default: std::memcpy(to, at_, n); break;
    }
    at_ += n;
    if (n < width) state_ |= std::ios_base::eofbit | std::ios_base::failbit;
    return n;
  }
  bool take(uint64_t count, std::string&, std::string_view& bytes) noexcept {
    if (state_ != std::ios_base::goodbit || count > static_cast<uint64_t>(end_ - at_)) {
      state_ |= std::ios_base::eofbit | std::ios_base::failbit;
      return false;
    }
    bytes = std::string_view(at_, static_cast<size_t>(count));
    at_ += count;
    return true;
  }
  long long remaining() const noexcept { return static_cast<long long>(end_ - at_); }
  bool bad() const noexcept { return false; }
  void add_state(std::ios_base::iostate state) noexcept { state_ |= state; }
  std::ios_base::iostate state() const noexcept { return state_; }
  size_t position() const noexcept { return static_cast<size_t>(at_ - begin_); }

 private:
  const char* begin_;
  const char* at_;
  const char* end_;
  std::ios_base::iostate state_ = std::ios_base::goodbit;
};

class bin_reader {
 public:
  explicit bin_reader(bool big_endian) : big_endian_(big_endian) {}

  // The template is the caller's and may be deeper than any writer writes:
  // below the shared depth limit there is no BIN form to read.
  template <typename Source>
  uint32_t read(Source& in, typecrate& node, uint32_t depth) {
    if (depth > TYPECRATE_MAX_DEPTH) return TYPECRATE_ERR_TYPE;
    switch (node.type()) {
      case TYPECRATE_STR: return read_string(in, node);
      case TYPECRATE_INT: return read_int(in, node);
      case TYPECRATE_LIST: return read_list(in, node.as_list(), depth);
      case TYPECRATE_MAP: return read_map(in, node, depth);
      default: return TYPECRATE_ERR_TYPE;
    }
  }

 private:
  // Reads width bytes into value. No byte: 25000006; some but not all: 25000005.
  template <typename Source>
  uint32_t read_uint(Source& in, unsigned width, uint64_t& value) {
    unsigned char bytes[8];
    const size_t got = in.read(bytes, width);
    if (got == 0) return TYPECRATE_ERR_END;
    if (got < width) return TYPECRATE_ERR_STREAM;
    value = 0;
    for (unsigned i = 0; i < width; ++i) {
      const unsigned shift = 8 * (big_endian_ ? width - 1 - i : i);
      value |= static_cast<uint64_t>(bytes[i]) << shift;
    }
    return TYPECRATE_OK;
  }

  template <typename Source>
  uint32_t read_u32(Source& in, uint32_t limit, uint32_t& value) {
    uint64_t raw = 0;
    if (uint32_t result = read_uint(in, 4, raw)) return result;
    if (raw > limit) return TYPECRATE_ERR_LIMIT;
    value = static_cast<uint32_t>(raw);
    return TYPECRATE_OK;
  }

  // A u32 length up to 10 MiB, then that many bytes (held in storage when the
  // source is a stream).
  template <typename Source>
  uint32_t read_block(Source& in, std::string& storage, std::string_view& bytes) {
    uint32_t length = 0;
    if (uint32_t result = read_u32(in, TYPECRATE_BIN_MAX_LENGTH, length)) return result;
    return in.take(length, storage, bytes) ? TYPECRATE_OK : TYPECRATE_ERR_STREAM;
  }

  template <typename Source>
  uint32_t read_string(Source& in, typecrate& node) {
    std::string storage;
    std::string_view bytes;
    if (uint32_t result = read_block(in, storage, bytes)) return result;
    std::string& value = node.as_string();
    if (node.has_flag(TYPECRATE_BIN_HEX_STRING)) {
      value = to_hex_upper(bytes);
    } else if (bytes.data() == storage.data()) {
      value.swap(storage);
    } else {
      value.assign(bytes.data(), bytes.size());
    }
    return TYPECRATE_OK;
  }

  template <typename Source>
  uint32_t read_int(Source& in, typecrate& node) {
    uint32_t sub_type = node.sub_type();
    const unsigned width = int_width(sub_type);
    if (width == 0) return TYPECRATE_ERR_TYPE;
    if (sub_type == TYPECRATE_SINT) sub_type = TYPECRATE_SI32;
    if (sub_type == TYPECRATE_UINT) sub_type = TYPECRATE_UI32;
    uint64_t raw = 0;
    const uint32_t result = read_uint(in, width, raw);
    // With no byte at all the field keeps its template value, so a longer
    // template reads data written from a shorter one.
    if (result == TYPECRATE_ERR_END) return result;
    if (result == TYPECRATE_OK && width < 8 && is_signed_sub_type(sub_type)) {
      const uint64_t sign_bit = uint64_t{1} << (8 * width - 1);
      if ((raw & sign_bit) != 0) raw |= ~((sign_bit << 1) - 1);
    }
    // Two's complement conversion; well defined for every 64-bit pattern.
    const int64_t value = raw <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                              ? static_cast<int64_t>(raw)
                              : -static_cast<int64_t>(~raw) - 1;
    node.set_int(result == TYPECRATE_OK ? value : 0, sub_type);
    return result;
  }

  template <typename Source>
  uint32_t read_list(Source& in, typed_vector& items, uint32_t depth) {
    uint32_t count = 0;
    if (uint32_t result = read_u32(in, TYPECRATE_BIN_MAX_COUNT, count)) return result;
    items.truncate(count);
    if (count == 0) return TYPECRATE_OK;
    // Every item that can be read takes at least one byte: a count beyond
    // the known remaining data fails before anything is built.
    const long long remaining = in.remaining();
    if (remaining >= 0 && count > static_cast<unsigned long long>(remaining)) return TYPECRATE_ERR_LIST_ITEM;
    // New items copy the template as it stands before any item is read (a
    // copied list's template comes from its first item, read over below).
    const typecrate* model = count > items.size() ? &items.item_template() : nullptr;
    if (model != nullptr && remaining >= 0) items.reserve(count);  // bounded by the data, checked above
    // A string item is read over in full: new ones start from the template
    // without its text, and take the text too only when their read fails.
    typecrate blank;
    if (model != nullptr && model->type() == TYPECRATE_STR) {
      blank = *model;
      blank.as_string().clear();
    }
    const typecrate* fresh = blank.type() == TYPECRATE_STR ? &blank : model;
    for (uint32_t i = 0; i < count; ++i) {
      if (in.bad()) {
        // A broken stream ends the list with success; the rest are template copies.
        while (items.size() < count) items.push_back_copy(*model);
        return TYPECRATE_OK;
      }
      const bool made = i >= items.size();
      typecrate& item = made ? items.push_back_copy(*fresh) : items[i];
      if (read(in, item, depth + 1) != TYPECRATE_OK) {
        if (made && fresh != model) item = *model;
        return TYPECRATE_ERR_LIST_ITEM;
      }
    }
    return TYPECRATE_OK;
  }

  template <typename Source>
  uint32_t read_map(Source& in, typecrate& node, uint32_t depth) {
    typed_map& fields = node.as_map();
    if (fields.empty()) return TYPECRATE_ERR_EMPTY_STRUCT;
    if (node.has_flag(TYPECRATE_BIN_NO_STRUCT_SIZE)) return read_fields(in, fields, depth);
    std::string storage;
    std::string_view bytes;
    if (uint32_t result = read_block(in, storage, bytes)) return result;
    if (bytes.empty()) return TYPECRATE_ERR_EMPTY_STRUCT;
    // Bytes of the block after the last field are skipped.
    block_source block(bytes);
    const uint32_t result = read_fields(block, fields, depth);
    if (result != TYPECRATE_OK) in.add_state(block.state());
    return result;
  }

  template <typename Source>
  uint32_t read_fields(Source& in, typed_map& fields, uint32_t depth) {
    for (uint32_t i = 0; i < fields.size(); ++i) {
      const uint32_t result = read(in, fields.value_at(i), depth + 1);
      if (result == TYPECRATE_ERR_END) {
        // Data written from a shorter template: the rest keep their values.
        return i == 0 ? TYPECRATE_ERR_EMPTY_STRUCT : TYPECRATE_OK;
      }
      if (result != TYPECRATE_OK) return result;
    }
    return TYPECRATE_OK;
  }

  const bool big_endian_;
};

}  // namespace

uint32_t write_bin(std::ostream& out, const typecrate& node) {
  return bin_writer(out, node.has_flag(TYPECRATE_BIN_BIG_ENDIAN)).write(node, 1);
}

uint32_t read_bin(std::istream& in, typecrate& node) {
  stream_source source(in);
  return bin_reader(node.has_flag(TYPECRATE_BIN_BIG_ENDIAN)).read(source, node, 1);
}

// The block source reads as a memory stream does; only a read that comes
// short marks the end (a struct block's own end never reaches the data's).
uint32_t read_bin_memory(std::string_view data, typecrate& node, memory_read& read) {
  block_source source(data);
  const uint32_t result = bin_reader(node.has_flag(TYPECRATE_BIN_BIG_ENDIAN)).read(source, node, 1);
  read.used = source.position();
  read.met_end = (source.state() & std::ios_base::eofbit) != 0;
  return result;
}

}  // namespace tesk::encoding
