// JSON reader: whatever it reads (its strings never hold a double quote, its
// keys are never empty) writes back, reads again equal and writes the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "typecrate/fuzz/text_checks.h"

using namespace tesk::encoding;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  typecrate node;
  node.set_format(TYPECRATE_FORMAT_JSON);
  if (!fuzzing::decode_input(node, data, size)) return 0;
  fuzzing::check_json(node);
  uint32_t code = 0;
  uint32_t used = 0;
  const std::string first = fuzzing::write_as(node, TYPECRATE_FORMAT_JSON, 0, 0, code);
  FUZZ_CHECK(code == TYPECRATE_OK);
  typecrate again;
  FUZZ_CHECK(fuzzing::read_as(again, TYPECRATE_FORMAT_JSON, 0, first, used) == TYPECRATE_OK);
  FUZZ_CHECK(fuzzing::write_as(again, TYPECRATE_FORMAT_JSON, 0, 0, code) == first);
  return 0;
}
