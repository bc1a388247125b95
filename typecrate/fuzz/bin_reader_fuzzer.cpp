// BIN reader: the first byte picks a template, the rest is the image. It reads
// alike from memory and from a stream, and what is read successfully must
// write back and read again to the same tree.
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
  // A memory stream goes through the stream reader, decode_from_buffer reads in
  // place: both answer alike.
  typecrate streamed;
  testing::make_bin_template(which, streamed);
  memory_istream in(data + 1, size - 1);
  const uint32_t stream_result = streamed.decode(in);
  const bool decoded = fuzzing::decode_input(node, data + 1, size - 1);
  FUZZ_CHECK(decoded == (stream_result == TYPECRATE_OK));
  if (!decoded) return 0;
  FUZZ_CHECK(streamed.is_equal(node));

  string_ostream out;
  FUZZ_CHECK(node.encode(out) == TYPECRATE_OK);
  typecrate again;
  testing::make_bin_template(which, again);
  uint32_t again_used = static_cast<uint32_t>(out.str().size());
  FUZZ_CHECK(again.decode_from_buffer(out.str().data(), again_used) == TYPECRATE_OK);
  FUZZ_CHECK(again.is_equal(node));
  return 0;
}
