// Code page 936 and the codecs that use it. glibc's GBK table (the native
// build) and Windows' code page 936 differ at a few points: the cases that
// run in both builds use characters both agree on, the exact Windows bytes are
// checked in the Windows build only.
#include <gtest/gtest.h>

#include <string>

#include "typecrate/core/code_page.h"
#include "typecrate/core/tests/test_util.h"
#include "typecrate/core/typecrate.h"

namespace tesk::encoding {
namespace {

using testing::ben_text;
using testing::decode_bytes;
using testing::encode_bytes;
using testing::use_codec;

const std::string kGbkDeclaration = "<?xml version=\"1.0\" encoding=\"gbk\"?>";
// U+4E2D U+6587 in UTF-8 and in GBK.
const std::string kChineseUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";
const std::string kChineseGbk = "\xD6\xD0\xCE\xC4";

class failing_gbk final : public gbk_code_page {
 public:
  bool from_utf16(std::u16string_view, std::string&) const override { return false; }
  bool to_utf16(std::string_view, std::u16string&) const override { return false; }
  int pair_to_utf16(unsigned char, unsigned char) const noexcept override { return -1; }
};

class scoped_gbk {
 public:
  explicit scoped_gbk(const gbk_code_page* converter) : previous_(replace_gbk_code_page(converter)) {}
  ~scoped_gbk() { replace_gbk_code_page(previous_); }

 private:
  const gbk_code_page* previous_;
};

uint32_t read_free(typecrate& node, std::string_view text) {
  return testing::decode_as(node, TYPECRATE_FORMAT_XML, TYPECRATE_XML_FREE, text);
}

TEST(GbkCodePage, AgreedCharactersBothWays) {
  const gbk_code_page& gbk = gbk_code_page_in_use();
  std::string narrow;
  ASSERT_TRUE(utf8_to_gbk("A" + kChineseUtf8 + "\xE2\x82\xAC", narrow));
  EXPECT_EQ(narrow, "A" + kChineseGbk + "\x80");
  std::u16string wide;
  ASSERT_TRUE(gbk.to_utf16("A" + kChineseGbk, wide));
  EXPECT_EQ(wide, u"A\u4E2D\u6587");
  EXPECT_TRUE(gbk.from_utf16(u"", narrow));
  EXPECT_EQ(narrow, "");

  EXPECT_EQ(gbk.pair_to_utf16(0xD6, 0xD0), 0x4E2D);
  EXPECT_EQ(gbk.pair_to_utf16(0xCE, 0xC4), 0x6587);
  for (auto [lead, trail] : {std::pair{0x81, 0x20}, {0xFF, 0xFF}, {0x80, 0x41}, {0xD6, 0x7F}}) {
    EXPECT_EQ(gbk.pair_to_utf16(static_cast<unsigned char>(lead), static_cast<unsigned char>(trail)), -1)
        << lead << " " << trail;
  }
}

#ifdef _WIN32
// Windows' own tables: best-fit characters and the user-defined area.
TEST(GbkCodePage, WindowsCodePage936) {
  std::string narrow;
  ASSERT_TRUE(utf8_to_gbk("\xC2\xA2\xEE\x93\x86", narrow));  // U+00A2, U+E4C6
  EXPECT_EQ(narrow, "\xA1\xE9\xA1\x40");
  EXPECT_EQ(gbk_code_page_in_use().pair_to_utf16(0xA1, 0x40), 0xE4C6);

  typecrate node;
  ASSERT_EQ(read_free(node, kGbkDeclaration + "<r>\xA1\x40</r>"), TYPECRATE_OK);
  EXPECT_EQ(node.map_find("r")->str(), "\xEE\x93\x86");
}
#endif

TEST(GbkXml, FreeWriterAndReaderSpeakGbk) {
  typecrate node;
  node.map_item("r@").map_item("a").set_text("\xE6\x96\x87");
  typecrate& r = node.map_item("r");
  r.map_item("t").set_text((kChineseUtf8 + "<").c_str());
  r.map_item("d").set_buffer(kChineseUtf8);
  use_codec(node, TYPECRATE_FORMAT_XML, TYPECRATE_XML_FREE | TYPECRATE_XML_GBK | TYPECRATE_XML_TRIM);
  uint32_t code = 1;
  const std::string xml = encode_bytes(node, &code);
  ASSERT_EQ(code, TYPECRATE_OK);
  EXPECT_EQ(xml, kGbkDeclaration + "<r a=\"\xCE\xC4\"><t>" + kChineseGbk + "&lt;</t><d><![CDATA[" + kChineseGbk +
                     "]]></d></r>");

  typecrate back;
  ASSERT_EQ(read_free(back, xml), TYPECRATE_OK);
  EXPECT_TRUE(back.has_flag(TYPECRATE_XML_GBK));
  EXPECT_TRUE(back.is_equal(node)) << ben_text(back);

  // Read back and written again, the document is the same.
  use_codec(back, TYPECRATE_FORMAT_XML, TYPECRATE_XML_FREE | TYPECRATE_XML_GBK | TYPECRATE_XML_TRIM);
  EXPECT_EQ(encode_bytes(back), xml);
}

TEST(GbkXml, NamesAndInvalidBytes) {
  // A name is written in GBK too; one GBK cannot hold is refused.
  typecrate named;
  named.map_item("\xE4\xB8\xAD").set_text("x");
  use_codec(named, TYPECRATE_FORMAT_XML, TYPECRATE_XML_FREE | TYPECRATE_XML_GBK | TYPECRATE_XML_TRIM);
  uint32_t code = 1;
  EXPECT_EQ(encode_bytes(named, &code), kGbkDeclaration + "<\xD6\xD0>x</\xD6\xD0>");
  EXPECT_EQ(code, TYPECRATE_OK);

  typecrate ethiopic;
  ethiopic.map_item("\xE1\x88\x80").set_text("x");  // U+1200
  use_codec(ethiopic, TYPECRATE_FORMAT_XML, TYPECRATE_XML_FREE | TYPECRATE_XML_GBK);
  encode_bytes(ethiopic, &code);
  EXPECT_EQ(code, TYPECRATE_ERR_TYPE);

  for (const std::string pair : {"\x81\x20", "\xFF\xFF", "\xD6\x7F"}) {
    typecrate node;
    EXPECT_EQ(read_free(node, kGbkDeclaration + "<r>" + pair + "</r>"), TYPECRATE_ERR_XML_SYNTAX);
  }
}

TEST(GbkCodecs, AFailingConverter) {
  failing_gbk failing;
  scoped_gbk scope(&failing);

  // The XML writer refuses what it cannot convert.
  typecrate text;
  text.map_item("r").set_text(kChineseUtf8.c_str());
  use_codec(text, TYPECRATE_FORMAT_XML, TYPECRATE_XML_FREE | TYPECRATE_XML_GBK);
  uint32_t code = 0;
  encode_bytes(text, &code);
  EXPECT_EQ(code, TYPECRATE_ERR_TYPE);

  // The reader fails on the first two-byte character, not before.
  typecrate node;
  EXPECT_EQ(read_free(node, kGbkDeclaration + "<r>ascii</r>"), TYPECRATE_OK);
  EXPECT_EQ(read_free(node, kGbkDeclaration + "<r>" + kChineseGbk + "</r>"), TYPECRATE_ERR_XML_SYNTAX);

  // LOG falls back to hexadecimal.
  typecrate log;
  log.set_text(kChineseUtf8.c_str());
  use_codec(log, TYPECRATE_FORMAT_LOG);
  EXPECT_EQ(encode_bytes(log, &code), "[hex]E4B8ADE69687\r\n");
  EXPECT_EQ(code, TYPECRATE_OK);
}

}  // namespace
}  // namespace tesk::encoding
