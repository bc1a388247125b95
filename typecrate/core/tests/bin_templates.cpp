#include "typecrate/core/tests/bin_templates.h"

namespace tesk::encoding::testing {
namespace {

void make_record(typecrate& node) {
  node.map_item("a").set_int(-1, TYPECRATE_SI32);
  node.map_item("b").set_int(7, TYPECRATE_UI16);
  node.map_item("s").set_text("template");
  node.map_item("c").set_int(3, TYPECRATE_SI8);
}

}  // namespace

void make_bin_template(bin_template which, typecrate& node) {
  node.clear();
  node.set_flag(TYPECRATE_FLAG_ALL, false);
  node.set_format(TYPECRATE_FORMAT_BIN);
  switch (which) {
    case bin_template::flat_struct:
      make_record(node);
      break;
    case bin_template::no_struct_size:
      make_record(node);
      node.set_flag(TYPECRATE_BIN_NO_STRUCT_SIZE, true);
      break;
    case bin_template::hex_string: {
      node.map_item("id").set_int(0, TYPECRATE_UI32);
      typecrate& key = node.map_item("key");
      key.set_text("00");
      key.set_flag(TYPECRATE_BIN_HEX_STRING, true);
      break;
    }
    case bin_template::big_endian:
      node.set_flag(TYPECRATE_BIN_BIG_ENDIAN, true);
      node.map_item("a").set_int(0, TYPECRATE_SI16);
      node.map_item("b").set_int(0, TYPECRATE_UI64);
      node.map_item("l").as_list().item_template().set_int(0, TYPECRATE_UI16);
      break;
    case bin_template::list_of_structs: {
      typecrate& item = node.as_list().item_template();
      item.map_item("x").set_int(0, TYPECRATE_SI32);
      item.map_item("name").set_text("");
      break;
    }
    case bin_template::nested_list:
      node.as_list().item_template().as_list().item_template().set_int(0, TYPECRATE_SI8);
      break;
  }
}

}  // namespace tesk::encoding::testing
