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
#include "typecrate/fuzz/node_builder.h"

using namespace tesk::encoding;

namespace {

using fuzzing::input;
using fuzzing::kRoots;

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
    typecrate& node = fuzzing::pick(roots, in);
    const uint8_t op = in.byte() % 20;
    switch (op) {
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
      case 12: {
        const typecrate& other = fuzzing::pick(roots, in);
        const bool equal = node.is_equal(other);
        FUZZ_CHECK(equal == other.is_equal(node));
        if (&other == &node) FUZZ_CHECK(equal);
        break;
      }
      case 15: round_trip(node, TYPECRATE_FORMAT_BIN); break;
      case 16: round_trip(node, TYPECRATE_FORMAT_BEN); break;
      case 19: node.set_format(in.byte()); break;
      default: fuzzing::apply_edit(op, node, roots, in); break;
    }

    fuzzing::keep_small(roots);
    for (auto& [holder, value] : detached) {
      FUZZ_CHECK(holder.use_count() == 1);
      FUZZ_CHECK(holder->get_int64() == value);
    }
  }
  return 0;
}
