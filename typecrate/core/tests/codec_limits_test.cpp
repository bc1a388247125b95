// The shared nesting limit: every writer refuses a tree deeper than it, and
// every reader that nests reads the deepest tree the writers write and refuses
// one level more.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tesk::encoding
