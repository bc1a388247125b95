#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <cstdio>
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

const std::string kUtf8Declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

uint32_t read_strict(typecrate& node, std::string_view text, uint32_t* used = nullptr) {
  return decode_as(node, TYPECRATE_FORMAT_XML, 0, text, used);
}

uint32_t read_free(typecrate& node, std::string_view text, uint32_t* used = nullptr) {
  return decode_as(node, TYPECRATE_FORMAT_XML, TYPECRATE_XML_FREE, text, used);
}

std::string write_free(const typecrate& source, uint32_t* code, uint32_t flags = TYPECRATE_XML_TRIM) {
  return encode_as(source, TYPECRATE_FORMAT_XML, TYPECRATE_XML_FREE | flags, code);
}

// ------------------------------------------------------------------ strict

TEST(XmlStrict, WorkedExampleAndLayout) {
  typecrate node;
  node.map_item("n").set_int(5, TYPECRATE_SI8);
  uint32_t code = 1;
  EXPECT_EQ(encode_bytes(node, &code),
            kUtf8Declaration +
                "\r\n<typecrate type=\"map\">\r\n\t<item key=\"n\">\r\n\t\t<typecrate type=\"int\">5</typecrate>"
                "\r\n\t</item>\r\n</typecrate>");
  EXPECT_EQ(code, TYPECRATE_OK);

  typecrate list;
  use_codec(list, TYPECRATE_FORMAT_XML, TYPECRATE_XML_TRIM);
  list.list_item(0)->set_text("a\nb");
  list.list_item(1)->set_buffer("a\nb");
  list.list_item(2)->set_buffer("");
  list.list_item(3)->map_item("<").set_int(-7, TYPECRATE_SI64);
  EXPECT_EQ(encode_bytes(list, &code),
            kUtf8Declaration +
                "<typecrate type=\"list\"><typecrate type=\"str\">a\nb</typecrate>"
                "<typecrate type=\"str\" encoding=\"base64\">YQpi</typecrate><typecrate type=\"str\"></typecrate>"
                "<typecrate type=\"map\"><item key=\"&lt;\"><typecrate type=\"int\">-7</typecrate></item>"
                "</typecrate></typecrate>");
  EXPECT_EQ(code, TYPECRATE_OK);
}

// What the strict writer writes reads back equal. Sub-types follow the
// dialect: integers come back UI64, strings written as text TEXT and strings
// written in base64 DATA.
TEST(XmlStrict, RoundTrips) {
  const struct {
    const char* what;
    std::string ben;      // the tree, as BEN text (strings are DATA)
    uint32_t sub_type;    // given to a string root
    uint32_t read_back;   // a string root's sub-type when read back
    std::string fragment; // part of the strict text
  } cases[] = {
      {"text", "5:hello", TYPECRATE_TEXT, TYPECRATE_TEXT, ">hello<"},
      {"printable data goes as text", "3:a<b", TYPECRATE_DATA, TYPECRATE_TEXT, ">a&lt;b<"},
      {"control byte in text", "3:a\x01z", TYPECRATE_TEXT, TYPECRATE_DATA, "encoding=\"base64\">YQF6<"},
      {"invalid UTF-8 in text", "2:\xC3(", TYPECRATE_TEXT, TYPECRATE_DATA, "encoding=\"base64\">"},
      {"CR in text", "4:a\r\nb", TYPECRATE_TEXT, TYPECRATE_TEXT, ">a&#13;\nb<"},
      {"UTF-8 text", "6:\xE4\xB8\xAD\xE6\x96\x87", TYPECRATE_TEXT, TYPECRATE_TEXT, ">\xE4\xB8\xAD\xE6\x96\x87<"},
      {"U+FFFE is no XML character", "3:\xEF\xBF\xBE", TYPECRATE_TEXT, TYPECRATE_DATA, "encoding=\"base64\""},
      {"escapes", "d5:<&>\"'5:<&>\"'e", 0, 0, "key=\"&lt;&amp;&gt;&quot;&apos;\""},
      {"TAB, LF and CR in a key", "d5:k\t\n\r.i1ee", 0, 0, "key=\"k&#9;&#10;&#13;.\""},
      {"control byte in a key", "d2:\x02zi1ee", 0, 0, "<item key=\"Ano=\" encoding=\"base64\">"},
      {"invalid UTF-8 in a key", "d1:\xFFi1ee", 0, 0, "<item key=\"/w==\" encoding=\"base64\">"},
      {"empty key and string", "d0:0:e", 0, 0, "<item key=\"\">"},
      {"integers", "li-9223372036854775808ei9223372036854775807ei0ee", 0, 0, ">-9223372036854775808<"},
      {"nested", "d1:ald1:bli1e1:xdeleeee1:cd0:lleeee", 0, 0, "<typecrate type=\"list\">"},
  };
  for (const auto& c : cases) {
    typecrate source = from_ben(c.ben);
    ASSERT_NE(source.type(), TYPECRATE_NONE) << c.what;
    if (source.type() == TYPECRATE_STR) source.set_sub_type(c.sub_type);
    for (uint32_t flags : {0u, TYPECRATE_XML_TRIM}) {
      use_codec(source, TYPECRATE_FORMAT_XML, flags);
      uint32_t code = 1;
      const std::string xml = encode_bytes(source, &code);
      ASSERT_EQ(code, TYPECRATE_OK) << c.what;
      EXPECT_NE(xml.find(c.fragment), std::string::npos) << c.what << "\n" << xml;
      typecrate back;
      uint32_t used = 0;
      ASSERT_EQ(read_strict(back, xml, &used), TYPECRATE_OK) << c.what << "\n" << xml;
      EXPECT_EQ(used, xml.size()) << c.what;
      EXPECT_TRUE(back.is_equal(source)) << c.what << ": " << ben_text(back);
      if (back.type() == TYPECRATE_STR) {
        EXPECT_EQ(back.sub_type(), c.read_back) << c.what;
      }
    }
  }

  typecrate number;
  number.set_int(-7, TYPECRATE_SI8);
  typecrate back;
  ASSERT_EQ(read_strict(back, encode_bytes(number)), TYPECRATE_OK);
  EXPECT_EQ(back.get_int64(), -7);
  EXPECT_EQ(back.sub_type(), TYPECRATE_UI64);
}

TEST(XmlStrict, ReaderCodes) {
  const struct {
    std::string text;
    uint32_t code;
  } cases[] = {
      {"<typecrate type=\"map\"><item key=\"k\"/></typecrate>", TYPECRATE_ERR_TYPE},
      {"<item/>", TYPECRATE_ERR_XML_ITEM_KEY},
      {"<item key=\"k\"/>", TYPECRATE_ERR_XML_ITEM_PARENT},
      {"<typecrate type=\"list\"><item key=\"k\"/></typecrate>", TYPECRATE_ERR_XML_ITEM_PARENT},
      {"<foo/>", TYPECRATE_ERR_XML_ELEMENT},
      {"<typecrate type=\"map\"><item key=\"k\"><bar/></item></typecrate>", TYPECRATE_ERR_XML_ELEMENT},
      {"<typecrate/>", TYPECRATE_ERR_TYPE},
      {"<typecrate type=\"float\">1</typecrate>", TYPECRATE_ERR_TYPE},
      {"", TYPECRATE_ERR_STREAM},
      {"   ", TYPECRATE_ERR_XML_SYNTAX},
      {"<typecrate type=\"int\">5", TYPECRATE_ERR_XML_SYNTAX},
      {"<typecrate type=\"int\">5</other>", TYPECRATE_ERR_XML_SYNTAX},
      {"<typecrate type=\"str\" encoding=\"base64\">!!!!</typecrate>", TYPECRATE_ERR_XML_SYNTAX},
      {"<typecrate type=\"str\" encoding=\"base64\">QUJD!</typecrate>", TYPECRATE_ERR_XML_SYNTAX},
      {"<typecrate type=\"str\" encoding=\"base64\">QQ</typecrate>", TYPECRATE_ERR_XML_SYNTAX},
      {"<typecrate type=\"map\"><item key=\"@@\" encoding=\"base64\"/></typecrate>", TYPECRATE_ERR_XML_SYNTAX},
      {"<?xml version=\"1.0\" encoding=\"gbk\"?><typecrate type=\"int\">1</typecrate>", TYPECRATE_ERR_XML_ENCODING},
      {"<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><typecrate type=\"int\">1</typecrate>",
       TYPECRATE_ERR_XML_ENCODING},
  };
  for (const auto& c : cases) {
    typecrate node;
    uint32_t used = 99;
    EXPECT_EQ(read_strict(node, c.text, &used), c.code) << c.text;
    EXPECT_EQ(used, 0u) << c.text;
  }

  typecrate node;
  ASSERT_EQ(read_strict(node, "<typecrate type=\"str\" encoding=\"base64\">QUJD</typecrate>"), TYPECRATE_OK);
  EXPECT_EQ(node.str(), "ABC");
  EXPECT_EQ(node.sub_type(), TYPECRATE_DATA);
}

// A failed read leaves what was built; the stream stands at its start.
TEST(XmlStrict, FailedReadKeepsWhatWasBuilt) {
  std::istringstream in("<typecrate type=\"map\"><item key=\"a\"><typecrate type=\"int\">1</typecrate></item>"
                        "<item key=\"b\"><nope/></item></typecrate>");
  typecrate node;
  EXPECT_EQ(node.decode(in), TYPECRATE_ERR_XML_ELEMENT);
  ASSERT_EQ(node.size(), 2u);
  EXPECT_EQ(node.map_find("a")->get_int64(), 1);
  EXPECT_EQ(node.map_find("b")->type(), TYPECRATE_NONE);
  EXPECT_EQ(in.tellg(), 0);
}

TEST(XmlStrict, WriterRefusals) {
  typecrate none;
  uint32_t code = 0;
  EXPECT_EQ(encode_bytes(none, &code), kUtf8Declaration);
  EXPECT_EQ(code, TYPECRATE_ERR_TYPE);

  typecrate gbk = from_ben("i1e");
  use_codec(gbk, TYPECRATE_FORMAT_XML, TYPECRATE_XML_GBK);
  EXPECT_EQ(encode_bytes(gbk, &code), "");
  EXPECT_EQ(code, TYPECRATE_ERR_INVALID);

  typecrate node = from_ben("i1e");
  std::ostringstream failed;
  failed.setstate(std::ios_base::failbit);
  EXPECT_EQ(write_xml(failed, node), TYPECRATE_ERR_INVALID);
  std::istringstream empty;
  empty.setstate(std::ios_base::badbit);
  EXPECT_EQ(read_xml(empty, node), TYPECRATE_ERR_INVALID);
}

// ------------------------------------------------------------------ declaration

TEST(XmlReader, DeclarationAndEncoding) {
  const struct {
    bool free;
    std::string declaration;
    uint32_t code;
    bool gbk_after;  // the node starts with the flag set
  } cases[] = {
      {false, "", TYPECRATE_OK, true},
      {false, "<?xml version=\"1.0\"?>", TYPECRATE_OK, false},
      {false, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", TYPECRATE_OK, false},
      {false, "<?xml version=\"1.0\" encoding=\"GB2312\"?>", TYPECRATE_ERR_XML_ENCODING, true},
      {false, "<?xml version=\"1.0\" encoding=\"utf-16\"?>", TYPECRATE_ERR_XML_ENCODING, true},
      {true, "<?xml version=\"1.0\" encoding=\"utf-8\"?>", TYPECRATE_OK, false},
      {true, "<?xml version=\"1.0\" encoding=\"GBK\"?>", TYPECRATE_OK, true},
      {true, "<?xml version=\"1.0\" encoding=\"gb2312\"?>", TYPECRATE_OK, true},
      {true, "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>", TYPECRATE_ERR_XML_ENCODING, true},
      {true, "<?xml version=\"1.0\" encoding=\"big5\"?>", TYPECRATE_ERR_XML_ENCODING, true},
  };
  for (const auto& c : cases) {
    typecrate node;
    use_codec(node, TYPECRATE_FORMAT_XML, (c.free ? TYPECRATE_XML_FREE : 0) | TYPECRATE_XML_GBK);
    const std::string body = c.free ? "<r>x</r>" : "<typecrate type=\"int\">1</typecrate>";
    EXPECT_EQ(decode_bytes(node, c.declaration + body), c.code) << c.declaration;
    EXPECT_EQ(node.has_flag(TYPECRATE_XML_GBK), c.gbk_after) << c.declaration;
  }
}

// ------------------------------------------------------------------ stop position

TEST(XmlReader, StopsAfterTheRootEndTag) {
  const struct {
    bool free;
    std::string document;
  } cases[] = {
      {false, kUtf8Declaration + "\r\n<typecrate type=\"int\">5</typecrate>"},
      {false, "<typecrate type=\"list\"><typecrate type=\"int\">5</typecrate></typecrate>"},
      {true, "<r a=\"1\"><b/></r>"},
      {true, "<r/>"},
  };
  for (const auto& c : cases) {
    for (const std::string trailing : {"", "<trailing>&bytes", "\r\n<typecrate type=\"int\">6</typecrate>"}) {
      typecrate node;
      uint32_t used = 0;
      const std::string data = c.document + trailing;
      ASSERT_EQ(c.free ? read_free(node, data, &used) : read_strict(node, data, &used), TYPECRATE_OK) << data;
      EXPECT_EQ(used, c.document.size()) << data;
    }
  }

  // Also from an ordinary stream, read from its start wherever it stood.
  std::istringstream in("<r>1</r>tail");
  in.seekg(3);
  typecrate node;
  use_codec(node, TYPECRATE_FORMAT_XML, TYPECRATE_XML_FREE);
  ASSERT_EQ(node.decode(in), TYPECRATE_OK);
  EXPECT_EQ(ben_text(node), "d1:r1:1e");
  std::string rest;
  in >> rest;
  EXPECT_EQ(rest, "tail");
}

// Bytes in memory are read without a stream, to the same answer a stream over
// them gets: the code, the tree, and the bytes up to the root's end tag.
TEST(XmlReader, MemoryAndStreamReadsAgree) {
  const struct {
    uint32_t flags;
    std::string document;
  } cases[] = {
      {0, "<typecrate type=\"map\"><item key=\"a\"><typecrate type=\"int\">5</typecrate></item></typecrate>tail"},
      {0, "<typecrate type=\"int\">99999999999999999999</typecrate>"},
      {0, "<typecrate type=\"map\"><item key=\"a\">"},
      {0, "<other/>"},
      {TYPECRATE_XML_FREE, "<r><a>1</a><a>2</a></r><next/>"},
      {TYPECRATE_XML_FREE, "<?xml version=\"1.0\" encoding=\"latin1\"?><r/>"},
      {TYPECRATE_XML_FREE, "<r><a>1</b></r>"},
      {TYPECRATE_XML_FREE, "<r>"},
      {TYPECRATE_XML_FREE, ""},
  };
  for (const auto& c : cases) {
    typecrate from_memory;
    uint32_t used = 0;
    const uint32_t code = decode_as(from_memory, TYPECRATE_FORMAT_XML, c.flags, c.document, &used);

    std::istringstream in(c.document);
    typecrate from_stream;
    use_codec(from_stream, TYPECRATE_FORMAT_XML, c.flags);
    EXPECT_EQ(from_stream.decode(in), code) << c.document;
    if (code == TYPECRATE_OK) {
      EXPECT_TRUE(from_stream.is_equal(from_memory)) << c.document;
    }
    in.clear();
    EXPECT_EQ(used, code == TYPECRATE_OK ? static_cast<uint32_t>(in.tellg()) : 0u) << c.document;
  }
}

// A stream that cannot seek or tell its length: the reader takes its end as
// the document's end, so a document cut short is reported.
class unseekable_buf : public std::stringbuf {
 public:
  using std::stringbuf::stringbuf;

 protected:
  pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override { return pos_type(-1); }
  pos_type seekpos(pos_type, std::ios_base::openmode) override { return pos_type(-1); }
};

TEST(XmlReader, StreamsOfUnknownLength) {
  const std::string long_text(5000, 'x');
  const struct {
    std::string document;
    uint32_t code;
  } cases[] = {
      {"<r>" + long_text + "</r>", TYPECRATE_OK},
      {"<r>" + long_text, TYPECRATE_ERR_XML_SYNTAX},
      {"<r>", TYPECRATE_ERR_XML_SYNTAX},
      {"", TYPECRATE_ERR_STREAM},
  };
  for (const auto& c : cases) {
    unseekable_buf buffer(c.document);
    std::istream in(&buffer);
    typecrate node;
    use_codec(node, TYPECRATE_FORMAT_XML, TYPECRATE_XML_FREE);
    EXPECT_EQ(node.decode(in), c.code) << c.document.substr(0, 10);
    if (c.code == TYPECRATE_OK) {
      EXPECT_EQ(node.map_find("r")->str(), long_text);
    }
  }
}

// A document over a megabyte is read in one large piece from memory and in
// many small ones from a stream of unknown length, to the same tree; reading
// still stops right after its root element.
TEST(XmlReader, LargeDocumentsReadAlikeFromMemoryAndStreams) {
  typecrate source;
  for (int i = 0; i < 9000; ++i) {
    typecrate& item = source.as_list().emplace_back();
    item.map_item("id").set_int(i, TYPECRATE_SI32);
    item.map_item("text").set_text(std::string(static_cast<size_t>(i % 200), static_cast<char>('a' + i % 26)).c_str());
  }
  for (const uint32_t flags : {0u, static_cast<uint32_t>(TYPECRATE_XML_FREE)}) {
    typecrate shaped;
    if (flags != 0) {
      // One element per item under a single root.
      typecrate& root = shaped.map_item("doc");
      for (uint32_t i = 0; i < source.size(); ++i) root.as_list().emplace_back().map_item("item") = source.as_list()[i];
    } else {
      shaped = source;
    }
    const std::string document = encode_as(shaped, TYPECRATE_FORMAT_XML, flags);
    ASSERT_GT(document.size(), 1024u * 1024 + 1024) << "over a megabyte";
    typecrate from_memory;
    uint32_t used = 0;
    ASSERT_EQ(decode_as(from_memory, TYPECRATE_FORMAT_XML, flags, document + "<tail/>", &used), TYPECRATE_OK);
    EXPECT_EQ(used, document.size());
    EXPECT_EQ(encode_as(from_memory, TYPECRATE_FORMAT_XML, flags), document);

    unseekable_buf buffer(document);
    std::istream in(&buffer);
    typecrate from_stream;
    use_codec(from_stream, TYPECRATE_FORMAT_XML, flags);
    ASSERT_EQ(from_stream.decode(in), TYPECRATE_OK);
    EXPECT_TRUE(from_stream.is_equal(from_memory));

    typecrate cut;
    EXPECT_EQ(decode_as(cut, TYPECRATE_FORMAT_XML, flags, std::string_view(document).substr(0, document.size() - 3)),
              TYPECRATE_ERR_XML_SYNTAX);
  }
}

// ------------------------------------------------------------------ free mode

TEST(XmlFree, ReadsDocumentsOntoMapsAndLists) {
  const struct {
    std::string document;
    std::string picture;  // BEN text of the node read
  } cases[] = {
      {"<r><b>1</b><b>2</b></r>", "d1:rld1:b1:1ed1:b1:2eee"},
      {"<r><a>1</a><b>2</b><a>3</a></r>", "d1:rld1:a1:1ed1:b1:2ed1:a1:3eee"},
      {"<r><a x=\"1\"/><a x=\"2\">t</a></r>", "d1:rld1:a0:2:a@d1:x1:1eed2:a@d1:x1:2e1:a1:teee"},
      {"<a x=\"1\"/>", "d2:a@d1:x1:1e1:a0:e"},
      {"<a x=\"&lt;&#9;\" y='2'>v</a>", "d2:a@d1:x2:<\t1:y1:2e1:a1:ve"},
      {"<r>before<![CDATA[in]]>after</r>", "d1:r2:ine"},
      {"<r><![CDATA[a]]]]><![CDATA[>b]]></r>", "d1:r5:a]]>be"},
      {"<r>text<c>1</c>more</r>", "d1:rd1:c1:1ee"},
      {"<r>a&amp;b&#13;c</r>", "d1:r5:a&b\rce"},
      {"<r>0123456789abcdefghij&amp;tail</r>", "d1:r25:0123456789abcdefghij&taile"},
      {"<r>t<a x=\"1\"/></r>", "d1:rd2:a@d1:x1:1e1:a0:ee"},
      {"<r><a>x</a>y<a>z</a></r>", "d1:rld1:a1:xed1:a1:zeee"},
      {"<r>\r\n</r>", "d1:r1:\ne"},
      {"<!DOCTYPE r [<!ENTITY e \"<x>1</x>\">]><r>&e;</r>", "d1:rd1:x1:1ee"},
  };
  for (const auto& c : cases) {
    typecrate node;
    ASSERT_EQ(read_free(node, c.document), TYPECRATE_OK) << c.document;
    EXPECT_EQ(ben_text(node), c.picture) << c.document;
  }

  typecrate node;
  ASSERT_EQ(read_free(node, "<r a=\"v\"><t>x</t><d><![CDATA[y]]></d></r>"), TYPECRATE_OK);
  EXPECT_EQ(node.map_find("r@")->map_find("a")->sub_type(), TYPECRATE_DATA);
  EXPECT_EQ(node.map_find("r")->map_find("t")->sub_type(), TYPECRATE_TEXT);
  EXPECT_EQ(node.map_find("r")->map_find("d")->sub_type(), TYPECRATE_DATA);
}

// Maps of one depth take room from the map closed there before them: sizes
// that shrink, grow past that room and past the scan limit all read whole.
TEST(XmlReader, SiblingMapsOfChangingSizes) {
  const uint32_t sizes[] = {40, 1, 3, 2, 33, 9, 1};
  typecrate source;
  std::string free_document = "<r>";
  for (uint32_t size : sizes) {
    typed_map& map = source.as_list().emplace_back().as_map();
    free_document += "<m>";
    for (uint32_t i = 0; i < size; ++i) {
      const std::string key = "k" + std::to_string(i);
      typecrate& inner = map.item(key).map_item("v");
      inner.set_int(i, TYPECRATE_SI32);
      free_document += "<" + key + "><v>" + std::to_string(i) + "</v></" + key + ">";
    }
    free_document += "</m>";
  }
  free_document += "</r>";

  typecrate strict_back;
  ASSERT_EQ(read_strict(strict_back, encode_as(source, TYPECRATE_FORMAT_XML, 0, nullptr)), TYPECRATE_OK);
  EXPECT_TRUE(strict_back.is_equal(source)) << ben_text(strict_back);

  typecrate free_back;
  ASSERT_EQ(read_free(free_back, free_document), TYPECRATE_OK);
  const typed_vector* groups = free_back.map_find("r") ? free_back.map_find("r")->list() : nullptr;
  ASSERT_NE(groups, nullptr);
  ASSERT_EQ(groups->size(), std::size(sizes));
  for (uint32_t g = 0; g < groups->size(); ++g) {
    const typecrate* map = (*groups)[g].map_find("m");
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->size(), sizes[g]) << g;
    EXPECT_TRUE(map->map()->consistent()) << g;
    const typecrate* last = map->map_find("k" + std::to_string(sizes[g] - 1));
    ASSERT_NE(last, nullptr) << g;
    EXPECT_EQ(last->map_find("v")->str(), std::to_string(sizes[g] - 1));
  }
  uint32_t code = 1;
  EXPECT_EQ(write_free(free_back, &code), kUtf8Declaration + free_document);
}

TEST(XmlFree, WritesBackWhatItRead) {
  const std::string documents[] = {
      "<r><b>1</b><b>2</b></r>",
      "<r><a>1</a><b>2</b><a>3</a></r>",
      "<a x=\"1\"/>",
      "<r k=\"&lt;&amp;&gt;&quot;&apos;&#9;&#10;&#13;\"><a>x&#13;y</a><b><![CDATA[<raw>&]]></b><c/></r>",
      "<r><d><![CDATA[a]]]]><![CDATA[>b]]></d></r>",
      "<\xE5\x90\x8D n\xC3\xA9=\"\xE2\x82\xAC\">\xE4\xB8\xAD</\xE5\x90\x8D>",
  };
  for (const std::string& document : documents) {
    typecrate node;
    ASSERT_EQ(read_free(node, document), TYPECRATE_OK) << document;
    uint32_t code = 1;
    EXPECT_EQ(write_free(node, &code), kUtf8Declaration + document);
    EXPECT_EQ(code, TYPECRATE_OK) << document;
  }

  typecrate node;
  ASSERT_EQ(read_free(node, "<r><b>1</b><b>2</b></r>"), TYPECRATE_OK);
  uint32_t code = 1;
  EXPECT_EQ(write_free(node, &code, 0), kUtf8Declaration + "\r\n<r>\r\n\t<b>1</b>\r\n\t<b>2</b>\r\n</r>");
}

TEST(XmlFree, WriterForms) {
  typecrate node;
  typecrate& r = node.map_item("r");
  r.map_item("n").set_int(-3, TYPECRATE_SI8);
  r.map_item("e").set_text("");
  r.map_item("z").as_string().assign("ab\0cd", 5);  // text ends at its first NUL
  r.map_item("only@").map_item("x").set_int(1, TYPECRATE_UI8);
  typecrate& list = r.map_item("l");
  list.list_item(0)->map_item("i").set_text("1");
  list.list_item(1)->list_item(0)->map_item("i").set_text("2");
  uint32_t code = 1;
  EXPECT_EQ(write_free(node, &code),
            kUtf8Declaration + "<r><n>-3</n><e/><z>ab</z><only x=\"1\"/><l><i>1</i><i>2</i></l></r>");
  EXPECT_EQ(code, TYPECRATE_OK);
}

TEST(XmlFree, WriterRefusals) {
  const struct {
    const char* what;
    std::string ben;
    uint32_t code;
  } cases[] = {
      {"two roots", "d1:a1:x1:b1:ye", TYPECRATE_ERR_XML_ROOTS},
      {"two roots from a list", "ld1:a1:xed1:b1:yee", TYPECRATE_ERR_XML_ROOTS},
      {"no root", "de", TYPECRATE_ERR_TYPE},
      {"a string root", "1:x", TYPECRATE_ERR_TYPE},
      {"a string list item", "d1:rl1:xee", TYPECRATE_ERR_TYPE},
      {"name starting with a digit", "d2:1a1:xe", TYPECRATE_ERR_TYPE},
      {"name with a space", "d3:a b1:xe", TYPECRATE_ERR_TYPE},
      {"markup in a name", "d8:a><evil/1:xe", TYPECRATE_ERR_TYPE},
      {"empty name", "d0:1:xe", TYPECRATE_ERR_TYPE},
      {"bare @", "d1:@de1:rde", TYPECRATE_ERR_TYPE},
      {"markup in an attribute name", "d1:r1:x2:r@d6:a=\"1\" 1:vee", TYPECRATE_ERR_TYPE},
      {"attributes not a map", "d1:r1:x2:r@1:ve", TYPECRATE_ERR_TYPE},
      {"attribute value a list", "d1:r1:x2:r@d1:aleee", TYPECRATE_ERR_TYPE},
      {"control byte in CDATA", "d1:r2:a\x01" "e", TYPECRATE_ERR_TYPE},
      {"invalid UTF-8 in an attribute", "d1:r1:x2:r@d1:a1:\xFF" "ee", TYPECRATE_ERR_TYPE},
  };
  for (const auto& c : cases) {
    typecrate node = from_ben(c.ben);
    uint32_t code = 0;
    const std::string xml = write_free(node, &code);
    EXPECT_EQ(code, c.code) << c.what << "\n" << xml;
    EXPECT_EQ(xml.find("<evil"), std::string::npos) << c.what;
  }

  // Neither text nor CDATA carries a control byte; CDATA is not cut at NUL.
  typecrate text;
  text.map_item("r").set_text("a\x01");
  typecrate data;
  data.map_item("r").set_buffer("a\0b", 3);
  for (const typecrate* node : {&text, &data}) {
    uint32_t code = 0;
    write_free(*node, &code);
    EXPECT_EQ(code, TYPECRATE_ERR_TYPE);
  }
}

// ------------------------------------------------------------------ hostile input

TEST(XmlReader, EntitiesNeverReachOutAndExpansionFailsFast) {
  const char* secret_path = "typecrate_xml_secret.txt";
  FILE* secret = std::fopen(secret_path, "wb");
  ASSERT_NE(secret, nullptr);
  std::fputs("SECRET", secret);
  std::fclose(secret);

  const std::string external[] = {
      "<!DOCTYPE r [<!ENTITY e SYSTEM \"typecrate_xml_secret.txt\">]><r>&e;</r>",
      "<!DOCTYPE r [<!ENTITY % p SYSTEM \"typecrate_xml_secret.txt\"> %p;]><r>x</r>",
      "<!DOCTYPE r SYSTEM \"typecrate_xml_secret.txt\"><r>x</r>",
  };
  for (const std::string& document : external) {
    typecrate node;
    const uint32_t code = read_free(node, document);
    EXPECT_TRUE(code == TYPECRATE_OK || code == TYPECRATE_ERR_XML_SYNTAX) << document;
    EXPECT_EQ(ben_text(node).find("SECRET"), std::string::npos) << document;
  }
  std::remove(secret_path);

  std::string laughs = "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaaaaaaaa\">";
  const char* previous = "a";
  const char* names[] = {"b", "c", "d", "e", "f", "g", "h", "i", "j"};
  for (const char* name : names) {
    laughs += "<!ENTITY "s + name + " \"";
    for (int i = 0; i < 16; ++i) laughs += "&"s + previous + ";";
    laughs += "\">";
    previous = name;
  }
  laughs += "]>";
  const auto start = std::chrono::steady_clock::now();
  typecrate node;
  EXPECT_EQ(read_free(node, laughs + "<r>&j;</r>"), TYPECRATE_ERR_XML_SYNTAX);
  EXPECT_EQ(read_strict(node, laughs + "<typecrate type=\"str\">&j;</typecrate>"), TYPECRATE_ERR_XML_SYNTAX);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace tesk::encoding
