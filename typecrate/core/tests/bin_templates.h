// Fixed BIN templates (nodes shaped like the records they read), shared by the
// unit tests and the BIN reader fuzzer.
#pragma once

#include <cstddef>

#include "typecrate/core/typecrate.h"

namespace tesk::encoding::testing {

enum class bin_template {
  flat_struct,       // {a: SI32, b: UI16, s: STR, c: SI8}
  no_struct_size,    // the same fields without the struct size
  hex_string,        // {id: UI32, key: STR holding hexadecimal text}
  big_endian,        // {a: SI16, b: UI64, list of UI16}, big-endian image
  list_of_structs,   // list of {x: SI32, name: STR}
  nested_list,       // list of lists of SI8
};
constexpr size_t kBinTemplateCount = 6;

// Makes node (cleared first; format BIN) into the template.
void make_bin_template(bin_template which, typecrate& node);

}  // namespace tesk::encoding::testing
