// HTTP reader; the first byte chooses whether the body is read. Whatever it
// reads the writer writes (or refuses with 20100001 for a CR kept inside a
// line), and that message reads again and writes the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "typecrate/fuzz/text_checks.h"

using namespace tesk::encoding;

namespace {

// The longest line of the header block, without its line end.
size_t longest_header_line(const std::string& message) {
  const size_t end = message.find("\r\n\r\n");
  size_t longest = 0;
  for (size_t start = 0; start < end && start != std::string::npos;) {
    const size_t next = message.find("\r\n", start);
    longest = std::max(longest, next - start);
    start = next + 2;
  }
  return longest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t flags = (data[0] & 1) != 0 ? TYPECRATE_HTTP_NO_BODY : 0;
  typecrate node;
  node.set_format(TYPECRATE_FORMAT_HTTP);
  node.set_flag(flags, true);
  if (!fuzzing::decode_input(node, data + 1, size - 1)) return 0;

  uint32_t code = 0;
  uint32_t used = 0;
  const std::string first = fuzzing::write_as(node, TYPECRATE_FORMAT_HTTP, flags, 0, code);
  if (code != TYPECRATE_OK) {
    FUZZ_CHECK(code == TYPECRATE_ERR_INVALID);
    return 0;
  }
  typecrate again;
  const uint32_t again_result = fuzzing::read_as(again, TYPECRATE_FORMAT_HTTP, flags, first, used);
  if (again_result != TYPECRATE_OK) {
    // Only a start line that its defaults made too long may fail.
    FUZZ_CHECK(again_result == TYPECRATE_ERR_STREAM && longest_header_line(first) >= 1023);
    return 0;
  }
  FUZZ_CHECK(used == first.size());
  FUZZ_CHECK(fuzzing::write_as(again, TYPECRATE_FORMAT_HTTP, flags, 0, code) == first);
  return 0;
}
