#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "typecrate/core/tests/bin_templates.h"
#include "typecrate/core/tests/test_util.h"
#include "typecrate/core/typecrate.h"

namespace tesk::encoding {
namespace {

using testing::ben_text;
using testing::bin_template;
using testing::bytes;
using testing::decode_bytes;
using testing::encode_bytes;
using testing::from_ben;
using testing::make_bin_template;

typecrate bin_node() {
  typecrate node;
  node.set_format(TYPECRATE_FORMAT_BIN);
  return node;
}

// {id: SI16 1, nm: "hi"}: the 12-byte worked example.
typecrate id_name_record() {
  typecrate node = bin_node();
  node.map_item("id").set_int(1, TYPECRATE_SI16);
  node.map_item("nm").set_text("hi");
  return node;
}

TEST(BinWriter, Vectors) {
  const struct {
    const char* what;
    std::function<void(typecrate&)> build;
    uint32_t code;
    std::string wire;
  } cases[] = {
      {"worked example", [](typecrate& n) { n = id_name_record(); }, TYPECRATE_OK,
       bytes({8, 0, 0, 0, 1, 0, 2, 0, 0, 0, 'h', 'i'})},
      {"UI16", [](typecrate& n) { n.set_int(0x1234, TYPECRATE_UI16); }, TYPECRATE_OK, bytes({0x34, 0x12})},
      {"UI16 big-endian",
       [](typecrate& n) {
         n.set_int(0x1234, TYPECRATE_UI16);
         n.set_flag(TYPECRATE_BIN_BIG_ENDIAN, true);
       },
       TYPECRATE_OK, bytes({0x12, 0x34})},
      {"big-endian reaches every count and width",
       [](typecrate& n) {
         n.set_flag(TYPECRATE_BIN_BIG_ENDIAN, true);
         n.list_item(0)->set_int(0x0102, TYPECRATE_SI16);
         n.list_item(1)->set_text("z");
       },
       TYPECRATE_OK, bytes({0, 0, 0, 2, 1, 2, 0, 0, 0, 1, 'z'})},
      {"UI8 truncates", [](typecrate& n) { n.set_int(300, TYPECRATE_UI8); }, TYPECRATE_OK, bytes({0x2C})},
      {"SINT is 4 bytes", [](typecrate& n) { n.set_int(-2, TYPECRATE_SINT); }, TYPECRATE_OK,
       bytes({0xFE, 0xFF, 0xFF, 0xFF})},
      {"SI64", [](typecrate& n) { n.set_int(-2, TYPECRATE_SI64); }, TYPECRATE_OK,
       bytes({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"hex string",
       [](typecrate& n) {
         n.set_text("0aFF");
         n.set_flag(TYPECRATE_BIN_HEX_STRING, true);
       },
       TYPECRATE_OK, bytes({2, 0, 0, 0, 0x0A, 0xFF})},
      {"empty hex string",
       [](typecrate& n) {
         n.set_text("");
         n.set_flag(TYPECRATE_BIN_HEX_STRING, true);
       },
       TYPECRATE_OK, bytes({0, 0, 0, 0})},
      {"odd hex string",
       [](typecrate& n) {
         n.set_text("0aF");
         n.set_flag(TYPECRATE_BIN_HEX_STRING, true);
       },
       TYPECRATE_ERR_HEX, ""},
      {"non-hex string",
       [](typecrate& n) {
         n.set_text("zz");
         n.set_flag(TYPECRATE_BIN_HEX_STRING, true);
       },
       TYPECRATE_ERR_HEX, ""},
      {"struct without size",
       [](typecrate& n) {
         n = id_name_record();
         n.set_flag(TYPECRATE_BIN_NO_STRUCT_SIZE, true);
       },
       TYPECRATE_OK, bytes({1, 0, 2, 0, 0, 0, 'h', 'i'})},
      {"nested struct sizes count the inner size and hex halves",
       [](typecrate& n) {
         n.map_item("inner") = id_name_record();
         typecrate& hex = n.map_item("h");
         hex.set_text("ABCD");
         hex.set_flag(TYPECRATE_BIN_HEX_STRING, true);
       },
       TYPECRATE_OK, bytes({18, 0, 0, 0, 8, 0, 0, 0, 1, 0, 2, 0, 0, 0, 'h', 'i', 2, 0, 0, 0, 0xAB, 0xCD})},
      {"INT without sub-type", [](typecrate& n) { n.set_int(1, TYPECRATE_SUB_NONE); }, TYPECRATE_ERR_TYPE, ""},
      {"INT of sub-type DATA", [](typecrate& n) { n.set_int(1, TYPECRATE_DATA); }, TYPECRATE_ERR_TYPE, ""},
      {"INT of sub-type TEXT", [](typecrate& n) { n.set_int(1, TYPECRATE_TEXT); }, TYPECRATE_ERR_TYPE, ""},
      {"NONE", [](typecrate&) {}, TYPECRATE_ERR_TYPE, ""},
      {"map without keys", [](typecrate& n) { n.as_map(); }, TYPECRATE_ERR_EMPTY_STRUCT, ""},
      {"a failing item stops the list after what was written",
       [](typecrate& n) {
         n.list_item(0)->set_int(5, TYPECRATE_UI8);
         n.list_item(1);
       },
       TYPECRATE_ERR_TYPE, bytes({2, 0, 0, 0, 5})},
  };
  for (const auto& c : cases) {
    typecrate node = bin_node();
    c.build(node);
    uint32_t code = 0;
    EXPECT_EQ(encode_bytes(node, &code), c.wire) << c.what;
    EXPECT_EQ(code, c.code) << c.what;
  }
}

TEST(BinReader, WorkedExampleAndRoundTrip) {
  typecrate source = id_name_record();
  const std::string wire = encode_bytes(source);
  typecrate target = id_name_record();
  target.map_item("id").set_int(0, TYPECRATE_SI16);
  target.map_item("nm").set_text("zzzzz");
  uint32_t used = 0;
  ASSERT_EQ(decode_bytes(target, wire, &used), TYPECRATE_OK);
  EXPECT_EQ(used, 12u);
  EXPECT_TRUE(target.is_equal(source));
  EXPECT_EQ(target.map_find("nm")->sub_type(), TYPECRATE_TEXT) << "a string keeps its sub-type";

  for (size_t i = 0; i < testing::kBinTemplateCount; ++i) {
    typecrate node = bin_node();
    make_bin_template(static_cast<bin_template>(i), node);
    if (node.type() == TYPECRATE_LIST) {
      // Give lists a few items so the round trip carries data.
      typed_vector& items = node.as_list();
      for (int n = 0; n < 3; ++n) items.push_back_copy(items.item_template());
      if (items[0].type() == TYPECRATE_LIST) items[1].list_item(0)->set_int(-4, TYPECRATE_SI8);
    }
    const std::string image = encode_bytes(node);
    typecrate copy = bin_node();
    make_bin_template(static_cast<bin_template>(i), copy);
    ASSERT_EQ(decode_bytes(copy, image, &used), TYPECRATE_OK) << i;
    EXPECT_EQ(used, image.size()) << i;
    EXPECT_EQ(encode_bytes(copy), image) << i;
  }
}

TEST(BinReader, IntegersByWidthAndSign) {
  const struct {
    uint32_t sub_type;
    std::string wire;
    int64_t value;
    uint32_t sub_type_after;
  } cases[] = {
      {TYPECRATE_SI8, bytes({0xFF}), -1, TYPECRATE_SI8},
      {TYPECRATE_UI8, bytes({0xFF}), 255, TYPECRATE_UI8},
      {TYPECRATE_SI16, bytes({0x00, 0x80}), -32768, TYPECRATE_SI16},
      {TYPECRATE_UI16, bytes({0x00, 0x80}), 32768, TYPECRATE_UI16},
      {TYPECRATE_SI32, bytes({0xFF, 0xFF, 0xFF, 0x7F}), 0x7FFFFFFF, TYPECRATE_SI32},
      {TYPECRATE_SINT, bytes({0xFE, 0xFF, 0xFF, 0xFF}), -2, TYPECRATE_SI32},
      {TYPECRATE_UINT, bytes({0xFE, 0xFF, 0xFF, 0xFF}), 0xFFFFFFFE, TYPECRATE_UI32},
      {TYPECRATE_UI32, bytes({0, 0, 0, 0x80}), 0x80000000, TYPECRATE_UI32},
      {TYPECRATE_SI64, bytes({0, 0, 0, 0, 0, 0, 0, 0x80}), INT64_MIN, TYPECRATE_SI64},
      {TYPECRATE_UI64, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), -1, TYPECRATE_UI64},
  };
  for (const auto& c : cases) {
    typecrate node = bin_node();
    node.set_int(99, c.sub_type);
    ASSERT_EQ(decode_bytes(node, c.wire), TYPECRATE_OK) << c.sub_type;
    EXPECT_EQ(node.get_int64(), c.value) << c.sub_type;
    EXPECT_EQ(node.sub_type(), c.sub_type_after) << c.sub_type;
  }

  typecrate big = bin_node();
  big.set_flag(TYPECRATE_BIN_BIG_ENDIAN, true);
  big.set_int(0, TYPECRATE_SI32);
  ASSERT_EQ(decode_bytes(big, bytes({0xFF, 0xFF, 0xFF, 0xFE})), TYPECRATE_OK);
  EXPECT_EQ(big.get_int64(), -2);
}

TEST(BinReader, ErrorCodes) {
  const auto int_field = [](uint32_t sub_type) {
    return [sub_type](typecrate& n) { n.set_int(42, sub_type); };
  };
  const auto string_field = [](typecrate& n) { n.set_text("t"); };
  const auto list_field = [](typecrate& n) { n.as_list().item_template().set_int(0, TYPECRATE_UI8); };
  const struct {
    const char* what;
    std::function<void(typecrate&)> build;
    std::string wire;
    uint32_t code;
  } cases[] = {
      {"no byte of an integer", int_field(TYPECRATE_SI32), "", TYPECRATE_ERR_END},
      {"part of an integer", int_field(TYPECRATE_SI32), bytes({1, 2}), TYPECRATE_ERR_STREAM},
      {"integer without BIN form", int_field(TYPECRATE_TEXT), bytes({1}), TYPECRATE_ERR_TYPE},
      {"NONE template", [](typecrate&) {}, bytes({1}), TYPECRATE_ERR_TYPE},
      {"no length", string_field, "", TYPECRATE_ERR_END},
      {"part of a length", string_field, bytes({1, 0, 0}), TYPECRATE_ERR_STREAM},
      {"string over 10 MiB", string_field, bytes({0x01, 0x00, 0xA0, 0x00}), TYPECRATE_ERR_LIMIT},
      {"string of exactly 10 MiB with no bytes", string_field, bytes({0x00, 0x00, 0xA0, 0x00}),
       TYPECRATE_ERR_STREAM},
      {"string longer than its data", string_field, bytes({5, 0, 0, 0, 'a', 'b'}), TYPECRATE_ERR_STREAM},
      {"list count over the limit", list_field, bytes({0x01, 0x00, 0x10, 0x00}), TYPECRATE_ERR_LIMIT},
      {"a list item fails", list_field, bytes({2, 0, 0, 0, 7}), TYPECRATE_ERR_LIST_ITEM},
      {"map without keys", [](typecrate& n) { n.as_map(); }, bytes({1, 0, 0, 0, 1}), TYPECRATE_ERR_EMPTY_STRUCT},
      {"empty struct block", [](typecrate& n) { n.map_item("a").set_int(0, TYPECRATE_UI8); }, bytes({0, 0, 0, 0}),
       TYPECRATE_ERR_EMPTY_STRUCT},
      {"struct block over 10 MiB", [](typecrate& n) { n.map_item("a").set_int(0, TYPECRATE_UI8); },
       bytes({0x01, 0x00, 0xA0, 0x00}), TYPECRATE_ERR_LIMIT},
      {"a field cut in the block", [](typecrate& n) { n.map_item("a").set_int(0, TYPECRATE_UI32); },
       bytes({2, 0, 0, 0, 1, 2}), TYPECRATE_ERR_STREAM},
      {"no data for a struct", [](typecrate& n) { n.map_item("a").set_int(0, TYPECRATE_UI8); }, "",
       TYPECRATE_ERR_END},
      {"no data for a struct without size",
       [](typecrate& n) {
         n.map_item("a").set_int(0, TYPECRATE_UI8);
         n.set_flag(TYPECRATE_BIN_NO_STRUCT_SIZE, true);
       },
       "", TYPECRATE_ERR_EMPTY_STRUCT},
  };
  for (const auto& c : cases) {
    typecrate node = bin_node();
    c.build(node);
    uint32_t used = 7;
    EXPECT_EQ(decode_bytes(node, c.wire, &used), c.code) << c.what;
    EXPECT_EQ(used, 0u) << c.what;
  }

  // A cut integer holds 0; a missing one keeps its template value.
  typecrate cut = bin_node();
  cut.set_int(42, TYPECRATE_SINT);
  decode_bytes(cut, bytes({1, 2}));
  EXPECT_EQ(cut.get_int64(), 0);
  EXPECT_EQ(cut.sub_type(), TYPECRATE_SI32);
}

TEST(BinReader, HexStringsComeBackInUpperCase) {
  typecrate node = bin_node();
  node.set_text("0aFF");
  node.set_flag(TYPECRATE_BIN_HEX_STRING, true);
  const std::string wire = encode_bytes(node);
  ASSERT_EQ(decode_bytes(node, wire), TYPECRATE_OK);
  EXPECT_EQ(node.str(), "0AFF");
  EXPECT_EQ(node.sub_type(), TYPECRATE_TEXT);
}

TEST(BinReader, ListsTakeTheCountOfTheData) {
  const auto list_of = [](int count) {
    typecrate node = bin_node();
    typed_vector& items = node.as_list();
    items.item_template().set_int(9, TYPECRATE_UI8);
    items.item_template().set_flag(TYPECRATE_BIN_HEX_STRING, true);
    for (int i = 0; i < count; ++i) items.emplace_back().set_int(100 + i, TYPECRATE_UI8);
    return node;
  };
  typecrate three = list_of(3);
  typecrate five = list_of(5);
  const std::string wire3 = encode_bytes(three);
  const std::string wire5 = encode_bytes(five);

  typecrate shrinking = list_of(5);
  ASSERT_EQ(decode_bytes(shrinking, wire3), TYPECRATE_OK);
  EXPECT_EQ(ben_text(shrinking), "li100ei101ei102ee");

  typecrate growing = list_of(2);
  growing.as_list()[0].set_flag(TYPECRATE_BIN_HEX_STRING, false);
  ASSERT_EQ(decode_bytes(growing, wire5), TYPECRATE_OK);
  EXPECT_EQ(ben_text(growing), "li100ei101ei102ei103ei104ee");
  EXPECT_FALSE(growing.as_list()[1].has_flag(TYPECRATE_BIN_HEX_STRING)) << "existing items are read in place";
  EXPECT_TRUE(growing.as_list()[2].has_flag(TYPECRATE_BIN_HEX_STRING)) << "new items copy the template";

  typecrate emptied = list_of(4);
  ASSERT_EQ(decode_bytes(emptied, bytes({0, 0, 0, 0})), TYPECRATE_OK);
  EXPECT_EQ(emptied.size(), 0u);
}

// New string items hold exactly what they read, whatever the template's text;
// an item whose read fails is left a copy of the template.
TEST(BinReader, NewStringItemsHoldWhatTheyRead) {
  const struct {
    const char* what;
    std::string wire;
    uint32_t code;
    const char* items;
  } cases[] = {
      {"shorter and empty texts", bytes({2, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 0, 0, 0}), TYPECRATE_OK, "l1:a0:e"},
      {"a text cut short", bytes({2, 0, 0, 0, 2, 0, 0, 0, 'o', 'k', 5, 0, 0, 0, 'a', 'b'}), TYPECRATE_ERR_LIST_ITEM,
       "l2:ok8:templatee"},
      {"no bytes for the last item", bytes({2, 0, 0, 0, 2, 0, 0, 0, 'o', 'k'}), TYPECRATE_ERR_LIST_ITEM,
       "l2:ok8:templatee"},
  };
  for (const auto& c : cases) {
    typecrate node = bin_node();
    node.as_list().item_template().set_text("template");
    EXPECT_EQ(decode_bytes(node, c.wire), c.code) << c.what;
    EXPECT_EQ(ben_text(node), c.items) << c.what;
    for (uint32_t i = 0; i < node.size(); ++i) EXPECT_EQ(node.as_list()[i].sub_type(), TYPECRATE_TEXT) << c.what;
  }
}

// Five bytes that declare the largest count fail at once instead of building
// a million template copies.
// Gives each list of node (at the top or a field) two items copied from its template.
void fill_lists(typecrate& node) {
  const auto fill = [](typecrate& list) {
    typed_vector& items = list.as_list();
    const typecrate model(items.item_template());
    items.push_back_copy(model);
    items.push_back_copy(model);
  };
  if (node.type() == TYPECRATE_LIST) fill(node);
  if (const typed_map* fields = node.map()) {
    for (uint32_t i = 0; i < fields->size(); ++i) {
      typecrate& field = node.as_map().value_at(i);
      if (field.type() == TYPECRATE_LIST) fill(field);
    }
  }
}

// decode_from_buffer reads BIN where the bytes lie; a memory stream goes through
// the stream reader. Every template's image, cut at each length and followed
// by more bytes, reads alike both ways: result, bytes used and tree.
TEST(BinReader, MemoryAndStreamReadAlike) {
  for (size_t t = 0; t < testing::kBinTemplateCount; ++t) {
    const auto which = static_cast<bin_template>(t);
    typecrate source;
    make_bin_template(which, source);
    fill_lists(source);
    const std::string image = encode_bytes(source);
    ASSERT_FALSE(image.empty()) << t;
    for (size_t cut = 0; cut <= image.size() + 2; ++cut) {
      const std::string wire = cut <= image.size() ? image.substr(0, cut) : image + std::string(cut - image.size(), '\x01');
      typecrate from_memory;
      make_bin_template(which, from_memory);
      uint32_t used = 0;
      const uint32_t result = decode_bytes(from_memory, wire, &used);

      typecrate from_stream;
      make_bin_template(which, from_stream);
      memory_istream in(wire.data(), wire.size());
      const uint32_t stream_result = from_stream.decode(in);
      const uint32_t stream_used = stream_result != TYPECRATE_OK ? 0
                                   : in.buffer().met_end()       ? TYPECRATE_USED_UNKNOWN
                                                                 : static_cast<uint32_t>(in.buffer().position());
      const std::string where = "template " + std::to_string(t) + ", " + std::to_string(cut) + " bytes";
      EXPECT_EQ(result, stream_result) << where;
      EXPECT_EQ(used, stream_used) << where;
      EXPECT_EQ(ben_text(from_memory), ben_text(from_stream)) << where;
      if (cut == image.size()) EXPECT_EQ(result, TYPECRATE_OK) << where;
    }
  }
}

TEST(BinReader, CountBeyondTheDataFailsWithoutBuildingItems) {
  typecrate node = bin_node();
  node.as_list().item_template().map_item("big").set_text(std::string(1000, 'x').c_str());
  const auto start = std::chrono::steady_clock::now();
  uint32_t used = 0;
  EXPECT_EQ(decode_bytes(node, bytes({0x00, 0x00, 0x10, 0x00, 0x01}), &used), TYPECRATE_ERR_LIST_ITEM);
  EXPECT_EQ(node.size(), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// A memory stream that meets its end is failed, not bad: the list goes on and
// its next item reports the missing data.
TEST(BinReader, EndOfDataDoesNotEndAListEarly) {
  typecrate node = bin_node();
  typecrate& item = node.as_list().item_template();
  item.set_flag(TYPECRATE_BIN_NO_STRUCT_SIZE, true);
  item.map_item("a").set_int(0, TYPECRATE_SI16);
  item.map_item("b").set_int(0, TYPECRATE_SI8);
  EXPECT_EQ(decode_bytes(node, bytes({2, 0, 0, 0, 1, 0})), TYPECRATE_ERR_LIST_ITEM);
  ASSERT_EQ(node.size(), 2u);
  EXPECT_EQ(node.as_list()[0].map_find("a")->get_int64(), 1);
}

// The struct size lets a longer template read data from a shorter one (its
// trailing fields keep their template values) and a shorter template read
// data from a longer one (the rest of each block is skipped).
TEST(BinReader, TemplatesOfOtherLengthsStayCompatible) {
  typecrate short_record = bin_node();
  short_record.map_item("a").set_int(1, TYPECRATE_SI32);
  typecrate long_record = bin_node();
  long_record.map_item("a").set_int(-1, TYPECRATE_SI32);
  long_record.map_item("b").set_int(77, TYPECRATE_SI32);
  long_record.map_item("c").set_text("kept");

  typecrate longer = long_record;
  uint32_t used = 0;
  ASSERT_EQ(decode_bytes(longer, encode_bytes(short_record), &used), TYPECRATE_OK);
  EXPECT_EQ(used, 8u);
  EXPECT_EQ(ben_text(longer), "d1:ai1e1:bi77e1:c4:kepte");

  long_record.map_item("a").set_int(5, TYPECRATE_SI32);
  long_record.map_item("c").set_text("new");
  typecrate list_of_long = bin_node();
  list_of_long.as_list().push_back_copy(long_record);
  list_of_long.as_list().push_back_copy(long_record);
  typecrate list_of_short = bin_node();
  list_of_short.as_list().item_template() = short_record;
  const std::string wire = encode_bytes(list_of_long);
  ASSERT_EQ(decode_bytes(list_of_short, wire, &used), TYPECRATE_OK);
  EXPECT_EQ(used, wire.size());
  EXPECT_EQ(ben_text(list_of_short), "ld1:ai5eed1:ai5eee");
}

}  // namespace
}  // namespace tesk::encoding
