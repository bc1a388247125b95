// Builds trees from fuzz input: a forest of a few roots edited by a stream of
// operations (type and value setters, map and list edits, copies between any
// two nodes including a node and its own descendant, clearing, flags). The
// node-operations target adds its checks around these edits; the writers
// target writes what they build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "typecrate/fuzz/fuzz_check.h"

namespace tesk::encoding::fuzzing {

constexpr size_t kRoots = 4;
constexpr size_t kMaxNodes = 4000;
constexpr size_t kMaxDepth = 48;

class input {
 public:
  // rich: strings are made of pieces that matter to the text formats (quotes,
  // markup, line breaks, NUL, UTF-8 and invalid bytes) rather than letters.
  input(const uint8_t* data, size_t size, bool rich = false) : data_(data), size_(size), rich_(rich) {}
  bool empty() const { return pos_ >= size_; }
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
    return v;
  }
  int64_t i64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | byte();
    return static_cast<int64_t>(v);
  }
  std::string text() {
    static const std::string kPieces[] = {
        "a", "b", "k", "item", "x1", "_", "-", ".", ":", "@", " ", "\"", "'", "<", ">", "&", "]]>", "]", "[", "=",
        "#", "\r", "\n", "\t", std::string(1, '\0'), "\x01", "\x7F", "\xC3\xA9", "\xE4\xB8\xAD", "\xFF",
        "\xED\xA0\x80", "\xEF\xBF\xBE", "\xF0\x9F\x98\x80", "1", "-5", "true", "HTTP/1.1", "Content-Length",
    };
    std::string out;
    for (size_t n = byte() % 6; n > 0; --n) {
      if (rich_) {
        out += kPieces[byte() % (sizeof(kPieces) / sizeof(kPieces[0]))];
      } else {
        out.push_back(static_cast<char>('a' + byte() % 4));
      }
    }
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool rich_;
};

// Follows a few steps from a root: into map children, list items and list templates.
inline typecrate& pick(heap_obj (&roots)[kRoots], input& in) {
  typecrate* node = roots[in.byte() % kRoots].get();
  for (int steps = in.byte() % 5; steps > 0; --steps) {
    const uint8_t choice = in.byte();
    if (const typed_map* map = node->map(); map != nullptr && !map->empty()) {
      node = node->map_find(*map->key_at(choice % map->size()));
    } else if (node->type() == TYPECRATE_LIST) {
      typed_vector& items = node->as_list();
      node = items.empty() || choice % 4 == 0 ? &items.item_template() : &items[choice % items.size()];
    } else {
      break;
    }
  }
  return *node;
}

inline void measure(const typecrate& node, size_t depth, size_t& count, size_t& max_depth) {
  ++count;
  if (depth > max_depth) max_depth = depth;
  if (const typed_map* map = node.map()) {
    FUZZ_CHECK(map->consistent());
    for (const auto& entry : map->table()) measure(*entry.second, depth + 1, count, max_depth);
  } else if (const typed_vector* list = node.list()) {
    if (list->has_own_template()) measure(list->item_template(), depth + 1, count, max_depth);
    for (uint32_t i = 0; i < list->size(); ++i) measure((*list)[i], depth + 1, count, max_depth);
  }
}

// Checks every map of the forest and clears a root that grew too large.
inline void keep_small(heap_obj (&roots)[kRoots]) {
  for (heap_obj& root : roots) {
    size_t count = 0, depth = 0;
    measure(*root, 0, count, depth);
    if (count > kMaxNodes || depth > kMaxDepth) root->clear();
  }
}

// Applies edit operation op (0-19) to node. False for the numbers the edits
// leave to the caller: 10, 12, 15, 16 and 19.
inline bool apply_edit(uint8_t op, typecrate& node, heap_obj (&roots)[kRoots], input& in) {
  switch (op) {
    case 0: node.set_type(in.byte() % 6); return true;
    case 1: node.set_sub_type(in.byte() % 14); return true;
    case 2: node.set_int(in.i64(), in.byte() % 14); return true;
    case 3: node.set_text(in.text().c_str()); return true;
    case 4: node.set_buffer(in.text()); return true;
    case 5: node.map_item(in.text()); return true;
    case 6: node.map_find(in.text()); return true;
    case 7: {
      typed_map& map = node.as_map();
      map.insert_at(in.byte() % (map.size() + 2), in.text());
      return true;
    }
    case 8: {
      typed_map& map = node.as_map();
      if (!map.empty() && in.byte() % 2 == 0) {
        const std::string key = *map.key_at(in.byte() % map.size());
        FUZZ_CHECK(map.erase(key));
      } else {
        map.erase(in.text());
      }
      return true;
    }
    case 9: node.list_item(in.byte() % 8)->set_int(in.byte(), TYPECRATE_SI8); return true;
    case 11: {
      typecrate& source = pick(roots, in);
      node = source;  // source may be node itself, an ancestor or a descendant
      return true;
    }
    case 13: node.clear(); return true;
    case 14: node.clear_value(); return true;
    case 17: {
      typed_vector& items = node.as_list();
      if (in.byte() % 2 == 0) {
        items.insert(in.byte() % (items.size() + 2));
      } else {
        items.erase(in.byte() % (items.size() + 1));
      }
      return true;
    }
    case 18: node.set_flag(in.u32(), in.byte() % 2 == 0); return true;
    default: return false;
  }
}

}  // namespace tesk::encoding::fuzzing
