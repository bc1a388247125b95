// BEN reader: whatever it reads successfully must write back, read again to an
// equal tree, and write the same bytes the second time.
#include <cstddef>
#include <cstdint>
#include <string>

#include "typecrate/core/memory_stream.h"
#include "typecrate/fuzz/fuzz_check.h"

using namespace tesk::encoding;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  typecrate node;
  node.set_format(TYPECRATE_FORMAT_BEN);
  if (!fuzzing::decode_input(node, data, size)) return 0;

  string_ostream first;
  FUZZ_CHECK(node.encode(first) == TYPECRATE_OK);
  typecrate again;
  again.set_format(TYPECRATE_FORMAT_BEN);
  uint32_t again_used = static_cast<uint32_t>(first.str().size());
  FUZZ_CHECK(again.decode_from_buffer(first.str().data(), again_used) == TYPECRATE_OK);
  FUZZ_CHECK(again_used == first.str().size());
  FUZZ_CHECK(again.is_equal(node));
  string_ostream second;
  FUZZ_CHECK(again.encode(second) == TYPECRATE_OK);
  FUZZ_CHECK(second.str() == first.str());
  return 0;
}
