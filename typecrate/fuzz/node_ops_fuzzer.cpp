// Node operations: the input replays operations on a small forest of nodes
// (type and sub-type changes, setters, map and list edits, copies between any
// two nodes of the forest including a node and its own descendant, equality,
// clearing, and BIN/BEN round trips). After every operation each map's lookup
// table and key order list must hold the same keys, and a node reached through
// a list index of 0x1FFFFFFF or more must never be seen again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "typecrate/core/memory_stream.h"
#include "typecrate/fuzz/fuzz_check.h"

using namespace tesk::encoding;

namespace {

constexpr size_t kRoots = 4;
constexpr size_t kMaxNodes = 4000;
constexpr size_t kMaxDepth = 48;

class input {
 public:
  input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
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
    std::string out;
    for (size_t n = byte() % 6; n > 0; --n) out.push_back(static_cast<char>('a' + byte() % 4));
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Follows a few steps from a root: into map children, list items and list templates.
typecrate& pick(heap_obj (&roots)[kRoots], input& in) {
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

void measure(const typecrate& node, size_t depth, size_t& count, size_t& max_depth) {
  ++count;
  if (depth > max_depth) max_depth = depth;
  if (const typed_map* map = node.map()) {
    FUZZ_CHECK(map->consistent());
    for (const auto& entry : map->table()) measure(*entry.second, depth + 1, count, max_depth);
  } else if (const typed_vector* list = node.list()) {
    measure(list->item_template(), depth + 1, count, max_depth);
    for (uint32_t i = 0; i < list->size(); ++i) measure((*list)[i], depth + 1, count, max_depth);
  }
}

// Writes node in a format and reads it back. BEN reads into an empty node and
// must give an equal tree; BIN reads into the tree's own shape, and what it
// reads must write the same image again (hexadecimal text comes back in upper
// case, so the trees themselves may differ in case).
void round_trip(const typecrate& node, uint8_t format) {
  typecrate source(node);
  source.set_format(format);
  string_ostream out;
  if (source.encode(out) != TYPECRATE_OK) return;
  typecrate target = format == TYPECRATE_FORMAT_BIN ? source : typecrate();
  target.set_format(format);
  uint32_t used = static_cast<uint32_t>(out.str().size());
  FUZZ_CHECK(target.decode_from_buffer(out.str().data(), used) == TYPECRATE_OK);
  if (format == TYPECRATE_FORMAT_BEN) {
    FUZZ_CHECK(target.is_equal(source));
  } else {
    string_ostream again;
    FUZZ_CHECK(target.encode(again) == TYPECRATE_OK);
    FUZZ_CHECK(again.str() == out.str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  input in(data, size);
  heap_obj roots[kRoots];
  std::vector<std::pair<heap_obj, int64_t>> detached;  // nodes from huge indexes and what was put there

  while (!in.empty()) {
    typecrate& node = pick(roots, in);
    switch (in.byte() % 20) {
      case 0: node.set_type(in.byte() % 6); break;
      case 1: node.set_sub_type(in.byte() % 14); break;
      case 2: node.set_int(in.i64(), in.byte() % 14); break;
      case 3: node.set_text(in.text().c_str()); break;
      case 4: node.set_buffer(in.text()); break;
      case 5: node.map_item(in.text()); break;
      case 6: node.map_find(in.text()); break;
      case 7: {
        typed_map& map = node.as_map();
        map.insert_at(in.byte() % (map.size() + 2), in.text());
        break;
      }
      case 8: {
        typed_map& map = node.as_map();
        if (!map.empty() && in.byte() % 2 == 0) {
          const std::string key = *map.key_at(in.byte() % map.size());
          FUZZ_CHECK(map.erase(key));
        } else {
          map.erase(in.text());
        }
        break;
      }
      case 9: node.list_item(in.byte() % 8)->set_int(in.byte(), TYPECRATE_SI8); break;
      case 10: {
        const uint32_t before = node.type() == TYPECRATE_LIST ? node.size() : 0;
        const uint32_t index = TYPECRATE_LIST_INDEX_LIMIT + in.u32() % (0xFFFFFFFFu - TYPECRATE_LIST_INDEX_LIMIT + 1);
        heap_obj spare = node.list_item(index);
        FUZZ_CHECK(node.type() == TYPECRATE_LIST && node.size() == before);
        FUZZ_CHECK(spare.use_count() == 1 && spare->type() == TYPECRATE_NONE);
        const int64_t value = in.i64();
        spare->set_int(value, TYPECRATE_SI64);
        detached.emplace_back(std::move(spare), value);
        break;
      }
      case 11: {
        typecrate& source = pick(roots, in);
        node = source;  // source may be node itself, an ancestor or a descendant
        break;
      }
      case 12: {
        const typecrate& other = pick(roots, in);
        const bool equal = node.is_equal(other);
        FUZZ_CHECK(equal == other.is_equal(node));
        if (&other == &node) FUZZ_CHECK(equal);
        break;
      }
      case 13: node.clear(); break;
      case 14: node.clear_value(); break;
      case 15: round_trip(node, TYPECRATE_FORMAT_BIN); break;
      case 16: round_trip(node, TYPECRATE_FORMAT_BEN); break;
      case 17: {
        typed_vector& items = node.as_list();
        if (in.byte() % 2 == 0) {
          items.insert(in.byte() % (items.size() + 2));
        } else {
          items.erase(in.byte() % (items.size() + 1));
        }
        break;
      }
      case 18: node.set_flag(in.u32(), in.byte() % 2 == 0); break;
      case 19: node.set_format(in.byte()); break;
    }

    for (heap_obj& root : roots) {
      size_t count = 0, depth = 0;
      measure(*root, 0, count, depth);
      if (count > kMaxNodes || depth > kMaxDepth) root->clear();
    }
    for (auto& [holder, value] : detached) {
      FUZZ_CHECK(holder.use_count() == 1);
      FUZZ_CHECK(holder->get_int64() == value);
    }
  }
  return 0;
}
