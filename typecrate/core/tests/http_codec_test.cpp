#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "typecrate/core/tests/test_util.h"
#include "typecrate/core/typecrate.h"

namespace tesk::encoding {
namespace {

using testing::ben_text;
using testing::decode_as;
using testing::decode_bytes;
using testing::encode_as;
using testing::from_ben;
using testing::use_codec;

TEST(HttpWriter, Messages) {
  const struct {
    const char* what;
    std::string ben;  // the message node
    uint32_t flags;
    std::string written;
    uint32_t code;
  } cases[] = {
      {"defaults", "de", 0, "GET / HTTP/1.1\r\n\r\n", TYPECRATE_OK},
      {"empty fields take defaults", "d12:Request-Lined6:Method0:11:Request-URI0:ee", 0, "GET / HTTP/1.1\r\n\r\n",
       TYPECRATE_OK},
      {"status code as integer", "d11:Status-Lined11:Status-Codei404eee", 0, "HTTP/1.1 404 OK\r\n\r\n",
       TYPECRATE_OK},
      {"request with headers and body",
       "d12:Request-Lined6:Method4:POST11:Request-URI2:/x12:HTTP-Version8:HTTP/1.0e"
       "6:Headerd4:Host1:h14:Content-Lengthi3e5:Empty0:e4:Body3:abce",
       0, "POST /x HTTP/1.0\r\nHost: h\r\nContent-Length: 3\r\nEmpty: \r\n\r\nabc", TYPECRATE_OK},
      {"no body", "d6:Headerd1:A1:be4:Body3:abce", TYPECRATE_HTTP_NO_BODY, "GET / HTTP/1.1\r\nA: b\r\n\r\n",
       TYPECRATE_OK},
      {"request line wins", "d11:Status-Lined0:0:e12:Request-Line20:OPTIONS * HTTP/1.1\r\ne", 0,
       "OPTIONS * HTTP/1.1\r\n\r\n", TYPECRATE_OK},
      {"whole lines as strings", "d12:Request-Line18:GET /raw HTTP/1.0\n6:Header12:A: b\r\nC: d\r\ne", 0,
       "GET /raw HTTP/1.0\nA: b\r\nC: d\r\n\r\n", TYPECRATE_OK},
      {"whole message", "9:anything\n", 0, "anything\n", TYPECRATE_OK},
      {"not a map", "i1e", 0, "", TYPECRATE_ERR_TYPE},
      {"start line of another type", "d12:Request-Linei1ee", 0, "", TYPECRATE_ERR_INVALID},
      {"integer method", "d12:Request-Lined6:Methodi1eee", 0, "", TYPECRATE_ERR_INVALID},
      {"list status code", "d11:Status-Lined11:Status-Codeleee", 0, "HTTP/1.1 ", TYPECRATE_ERR_INVALID},
      {"header of another type", "d6:Headerleee", 0, "GET / HTTP/1.1\r\n", TYPECRATE_ERR_INVALID},
      {"header value a list", "d6:Headerd1:Aleee", 0, "GET / HTTP/1.1\r\n", TYPECRATE_ERR_INVALID},
      {"body not a string", "d4:Bodyi1ee", 0, "GET / HTTP/1.1\r\n\r\n", TYPECRATE_ERR_INVALID},
      // Values from outside cannot add lines.
      {"CR LF in a method", "d12:Request-Lined6:Method11:GET\r\nX: y\r\nee", 0, "", TYPECRATE_ERR_INVALID},
      {"LF in a reason", "d11:Status-Lined13:Reason-Phrase2:a\nee", 0, "HTTP/1.1 200 ", TYPECRATE_ERR_INVALID},
      {"CR LF in a header value", "d6:Headerd1:A14:v\r\nInjected: 1ee", 0, "GET / HTTP/1.1\r\n",
       TYPECRATE_ERR_INVALID},
      {"LF in a header name", "d6:Headerd3:a\nbi1eee", 0, "GET / HTTP/1.1\r\n", TYPECRATE_ERR_INVALID},
      {"colon in a header name", "d6:Headerd3:a:b1:vee", 0, "GET / HTTP/1.1\r\n", TYPECRATE_ERR_INVALID},
      {"empty header name", "d6:Headerd0:1:vee", 0, "GET / HTTP/1.1\r\n", TYPECRATE_ERR_INVALID},
  };
  for (const auto& c : cases) {
    const typecrate node = from_ben(c.ben);
    ASSERT_NE(node.type(), TYPECRATE_NONE) << c.what;
    uint32_t code = 1;
    EXPECT_EQ(encode_as(node, TYPECRATE_FORMAT_HTTP, c.flags, &code), c.written) << c.what;
    EXPECT_EQ(code, c.code) << c.what;
  }
}

TEST(HttpReader, Messages) {
  const struct {
    const char* what;
    std::string text;
    uint32_t flags;
    uint32_t code;
    std::string picture;  // BEN text of the node read
    uint32_t used;
  } cases[] = {
      {"response with body", "HTTP/1.0 200 Not Found Here\r\nContent-Length: 3\r\n\r\nabcdef", 0, TYPECRATE_OK,
       "d11:Status-Lined12:HTTP-Version8:HTTP/1.011:Status-Code3:20013:Reason-Phrase14:Not Found Heree"
       "6:Headerd14:Content-Length1:3e4:Body3:abce",
       53},
      {"no body wanted", "HTTP/1.1 204 No\r\nContent-Length: 3\r\n\r\nabc", TYPECRATE_HTTP_NO_BODY, TYPECRATE_OK,
       "d11:Status-Lined12:HTTP-Version8:HTTP/1.111:Status-Code3:20413:Reason-Phrase2:Noe"
       "6:Headerd14:Content-Length1:3ee",
       38},
      {"request", "GET /a b c\r\nX:   v\r\nY: 1\r\nX: w\r\n\r\n", 0, TYPECRATE_OK,
       "d12:Request-Lined6:Method3:GET11:Request-URI2:/a12:HTTP-Version3:b ce6:Headerd1:X1:w1:Y1:1ee", 34},
      {"case matters", "GET / HTTP/1.1\r\nContent-length: 3\r\n\r\nabc", 0, TYPECRATE_OK,
       "d12:Request-Lined6:Method3:GET11:Request-URI1:/12:HTTP-Version8:HTTP/1.1e"
       "6:Headerd14:Content-length1:3ee",
       37},
      {"zero length", "GET / HTTP/1.1\r\nContent-Length: 0  \r\n\r\n", 0, TYPECRATE_OK,
       "d12:Request-Lined6:Method3:GET11:Request-URI1:/12:HTTP-Version8:HTTP/1.1e"
       "6:Headerd14:Content-Length3:0  ee",
       39},
      {"header without CR", "GET / HTTP/1.1\r\nA: b\n\r\n", 0, TYPECRATE_ERR_SYNTAX, "", 0},
      {"first line without CR", "GET / HTTP/1.1\n\r\n", 0, TYPECRATE_ERR_SYNTAX, "", 0},
      {"one space", "GET /\r\n\r\n", 0, TYPECRATE_ERR_SYNTAX, "", 0},
      {"no colon", "GET / HTTP/1.1\r\nnothing\r\n\r\n", 0, TYPECRATE_ERR_SYNTAX, "", 0},
      {"colon last", "GET / HTTP/1.1\r\nA:\r\n\r\n", 0, TYPECRATE_ERR_SYNTAX, "", 0},
      {"ends in the headers", "GET / HTTP/1.1\r\nA: b\r\n", 0, TYPECRATE_ERR_STREAM, "", 0},
      {"empty", "", 0, TYPECRATE_ERR_STREAM, "", 0},
      {"line too long", "GET /" + std::string(1009, 'x') + " HTTP/1.1\r\n\r\n", 0, TYPECRATE_ERR_STREAM, "", 0},
      {"longest line", "GET /" + std::string(1008, 'x') + " HTTP/1.1\r\n\r\n", 0, TYPECRATE_OK, "", 1026},
      {"length huge", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nabc", 0,
       TYPECRATE_ERR_SYNTAX, "", 0},
      {"length negative", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nabc", 0, TYPECRATE_ERR_SYNTAX, "", 0},
      {"length unreadable", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\nabc", 0, TYPECRATE_ERR_SYNTAX, "", 0},
      {"length with sign", "HTTP/1.1 200 OK\r\nContent-Length: +3\r\n\r\nabc", 0, TYPECRATE_ERR_SYNTAX, "", 0},
      {"length empty", "HTTP/1.1 200 OK\r\nContent-Length: \r\n\r\nabc", 0, TYPECRATE_ERR_SYNTAX, "", 0},
  };
  for (const auto& c : cases) {
    typecrate node;
    uint32_t used = 99;
    EXPECT_EQ(decode_as(node, TYPECRATE_FORMAT_HTTP, c.flags, c.text, &used), c.code) << c.what;
    if (!c.picture.empty()) {
      EXPECT_EQ(ben_text(node), c.picture) << c.what;
    }
    EXPECT_EQ(used, c.used) << c.what;
  }

  typecrate node;
  use_codec(node, TYPECRATE_FORMAT_HTTP);
  ASSERT_EQ(decode_bytes(node, "HTTP/1.1 200 OK\r\nA: b\r\nContent-Length: 1\r\n\r\nz"), TYPECRATE_OK);
  EXPECT_EQ(node.map_find("Status-Line")->map_find("Status-Code")->sub_type(), TYPECRATE_DATA);
  EXPECT_EQ(node.map_find("Header")->map_find("A")->sub_type(), TYPECRATE_DATA);
  EXPECT_EQ(node.map_find("Body")->sub_type(), TYPECRATE_SUB_NONE);
}

// A declared length beyond what arrives: the reader keeps what came and never
// makes room for the claim, from memory and from an ordinary stream alike.
TEST(HttpReader, ShortBodiesKeepWhatArrived) {
  for (const std::string length : {"10", "18446744073709551615"}) {
    const std::string message = "HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\n\r\nabc";
    typecrate node;
    use_codec(node, TYPECRATE_FORMAT_HTTP);
    EXPECT_EQ(decode_bytes(node, message), TYPECRATE_ERR_SYNTAX) << length;
    EXPECT_EQ(node.map_find("Body")->str(), "abc") << length;

    std::istringstream in(message);
    typecrate streamed;
    use_codec(streamed, TYPECRATE_FORMAT_HTTP);
    EXPECT_EQ(streamed.decode(in), TYPECRATE_ERR_SYNTAX) << length;
    EXPECT_EQ(streamed.map_find("Body")->str(), "abc") << length;
  }
}

TEST(HttpRoundTrip, WrittenMessagesReadBack) {
  typecrate message = from_ben(
      "d11:Status-Lined12:HTTP-Version8:HTTP/1.011:Status-Code3:30213:Reason-Phrase10:Moved Awaye"
      "6:Headerd8:Location7:/there/14:Content-Length1:59:X-Empty0:e4:Body5:hello"
      "e");
  const std::string text = encode_as(message, TYPECRATE_FORMAT_HTTP);
  typecrate back;
  uint32_t used = 0;
  ASSERT_EQ(decode_as(back, TYPECRATE_FORMAT_HTTP, 0, text, &used), TYPECRATE_OK) << text;
  EXPECT_EQ(used, text.size());
  EXPECT_TRUE(back.is_equal(message)) << ben_text(back);
}

}  // namespace
}  // namespace tesk::encoding
