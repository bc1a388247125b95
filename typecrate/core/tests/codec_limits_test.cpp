// The shared nesting limit: every writer refuses a tree deeper than it, and
// every reader that nests reads the deepest tree the writers write and refuses
// one level more. The node budget of a decode, and numbers outside 64 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "typecrate/core/tests/test_util.h"
#include "typecrate/core/typecrate.h"

namespace tesk::encoding {
namespace {

using testing::decode_bytes;
using testing::encode_bytes;
using testing::use_codec;

struct codec {
  const char* name;
  uint8_t format;
  uint32_t flags;
};
constexpr codec kWriters[] = {
    {"BIN", TYPECRATE_FORMAT_BIN, 0},   {"BEN", TYPECRATE_FORMAT_BEN, 0},
    {"XML", TYPECRATE_FORMAT_XML, 0},   {"free XML", TYPECRATE_FORMAT_XML, TYPECRATE_XML_FREE},
    {"JSON", TYPECRATE_FORMAT_JSON, 0}, {"LOG", TYPECRATE_FORMAT_LOG, 0},
};

// levels nested maps, each under the key "k", around a string.
void nest_maps(typecrate& root, uint32_t levels) {
  typecrate* node = &root;
  for (uint32_t level = 1; level < levels; ++level) node = &node->map_item("k");
  node->set_text("1");
}

TEST(CodecLimits, WritersRefuseTreesDeeperThanTheLimit) {
  for (const codec& c : kWriters) {
    for (uint32_t levels : {TYPECRATE_MAX_DEPTH, TYPECRATE_MAX_DEPTH + 1}) {
      typecrate root;
      nest_maps(root, levels);
      use_codec(root, c.format, c.flags);
      uint32_t code = 0;
      const std::string written = encode_bytes(root, &code);
      EXPECT_EQ(code, levels > TYPECRATE_MAX_DEPTH ? TYPECRATE_ERR_TYPE : TYPECRATE_OK) << c.name << " " << levels;
      if (code != TYPECRATE_OK || c.format == TYPECRATE_FORMAT_LOG || c.format == TYPECRATE_FORMAT_BIN) continue;
      typecrate back;
      use_codec(back, c.format, c.flags);
      EXPECT_EQ(decode_bytes(back, written), TYPECRATE_OK) << c.name;
      EXPECT_TRUE(back.is_equal(root)) << c.name;
    }
  }
}

std::string repeat(std::string_view piece, uint32_t count) {
  std::string out;
  for (uint32_t i = 0; i < count; ++i) out.append(piece);
  return out;
}

TEST(CodecLimits, ReadersRefuseDocumentsDeeperThanTheLimit) {
  for (uint32_t levels : {TYPECRATE_MAX_DEPTH, TYPECRATE_MAX_DEPTH + 1}) {
    const bool too_deep = levels > TYPECRATE_MAX_DEPTH;
    const struct {
      const char* name;
      uint8_t format;
      uint32_t flags;
      std::string document;
      uint32_t refusal;
    } cases[] = {
        {"XML", TYPECRATE_FORMAT_XML, 0,
         repeat("<typecrate type=\"list\">", levels - 1) + "<typecrate type=\"int\">1</typecrate>" +
             repeat("</typecrate>", levels - 1),
         TYPECRATE_ERR_XML_SYNTAX},
        {"free XML", TYPECRATE_FORMAT_XML, TYPECRATE_XML_FREE,
         repeat("<k>", levels - 1) + "1" + repeat("</k>", levels - 1), TYPECRATE_ERR_XML_SYNTAX},
        {"JSON", TYPECRATE_FORMAT_JSON, 0, repeat("[", levels - 1) + "1" + repeat("]", levels - 1),
         TYPECRATE_ERR_SYNTAX},
    };
    for (const auto& c : cases) {
      typecrate node;
      use_codec(node, c.format, c.flags);
      EXPECT_EQ(decode_bytes(node, c.document), too_deep ? c.refusal : TYPECRATE_OK) << c.name << " " << levels;
    }
  }
}

// Runs of the smallest values each format has: within the budget they decode,
// past it the reader answers its bad-data code (a decode's budget is a fixed
// allowance plus one node per 4 bytes of text, per byte of BIN).
TEST(CodecLimits, DecodesPastTheirNodeBudgetAreRefused) {
  typecrate pair_record;  // BIN: two one-byte fields, three nodes per two bytes
  pair_record.set_flag(TYPECRATE_BIN_NO_STRUCT_SIZE, true);
  pair_record.map_item("a").set_int(0, TYPECRATE_UI8);
  pair_record.map_item("b").set_int(0, TYPECRATE_UI8);
  const auto bin_list = [](uint32_t count) {
    std::string data(4, '\0');
    for (int i = 0; i < 4; ++i) data[i] = static_cast<char>((count >> (8 * i)) & 0xFF);
    return data + std::string(2 * size_t{count}, '\1');
  };
  const struct {
    const char* name;
    uint8_t format;
    uint32_t flags;
    std::string (*document)(uint32_t count);
    uint32_t within, beyond;  // counts of the repeated value
    uint32_t refusal;
  } cases[] = {
      {"JSON", TYPECRATE_FORMAT_JSON, 0, [](uint32_t n) { return "[" + repeat("[],", n) + "[]]"; }, 200000, 300000,
       TYPECRATE_ERR_SYNTAX},
      {"BEN", TYPECRATE_FORMAT_BEN, 0, [](uint32_t n) { return "l" + repeat("le", n) + "e"; }, 120000, 150000,
       TYPECRATE_ERR_BEN_SYNTAX},
      {"free XML", TYPECRATE_FORMAT_XML, TYPECRATE_XML_FREE,
       [](uint32_t n) { return "<r>" + repeat("<a/>", n) + "</r>"; }, 60000, 70000, TYPECRATE_ERR_XML_SYNTAX},
      {"BIN", TYPECRATE_FORMAT_BIN, 0, nullptr, 60000, 70000, TYPECRATE_ERR_LIMIT},
  };
  for (const auto& c : cases) {
    for (const uint32_t count : {c.within, c.beyond}) {
      typecrate node;
      std::string document;
      if (c.document != nullptr) {
        document = c.document(count);
      } else {
        node.as_list().item_template() = pair_record;
        document = bin_list(count);
      }
      use_codec(node, c.format, c.flags);
      EXPECT_EQ(decode_bytes(node, document), count == c.beyond ? c.refusal : TYPECRATE_OK) << c.name << " " << count;
    }
  }
}

// XML integers outside 64 bits are refused as BEN refuses them; the extremes read.
TEST(CodecLimits, XmlIntegersOutsideSixtyFourBitsAreRefused) {
  const struct {
    const char* text;
    uint32_t result;
    int64_t value;
  } cases[] = {
      {"9223372036854775807", TYPECRATE_OK, INT64_MAX},
      {"-9223372036854775808", TYPECRATE_OK, INT64_MIN},
      {"9223372036854775808", TYPECRATE_ERR_STREAM, 0},
      {"99999999999999999999", TYPECRATE_ERR_STREAM, 0},
      {"-9223372036854775809", TYPECRATE_ERR_STREAM, 0},
  };
  for (const auto& c : cases) {
    typecrate xml;
    EXPECT_EQ(decode_bytes(xml, std::string("<typecrate type=\"int\">") + c.text + "</typecrate>"), c.result) << c.text;
    typecrate ben;
    use_codec(ben, TYPECRATE_FORMAT_BEN);
    EXPECT_EQ(decode_bytes(ben, std::string("i") + c.text + "e"), c.result) << c.text;
    if (c.result == TYPECRATE_OK) EXPECT_EQ(xml.get_int64(), c.value) << c.text;
  }
}

}  // namespace
}  // namespace tesk::encoding
