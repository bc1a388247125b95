// INI reader: whatever it reads the writer writes (or refuses with 25000001
// for a NUL it kept), and that text reads again to the same sections and keys,
// each value cut once more before its last "#".
#include <cstddef>
#include <cstdint>
#include <string>

#include "typecrate/fuzz/text_checks.h"

using namespace tesk::encoding;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  typecrate node;
  node.set_format(TYPECRATE_FORMAT_INI);
  if (!fuzzing::decode_input(node, data, size) || node.type() == TYPECRATE_NONE) return 0;

  uint32_t code = 0;
  uint32_t used = 0;
  const std::string text = fuzzing::write_as(node, TYPECRATE_FORMAT_INI, 0, 0, code);
  if (code != TYPECRATE_OK) {
    FUZZ_CHECK(code == TYPECRATE_ERR_TYPE);
    return 0;
  }
  typecrate again;
  FUZZ_CHECK(fuzzing::read_as(again, TYPECRATE_FORMAT_INI, 0, text, used) == TYPECRATE_OK);

  typecrate expected(node);
  for (const std::string& section : expected.map()->keys()) {
    typecrate& entries = expected.map_item(section);
    for (const std::string& key : entries.map()->keys()) {
      std::string& value = entries.map_item(key).as_string();
      value = value.substr(0, value.rfind('#'));
    }
  }
  FUZZ_CHECK(again.is_equal(expected));
  return 0;
}
