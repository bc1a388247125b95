// Writers: builds a forest from the input (strings made of the pieces that
// matter to text formats), runs every writer on each tree, and checks the
// strict XML and JSON round trips, that free XML is refused or well-formed,
// and that what the INI writer writes the INI reader reads.
#include <cstddef>
#include <cstdint>

#include "typecrate/fuzz/node_builder.h"
#include "typecrate/fuzz/text_checks.h"

using namespace tesk::encoding;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::input in(data, size, true);
  heap_obj roots[fuzzing::kRoots];
  while (!in.empty()) {
    typecrate& node = fuzzing::pick(roots, in);
    fuzzing::apply_edit(in.byte() % 20, node, roots, in);
    fuzzing::keep_small(roots);
  }

  for (const heap_obj& root : roots) {
    const typecrate& tree = *root;
    fuzzing::check_strict_xml(tree, tree.flags());
    fuzzing::check_json(tree);
    fuzzing::check_free_xml(tree, tree.flags());

    uint32_t code = 0;
    const std::string ini = fuzzing::write_as(tree, TYPECRATE_FORMAT_INI, 0, 0, code);
    if (code == TYPECRATE_OK) {
      typecrate back;
      uint32_t used = 0;
      FUZZ_CHECK(fuzzing::read_as(back, TYPECRATE_FORMAT_INI, 0, ini, used) == TYPECRATE_OK);
    }
    // The rest must only not crash, leak or misbehave.
    for (uint8_t format : {TYPECRATE_FORMAT_BIN, TYPECRATE_FORMAT_BEN, TYPECRATE_FORMAT_HTTP, TYPECRATE_FORMAT_LOG}) {
      fuzzing::write_as(tree, format, 0, 0, code);
    }
    fuzzing::write_as(tree, TYPECRATE_FORMAT_XML, TYPECRATE_XML_FREE | TYPECRATE_XML_GBK, 0, code);
  }
  return 0;
}
