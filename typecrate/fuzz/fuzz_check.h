// Property checks for the fuzz targets: a broken property aborts, so libFuzzer
// keeps the input as a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "typecrate/core/typecrate.h"

#define FUZZ_CHECK(condition)                                                        \
  do {                                                                               \
    if (!(condition)) {                                                              \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                  \
    }                                                                                \
  } while (0)

namespace tesk::encoding::fuzzing {

// Every map of the tree (list templates included) holds the same keys in its
// lookup table and its key order list.
inline void check_maps(const typecrate& node) {
  if (const typed_map* map = node.map()) {
    FUZZ_CHECK(map->consistent());
    for (const auto& entry : map->table()) check_maps(*entry.second);
  } else if (const typed_vector* list = node.list()) {
    if (list->has_own_template()) check_maps(list->item_template());
    for (uint32_t i = 0; i < list->size(); ++i) check_maps((*list)[i]);
  }
}

// Decodes fuzz input into node (format and flags already chosen) and checks
// what every reader promises: maps stay whole, a failure reports no bytes
// used, a success no more than there were. True when the read succeeded.
inline bool decode_input(typecrate& node, const uint8_t* data, size_t size) {
  uint32_t used = static_cast<uint32_t>(size);
  const uint32_t result = node.decode_from_buffer(data, used);
  check_maps(node);
  if (result != TYPECRATE_OK) {
    FUZZ_CHECK(used == 0);
    return false;
  }
  FUZZ_CHECK(used <= size || used == TYPECRATE_USED_UNKNOWN);
  return true;
}

}  // namespace tesk::encoding::fuzzing
