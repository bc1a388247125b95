#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

#include "typecrate/core/tests/test_util.h"
#include "typecrate/core/typecrate.h"

namespace tesk::encoding {
namespace {

using namespace std::string_literals;
using testing::ben_text;
using testing::decode_bytes;
using testing::encode_bytes;

typecrate ben_node() {
  typecrate node;
  node.set_format(TYPECRATE_FORMAT_BEN);
  return node;
}

TEST(BenWriter, WritesKeysInKeyOrder) {
  typecrate node = ben_node();
  node.map_item("b").set_int(-3, TYPECRATE_SI8);
  node.map_item("a").set_buffer("sp\0m", 4);
  typecrate& list = node.map_item("l");
  list.list_item(0)->set_text("");
  list.list_item(1)->as_map();
  list.list_item(2)->set_int(INT64_MIN, TYPECRATE_SI64);
  uint32_t code = 1;
  EXPECT_EQ(encode_bytes(node, &code), "d1:bi-3e1:a4:sp\0m1:ll0:dei-9223372036854775808eee"s);
  EXPECT_EQ(code, TYPECRATE_OK);
}

TEST(BenWriter, NoneIsRefusedAndWhatWasWrittenStays) {
  typecrate node = ben_node();
  node.map_item("a").set_int(1, TYPECRATE_SI8);
  node.map_item("b");
  uint32_t code = 0;
  EXPECT_EQ(encode_bytes(node, &code), "d1:ai1e1:b");
  EXPECT_EQ(code, TYPECRATE_ERR_TYPE);
  encode_bytes(ben_node(), &code);
  EXPECT_EQ(code, TYPECRATE_ERR_TYPE);
}

TEST(BenWriter, FailedStreamGivesStreamError) {
  typecrate node = ben_node();
  node.set_text("abc");
  std::ostringstream out;
  out.setstate(std::ios_base::badbit);
  EXPECT_EQ(node.encode(out), TYPECRATE_ERR_STREAM);
}

TEST(BenReader, Values) {
  const struct {
    std::string text;
    uint32_t code;
    std::string picture;  // the node written back as BEN
    uint32_t type;
    uint32_t sub_type;
  } cases[] = {
      {" i42e", TYPECRATE_OK, "i42e", TYPECRATE_INT, TYPECRATE_SI64},
      {"i -7 e", TYPECRATE_OK, "i-7e", TYPECRATE_INT, TYPECRATE_SI64},
      {"i-9223372036854775808e", TYPECRATE_OK, "i-9223372036854775808e", TYPECRATE_INT, TYPECRATE_SI64},
      {"4:spam", TYPECRATE_OK, "4:spam", TYPECRATE_STR, TYPECRATE_DATA},
      {"0:", TYPECRATE_OK, "0:", TYPECRATE_STR, TYPECRATE_DATA},
      {"3:a\0b"s, TYPECRATE_OK, "3:a\0b"s, TYPECRATE_STR, TYPECRATE_DATA},
      {"d1:ai1e1:ai2ee", TYPECRATE_OK, "d1:ai2ee", TYPECRATE_MAP, TYPECRATE_SUB_NONE},
      {"d1:bi1e1:ai2e1:bi3ee", TYPECRATE_OK, "d1:bi3e1:ai2ee", TYPECRATE_MAP, TYPECRATE_SUB_NONE},
      {"d0:i1ee", TYPECRATE_OK, "d0:i1ee", TYPECRATE_MAP, TYPECRATE_SUB_NONE},
      {"l i1e 1:x le de e", TYPECRATE_OK, "li1e1:xledee", TYPECRATE_LIST, TYPECRATE_SUB_NONE},
      {"le", TYPECRATE_OK, "le", TYPECRATE_LIST, TYPECRATE_SUB_NONE},
      {"de", TYPECRATE_OK, "de", TYPECRATE_MAP, TYPECRATE_SUB_NONE},
      {"x", TYPECRATE_ERR_BEN_SYNTAX, "", TYPECRATE_NONE, TYPECRATE_SUB_NONE},
      {"e", TYPECRATE_ERR_BEN_SYNTAX, "", TYPECRATE_NONE, TYPECRATE_SUB_NONE},
      {"i42x", TYPECRATE_ERR_BEN_SYNTAX, "i0e", TYPECRATE_INT, TYPECRATE_UI64},
      {"4spam", TYPECRATE_ERR_BEN_SYNTAX, "", TYPECRATE_NONE, TYPECRATE_SUB_NONE},
      {"-3:abc", TYPECRATE_ERR_BEN_SYNTAX, "", TYPECRATE_NONE, TYPECRATE_SUB_NONE},
      {"d-1:ai1ee", TYPECRATE_ERR_BEN_SYNTAX, "de", TYPECRATE_MAP, TYPECRATE_SUB_NONE},
      {"d1:a1:b1:ce", TYPECRATE_ERR_BEN_SYNTAX, "d1:a1:be", TYPECRATE_MAP, TYPECRATE_SUB_NONE},
      {"dxe", TYPECRATE_ERR_STREAM, "de", TYPECRATE_MAP, TYPECRATE_SUB_NONE},
      {"i42", TYPECRATE_ERR_STREAM, "i0e", TYPECRATE_INT, TYPECRATE_UI64},
      {"ie", TYPECRATE_ERR_STREAM, "i0e", TYPECRATE_INT, TYPECRATE_UI64},
      {"i99999999999999999999e", TYPECRATE_ERR_STREAM, "i0e", TYPECRATE_INT, TYPECRATE_UI64},
      {"", TYPECRATE_ERR_STREAM, "", TYPECRATE_NONE, TYPECRATE_SUB_NONE},
      {"   ", TYPECRATE_ERR_STREAM, "", TYPECRATE_NONE, TYPECRATE_SUB_NONE},
      {"5:abc", TYPECRATE_ERR_STREAM, "", TYPECRATE_NONE, TYPECRATE_SUB_NONE},
      {"4", TYPECRATE_ERR_STREAM, "", TYPECRATE_NONE, TYPECRATE_SUB_NONE},
      {"li1ei2e", TYPECRATE_ERR_STREAM, "li1ei2ee", TYPECRATE_LIST, TYPECRATE_SUB_NONE},
      {"li1ex", TYPECRATE_ERR_BEN_SYNTAX, "", TYPECRATE_LIST, TYPECRATE_SUB_NONE},
  };
  for (const auto& c : cases) {
    typecrate node = ben_node();
    node.set_int(5, TYPECRATE_UI8);  // cleared first
    node.set_flag(TYPECRATE_XML_TRIM, true);
    EXPECT_EQ(decode_bytes(node, c.text), c.code) << c.text;
    EXPECT_EQ(ben_text(node), c.picture) << c.text;
    EXPECT_EQ(node.type(), c.type) << c.text;
    EXPECT_EQ(node.sub_type(), c.sub_type) << c.text;
    EXPECT_EQ(node.flags(), TYPECRATE_XML_TRIM) << c.text;
    EXPECT_EQ(node.format(), TYPECRATE_FORMAT_BEN) << c.text;
  }
}

// Lengths follow the data, not the claim; nesting has a ceiling.
TEST(BenReader, HostileLengthsAndNestingFailFast) {
  const auto start = std::chrono::steady_clock::now();
  const struct {
    std::string text;
    uint32_t code;
  } cases[] = {
      {"4294967295:abc", TYPECRATE_ERR_STREAM},
      {"99999999999999:abc", TYPECRATE_ERR_STREAM},
      {"9223372036854775807:abc", TYPECRATE_ERR_STREAM},
      {"99999999999999999999:abc", TYPECRATE_ERR_STREAM},
      {"d4294967295:ae", TYPECRATE_ERR_STREAM},
      {std::string(100000, 'l'), TYPECRATE_ERR_BEN_SYNTAX},
      {std::string(100000, 'd'), TYPECRATE_ERR_STREAM},  // "d" then "d" is no key length
  };
  for (const auto& c : cases) {
    typecrate node = ben_node();
    EXPECT_EQ(decode_bytes(node, c.text), c.code) << c.text.substr(0, 24);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  // 512 levels are read; the 513th is not.
  for (uint32_t levels : {TYPECRATE_MAX_DEPTH, TYPECRATE_MAX_DEPTH + 1}) {
    const std::string text = std::string(levels - 1, 'l') + "i1e" + std::string(levels - 1, 'e');
    typecrate node = ben_node();
    EXPECT_EQ(decode_bytes(node, text), levels > TYPECRATE_MAX_DEPTH ? TYPECRATE_ERR_BEN_SYNTAX : TYPECRATE_OK);
  }
}

TEST(BenReader, UnknownLengthStreamsReadInChunks) {
  // A plain string stream: the reader cannot tell how much is left.
  const std::string payload(200000, 'p');
  std::istringstream whole("200000:" + payload);
  typecrate node = ben_node();
  ASSERT_EQ(node.decode(whole), TYPECRATE_OK);
  EXPECT_EQ(node.str(), payload);

  std::istringstream cut("300000:" + payload);
  EXPECT_EQ(node.decode(cut), TYPECRATE_ERR_STREAM);
}

TEST(BenRoundTrip, TreesSurviveWriteAndRead) {
  typecrate source = ben_node();
  source.map_item("zeta").set_int(INT64_MAX, TYPECRATE_UI64);
  source.map_item("alpha").set_buffer("\x00\xff\r\n", 4);
  typecrate& list = source.map_item("list");
  list.list_item(0)->map_item("").set_text("empty key");
  list.list_item(1)->as_list();
  list.list_item(2)->set_int(-1, TYPECRATE_SI8);
  const std::string wire = encode_bytes(source);

  typecrate copy = ben_node();
  uint32_t used = 0;
  ASSERT_EQ(decode_bytes(copy, wire + "trailing", &used), TYPECRATE_OK);
  EXPECT_EQ(used, wire.size());
  EXPECT_TRUE(copy.is_equal(source));
  EXPECT_EQ(encode_bytes(copy), wire) << "key order survives";
}

}  // namespace
}  // namespace tesk::encoding
