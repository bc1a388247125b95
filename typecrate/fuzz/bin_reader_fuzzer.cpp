// BIN reader: the first byte picks a template, the rest is the image. What is
// read successfully must write back and read again to the same tree.
#include <cstddef>
#include <cstdint>
#include <string>

#include "typecrate/core/memory_stream.h"
#include "typecrate/core/tests/bin_templates.h"
#include "typecrate/fuzz/fuzz_check.h"

using namespace tesk::encoding;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto which = static_cast<testing::bin_template>(data[0] % testing::kBinTemplateCount);
  typecrate node;
  testing::make_bin_template(which, node);
  if (!fuzzing::decode_input(node, data + 1, size - 1)) return 0;

  string_ostream out;
  FUZZ_CHECK(node.encode(out) == TYPECRATE_OK);
  typecrate again;
  testing::make_bin_template(which, again);
  uint32_t again_used = static_cast<uint32_t>(out.str().size());
  FUZZ_CHECK(again.decode_from_buffer(out.str().data(), again_used) == TYPECRATE_OK);
  FUZZ_CHECK(again.is_equal(node));
  return 0;
}
