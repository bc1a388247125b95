#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "typecrate/core/tests/test_util.h"
#include "typecrate/core/typecrate.h"

namespace tesk::encoding {
namespace {

using namespace std::string_literals;
using testing::ben_text;
using testing::decode_as;
using testing::decode_bytes;
using testing::encode_as;
using testing::encode_bytes;
using testing::from_ben;
using testing::use_codec;

constexpr uint32_t kAll = TYPECRATE_USED_UNKNOWN;

TEST(JsonReader, Values) {
  const struct {
    std::string text;
    uint32_t code;
    std::string picture;  // the node as BEN text ("" when it holds a NONE)
    uint32_t used;
  } cases[] = {
      {"{\"a\":1,\"b\":[true,\"x\"]}", TYPECRATE_OK, "d1:ai1e1:bli1e1:xee", 22},
      {" \r\n\t[ 1 , -2 ,\"\"]  ", TYPECRATE_OK, "li1ei-2e0:e", 17},
      {"[]", TYPECRATE_OK, "le", 2},
      {"{}", TYPECRATE_OK, "de", 2},
      {"[1,]", TYPECRATE_OK, "li1ee", 4},
      {"TRUE", TYPECRATE_OK, "i1e", 4},
      {"fAlSe", TYPECRATE_OK, "i0e", 5},
      {"1.5", TYPECRATE_OK, "i1e", 1},
      {"42", TYPECRATE_OK, "i42e", kAll},
      {"-9223372036854775808,", TYPECRATE_OK, "i-9223372036854775808e", 20},
      {"\"a\\\"b\"", TYPECRATE_OK, "2:a\\", 4},
      {"\"\\u0041\"", TYPECRATE_OK, "6:\\u0041", 8},
      {"{\"k\":1,\"j\":2,\"k\":3}", TYPECRATE_OK, "d1:ki3e1:ji2ee", 19},
      {"{\"k\" : {\"n\":[[]]} }", TYPECRATE_OK, "d1:kd1:nlleeee", 19},
      {"[ ]", TYPECRATE_ERR_SYNTAX, "", 0},
      {"{ }", TYPECRATE_ERR_SYNTAX, "de", 0},
      {"null", TYPECRATE_ERR_SYNTAX, "", 0},
      {"{1:2}", TYPECRATE_ERR_SYNTAX, "de", 0},
      {"{\"\":2}", TYPECRATE_ERR_SYNTAX, "de", 0},
      {"trux", TYPECRATE_ERR_SYNTAX, "", 0},
      {"tru", TYPECRATE_ERR_STREAM, "", 0},
      {"\"open", TYPECRATE_ERR_STREAM, "", 0},
      {"-", TYPECRATE_ERR_STREAM, "", 0},
      {"99999999999999999999", TYPECRATE_ERR_STREAM, "", 0},
      {"[1 2]", TYPECRATE_ERR_JSON_TEXT, "li1ee", 0},
      {"{\"a\" 1}", TYPECRATE_ERR_JSON_TEXT, "de", 0},
      {"{\"a\":1 \"b\":2}", TYPECRATE_ERR_JSON_TEXT, "d1:ai1ee", 0},
      {"[1", TYPECRATE_ERR_STREAM, "li1ee", 0},
      {"{\"a\":", TYPECRATE_ERR_STREAM, "de", 0},
      {"", TYPECRATE_ERR_STREAM, "", 0},
      {"x", TYPECRATE_ERR_SYNTAX, "", 0},
  };
  for (const auto& c : cases) {
    typecrate node;
    uint32_t used = 99;
    EXPECT_EQ(decode_as(node, TYPECRATE_FORMAT_JSON, 0, c.text, &used), c.code) << c.text;
    EXPECT_EQ(ben_text(node), c.picture) << c.text;
    EXPECT_EQ(used, c.used) << c.text;
  }

  typecrate node;
  use_codec(node, TYPECRATE_FORMAT_JSON);
  ASSERT_EQ(decode_bytes(node, "{\"a\":1,\"b\":[true,\"x\"]}"), TYPECRATE_OK);
  EXPECT_EQ(node.map_find("a")->sub_type(), TYPECRATE_SI64);
  EXPECT_EQ((*node.map_find("b")->list())[0].sub_type(), TYPECRATE_SINT);
  EXPECT_EQ((*node.map_find("b")->list())[1].sub_type(), TYPECRATE_DATA);
  EXPECT_EQ(encode_bytes(node), "{\"a\":1,\"b\":[1,\"x\"]}");
}

// A value cut short takes its key with it; a repeated key whose new value
// fails keeps the value it had.
TEST(JsonReader, AFailedValueLeavesNoKeyBehind) {
  const struct {
    std::string text;
    uint32_t code;
    const char* kept;
  } cases[] = {
      {R"({"a":1,"b":[1,2)", TYPECRATE_ERR_STREAM, "d1:ai1ee"},
      {R"({"a":1,"b":{"c":)", TYPECRATE_ERR_STREAM, "d1:ai1ee"},
      {R"({"a":1,"b":{"c":x})", TYPECRATE_ERR_SYNTAX, "d1:ai1ee"},
      {R"({"a":1,"a":[2)", TYPECRATE_ERR_STREAM, "d1:ai1ee"},
      {R"({"a":"xy)", TYPECRATE_ERR_STREAM, "de"},
      {R"({"a":1,"b)", TYPECRATE_ERR_STREAM, "d1:ai1ee"},
  };
  for (const auto& c : cases) {
    typecrate node;
    EXPECT_EQ(decode_as(node, TYPECRATE_FORMAT_JSON, 0, c.text), c.code) << c.text;
    EXPECT_EQ(ben_text(node), c.kept) << c.text;
    ASSERT_EQ(node.type(), TYPECRATE_MAP) << c.text;
    EXPECT_TRUE(node.as_map().consistent()) << c.text;
  }
}

TEST(JsonWriter, Refusals) {
  const struct {
    std::string ben;
    std::string written;
    uint32_t code;
  } cases[] = {
      {"d1:ai-1e1:b0:1:cli1eleee", "{\"a\":-1,\"b\":\"\",\"c\":[1,[]]}", TYPECRATE_OK},
      {"l3:a\"be", "[", TYPECRATE_ERR_JSON_TEXT},
      {"d1:ai1e2:\"ki2ee", "{\"a\":1,", TYPECRATE_ERR_JSON_TEXT},
  };
  for (const auto& c : cases) {
    uint32_t code = 1;
    EXPECT_EQ(encode_as(from_ben(c.ben), TYPECRATE_FORMAT_JSON, 0, &code), c.written) << c.ben;
    EXPECT_EQ(code, c.code) << c.ben;
  }

  typecrate node;
  use_codec(node, TYPECRATE_FORMAT_JSON);
  node.list_item(1)->set_int(1, TYPECRATE_SI8);
  uint32_t code = 0;
  EXPECT_EQ(encode_bytes(node, &code), "[");
  EXPECT_EQ(code, TYPECRATE_ERR_TYPE);

  node.list_item(0)->set_int(1, TYPECRATE_SI8);
  std::ostringstream failed;
  failed.setstate(std::ios_base::badbit);
  EXPECT_EQ(node.encode(failed), TYPECRATE_ERR_STREAM);
}

TEST(JsonRoundTrip, QuoteFreeTreesReadBackEqual) {
  typecrate source = from_ben(
      "d4:namei-9223372036854775808e5:itemsld1:k4:a\\b/ede0:e5:empty0:3:nul3:a\0b4:tail"
      "li9223372036854775807eli0eleeee"s);
  ASSERT_EQ(source.size(), 5u);
  const std::string text = encode_as(source, TYPECRATE_FORMAT_JSON);
  typecrate back;
  uint32_t used = 0;
  ASSERT_EQ(decode_as(back, TYPECRATE_FORMAT_JSON, 0, text, &used), TYPECRATE_OK) << text;
  EXPECT_EQ(used, text.size());
  EXPECT_TRUE(back.is_equal(source)) << text;
  EXPECT_EQ(encode_bytes(back), text);
}

}  // namespace
}  // namespace tesk::encoding
