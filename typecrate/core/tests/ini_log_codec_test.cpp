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
using testing::encode_as;
using testing::encode_bytes;
using testing::from_ben;
using testing::use_codec;

// ------------------------------------------------------------------ INI

TEST(IniReader, Lines) {
  const struct {
    std::string text;
    uint32_t code;
    std::string picture;  // BEN text of the node read ("" for NONE)
  } cases[] = {
      {"[a]\r\nk=v # note\r\n", TYPECRATE_OK, "d1:ad1:k2:v ee"},
      {"[a]\nk=http://h/#x", TYPECRATE_OK, "d1:ad1:k9:http://h/ee"},
      {"[a]\nk=1#2#3\nj=\n", TYPECRATE_OK, "d1:ad1:k3:1#21:j0:ee"},
      {" [a]\n", TYPECRATE_OK, ""},
      {"; x\n\n# c=1\n[a] trailing\n k = v \r\nplain line\n", TYPECRATE_OK, "d1:ad3: k 3: v ee"},
      {"[a]\nk=1\n[b]\n[a]\nj=2\nk=3", TYPECRATE_OK, "d1:ad1:k1:31:j1:2e1:bdee"},
      {"[s]\r\r\nk=a\rb\r\n", TYPECRATE_OK, "d1:sd1:k2:abee"},
      {"[a]\nk=a\0b\n"s, TYPECRATE_OK, "d1:ad1:k3:a\0bee"s},
      {"", TYPECRATE_OK, ""},
      {"# only a comment\n", TYPECRATE_OK, ""},
      {"k=v", TYPECRATE_ERR_SYNTAX, ""},
      {"; x=1\n[a]\n", TYPECRATE_ERR_SYNTAX, ""},
      {"[]", TYPECRATE_ERR_SYNTAX, ""},
      {"[a", TYPECRATE_ERR_SYNTAX, ""},
      {"[a]\n=v\n", TYPECRATE_ERR_SYNTAX, "d1:adee"},
  };
  for (const auto& c : cases) {
    typecrate node;
    uint32_t used = 99;
    EXPECT_EQ(decode_as(node, TYPECRATE_FORMAT_INI, 0, c.text, &used), c.code) << c.text;
    EXPECT_EQ(ben_text(node), c.picture) << c.text;
    EXPECT_EQ(used, c.code == TYPECRATE_OK ? TYPECRATE_USED_UNKNOWN : 0u) << c.text;
  }

  typecrate node;
  ASSERT_EQ(decode_as(node, TYPECRATE_FORMAT_INI, 0, "[a]\nk=v"), TYPECRATE_OK);
  EXPECT_EQ(node.map_find("a")->map_find("k")->sub_type(), TYPECRATE_DATA);
  std::istringstream bad("[a]\n");
  bad.setstate(std::ios_base::failbit);
  EXPECT_EQ(node.decode(bad), TYPECRATE_ERR_INVALID);
}

TEST(IniWriter, SectionsAndRefusals) {
  const struct {
    const char* what;
    std::string ben;
    std::string written;
    uint32_t code;
  } cases[] = {
      {"sections", "d1:ad1:k1:v1:ni-5ee1:bdee", "[a]\r\nk=v\r\nn=-5\r\n\r\n[b]\r\n\r\n", TYPECRATE_OK},
      {"nothing", "de", "", TYPECRATE_OK},
      {"spaces and marks kept", "d3: a d3:k k3: #;ee", "[ a ]\r\nk k= #;\r\n\r\n", TYPECRATE_OK},
      {"not a map", "1:x", "", TYPECRATE_ERR_TYPE},
      {"section not a map", "d1:a1:xe", "[a]\r\n", TYPECRATE_ERR_TYPE},
      {"value a list", "d1:ad1:kleee", "[a]\r\n", TYPECRATE_ERR_TYPE},
      // Nothing from outside adds lines or sections.
      {"] in a section name", "d3:a]bdee", "", TYPECRATE_ERR_TYPE},
      {"empty section name", "d0:dee", "", TYPECRATE_ERR_TYPE},
      {"line break in a section name", "d4:a\r\nbdee", "", TYPECRATE_ERR_TYPE},
      {"empty key", "d1:ad0:1:vee", "[a]\r\n", TYPECRATE_ERR_TYPE},
      {"= in a key", "d1:ad3:k=11:vee", "[a]\r\n", TYPECRATE_ERR_TYPE},
      {"key opening a section", "d1:ad2:[k1:vee", "[a]\r\n", TYPECRATE_ERR_TYPE},
      {"key opening a comment", "d1:ad2:#k1:vee", "[a]\r\n", TYPECRATE_ERR_TYPE},
      {"line break in a key", "d1:ad2:k\n1:vee", "[a]\r\n", TYPECRATE_ERR_TYPE},
      {"line break in a value", "d1:ad1:k10:v\r\n[x]\r\ny=ee", "[a]\r\n", TYPECRATE_ERR_TYPE},
      {"NUL in a value", "d1:ad1:k2:v\0ee"s, "[a]\r\n", TYPECRATE_ERR_TYPE},
  };
  for (const auto& c : cases) {
    const typecrate node = from_ben(c.ben);
    ASSERT_NE(node.type(), TYPECRATE_NONE) << c.what;
    uint32_t code = 1;
    EXPECT_EQ(encode_as(node, TYPECRATE_FORMAT_INI, 0, &code), c.written) << c.what;
    EXPECT_EQ(code, c.code) << c.what;
  }
}

TEST(IniRoundTrip, WrittenSectionsReadBack) {
  typecrate source = from_ben("d7:Settingd4:Name5:a b c4:Path8:C:\\x\\y.z6:Number1:1e5:Emptyde2:\xE4\xB8" "d1:k0:ee");
  ASSERT_EQ(source.size(), 3u);
  const std::string text = encode_as(source, TYPECRATE_FORMAT_INI);
  typecrate back;
  ASSERT_EQ(decode_as(back, TYPECRATE_FORMAT_INI, 0, text), TYPECRATE_OK) << text;
  EXPECT_TRUE(back.is_equal(source)) << text;
}

// ------------------------------------------------------------------ LOG

TEST(LogWriter, Dumps) {
  const auto text = [](const char* value, uint32_t flags = 0) {
    typecrate node;
    node.set_text(value);
    node.set_flag(flags, true);
    return node;
  };
  const auto number = [](int64_t value, uint32_t sub_type, uint32_t flags = 0) {
    typecrate node;
    node.set_int(value, sub_type);
    node.set_flag(flags, true);
    return node;
  };
  typecrate example;
  example.map_item("id").set_int(7, TYPECRATE_SI64);
  example.map_item("tags").list_item(0)->set_text("x");
  typecrate with_none;
  with_none.map_item("a");
  with_none.map_item("b").set_int(1, TYPECRATE_SI8);
  typecrate nested;
  nested.list_item(0)->list_item(0)->map_item("k").set_text("v");
  typecrate binary;
  binary.set_buffer("\x00\xFF", 2);

  const struct {
    const char* what;
    typecrate node;
    std::string written;
    uint32_t code;
  } cases[] = {
      {"worked example", example, "map size(2):\r\nid:7\r\ntags:list size(1):\r\n    0:x\r\n", TYPECRATE_OK},
      {"none in a map", with_none, "map size(2):\r\na:b:1\r\n", TYPECRATE_OK},
      {"nesting", nested, "list size(1):\r\n0:list size(1):\r\n    0:map size(1):\r\n        k:v\r\n", TYPECRATE_OK},
      {"long string", text(std::string(1025, 'a').c_str()), "...[size=1025]\r\n", TYPECRATE_OK},
      {"1 KiB string", text(std::string(1024, 'a').c_str()), std::string(1024, 'a') + "\r\n", TYPECRATE_OK},
      {"empty string", text(""), "\r\n", TYPECRATE_OK},
      {"binary", binary, "[hex]00FF\r\n", TYPECRATE_OK},
      {"binary text", text("\x01\x7F"), "\x01\x7F\r\n", TYPECRATE_OK},
      {"kept text", text("a\tb\xFF", TYPECRATE_LOG_KEEP_TEXT), "a\tb\xFF\r\n", TYPECRATE_OK},
      {"GBK text", text("\xE4\xB8\xAD"), "\xD6\xD0\r\n", TYPECRATE_OK},
      {"IPv4", number(0x0100007F, TYPECRATE_UI32, TYPECRATE_LOG_IPV4), "127.0.0.1\r\n", TYPECRATE_OK},
      {"IPv4 signed", number(-1, TYPECRATE_SI32, TYPECRATE_LOG_IPV4), "255.255.255.255\r\n", TYPECRATE_OK},
      {"IPv4 flag on a 64-bit value", number(0x0100007F, TYPECRATE_SI64, TYPECRATE_LOG_IPV4), "16777343\r\n",
       TYPECRATE_OK},
      {"no IPv4 flag", number(0x0100007F, TYPECRATE_UI32), "16777343\r\n", TYPECRATE_OK},
      {"smallest", number(INT64_MIN, TYPECRATE_SI64), "-9223372036854775808\r\n", TYPECRATE_OK},
      {"none", typecrate(), "", TYPECRATE_ERR_TYPE},
  };
  for (const auto& c : cases) {
    // The flags stay those of the node: the LOG writer reads them on each node.
    typecrate node(c.node);
    node.set_format(TYPECRATE_FORMAT_LOG);
    uint32_t code = 1;
    EXPECT_EQ(encode_bytes(node, &code), c.written) << c.what;
    EXPECT_EQ(code, c.code) << c.what;
  }

  // A list stops at its first item that fails.
  typecrate list;
  use_codec(list, TYPECRATE_FORMAT_LOG);
  list.list_item(1)->set_int(2, TYPECRATE_SI8);
  uint32_t code = 0;
  EXPECT_EQ(encode_bytes(list, &code), "list size(2):\r\n0:");
  EXPECT_EQ(code, TYPECRATE_ERR_TYPE);
}

}  // namespace
}  // namespace tesk::encoding
