// LOG: a write-only, readable dump of a node for log files. Strings longer
// than 1 KiB show only their size; other strings are written as they are when
// printable (or when the node asks for it with TYPECRATE_LOG_KEEP_TEXT), as
// GBK when they are text, else as "[hex]" and upper-case hexadecimal. 32-bit
// integers with TYPECRATE_LOG_IPV4 show as dotted IPv4 addresses. A child of a
// map that cannot be written leaves only its key and the dump goes on.
#include <ostream>
#include <string>

#include "typecrate/core/code_page.h"
#include "typecrate/core/codec_io.h"
#include "typecrate/core/codecs.h"
#include "typecrate/core/hex.h"
#include "typecrate/core/typecrate.h"

namespace tesk::encoding {
namespace {

constexpr size_t kLongString = 1024;
constexpr std::string_view kEol = "\r\n";

bool is_printable(std::string_view bytes) noexcept {
  for (unsigned char c : bytes) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

class log_writer {
 public:
  explicit log_writer(std::ostream& out) : sink_(out) {}

  uint32_t write_document(const typecrate& node) {
    uint32_t result = write(node, 0);
    if (!sink_.flush() && result == TYPECRATE_OK) result = TYPECRATE_ERR_STREAM;
    return result;
  }

 private:
  uint32_t write(const typecrate& node, uint32_t depth) {
    if (depth >= TYPECRATE_MAX_DEPTH) {
      too_deep_ = true;  // stops the whole dump, maps included
      return TYPECRATE_ERR_TYPE;
    }
    switch (node.type()) {
      case TYPECRATE_STR: write_string(node); break;
      case TYPECRATE_INT: write_int(node); break;
      case TYPECRATE_LIST: {
        const typed_vector& items = *node.list();
        sink_.append("list size(");
        sink_.append_int(items.size());
        sink_.append("):");
        sink_.append(kEol);
        for (uint32_t i = 0; i < items.size(); ++i) {
          indent(depth);
          sink_.append_int(i);
          sink_.put(':');
          if (uint32_t result = write(items[i], depth + 1)) return result;
        }
        break;
      }
      case TYPECRATE_MAP: {
        const typed_map& entries = *node.map();
        sink_.append("map size(");
        sink_.append_int(entries.size());
        sink_.append("):");
        sink_.append(kEol);
        for (const auto& [key, child_holder] : entries.table()) {
          const typecrate* child = child_holder.get();
          if (child == nullptr) return TYPECRATE_ERR_KEY_MISSING;
          indent(depth);
          sink_.append(key);
          sink_.put(':');
          const uint32_t result = write(*child, depth + 1);
          if (too_deep_) return result;
        }
        break;
      }
      default: return TYPECRATE_ERR_TYPE;
    }
    return TYPECRATE_OK;
  }

  void write_string(const typecrate& node) {
    const std::string_view bytes = node.str();
    std::string gbk;
    if (bytes.size() > kLongString) {
      sink_.append("...[size=");
      sink_.append_int(static_cast<int64_t>(bytes.size()));
      sink_.put(']');
    } else if (node.has_flag(TYPECRATE_LOG_KEEP_TEXT) || is_printable(bytes)) {
      sink_.append(bytes);
    } else if (node.sub_type() == TYPECRATE_TEXT && utf8_to_gbk(bytes, gbk)) {
      sink_.append(gbk);
    } else {
      sink_.append("[hex]");
      append_hex_upper(sink_.text(), bytes);
    }
    sink_.append(kEol);
  }

  void write_int(const typecrate& node) {
    const int64_t value = node.get_int64();
    const bool address = node.sub_type() == TYPECRATE_SI32 || node.sub_type() == TYPECRATE_UI32;
    if (address && node.has_flag(TYPECRATE_LOG_IPV4)) {
      // The lowest byte first: 0x0100007F is 127.0.0.1.
      for (int shift = 0; shift < 32; shift += 8) {
        if (shift > 0) sink_.put('.');
        sink_.append_int((static_cast<uint64_t>(value) >> shift) & 0xFF);
      }
    } else {
      sink_.append_int(value);
    }
    sink_.append(kEol);
  }

  void indent(uint32_t depth) { sink_.text().append(depth * 4, ' '); }

  text_sink sink_;
  bool too_deep_ = false;
};

}  // namespace

uint32_t write_log(std::ostream& out, const typecrate& node) { return log_writer(out).write_document(node); }

}  // namespace tesk::encoding
