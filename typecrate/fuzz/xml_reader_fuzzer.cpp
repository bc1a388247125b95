// XML reader, strict or free (one source, two targets). It reads alike from
// memory and from a stream. Strict: whatever it reads writes back and reads
// again equal, to the same text. Free: whatever it reads the free writer
// refuses or writes well-formed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "typecrate/core/memory_stream.h"
#include "typecrate/fuzz/text_checks.h"

using namespace tesk::encoding;

#ifndef TYPECRATE_FUZZ_FREE_XML
#define TYPECRATE_FUZZ_FREE_XML 0
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint32_t mode = TYPECRATE_FUZZ_FREE_XML ? TYPECRATE_XML_FREE : 0;
  typecrate node;
  node.set_format(TYPECRATE_FORMAT_XML);
  node.set_flag(mode, true);
  // decode_from_buffer reads the bytes in place, a memory stream goes
  // through the stream reader: both answer alike and stop at the same byte.
  typecrate streamed;
  streamed.set_format(TYPECRATE_FORMAT_XML);
  streamed.set_flag(mode, true);
  memory_istream in(data, size);
  const uint32_t stream_result = streamed.decode(in);
  uint32_t used = static_cast<uint32_t>(size);
  const uint32_t result = node.decode_from_buffer(data, used);
  fuzzing::check_maps(node);
  FUZZ_CHECK(result == stream_result);
  if (result != TYPECRATE_OK) {
    FUZZ_CHECK(used == 0);
    return 0;
  }
  FUZZ_CHECK(streamed.is_equal(node));
  FUZZ_CHECK(!in.buffer().met_end() && used == in.buffer().position() && used <= size);

  if (mode == TYPECRATE_XML_FREE) {
    fuzzing::check_free_xml(node, TYPECRATE_XML_TRIM);
    fuzzing::check_free_xml(node, 0);
    return 0;
  }
  uint32_t code = 0;
  const std::string first = fuzzing::write_as(node, TYPECRATE_FORMAT_XML, 0, TYPECRATE_XML_GBK, code);
  FUZZ_CHECK(code == TYPECRATE_OK);
  typecrate again;
  uint32_t again_used = 0;
  FUZZ_CHECK(fuzzing::read_as(again, TYPECRATE_FORMAT_XML, 0, first, again_used) == TYPECRATE_OK);
  FUZZ_CHECK(again_used == first.size());
  FUZZ_CHECK(again.is_equal(node));
  FUZZ_CHECK(fuzzing::write_as(again, TYPECRATE_FORMAT_XML, 0, TYPECRATE_XML_GBK, code) == first);
  return 0;
}
