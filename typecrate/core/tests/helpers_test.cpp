#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

#include "typecrate/core/decimal.h"
#include "typecrate/core/hex.h"
#include "typecrate/core/memory_stream.h"
#include "typecrate/core/utf.h"

namespace tesk::encoding {
namespace {

using namespace std::string_literals;

TEST(Decimal, ParsesAndSaturates) {
  const struct {
    std::string text;
    int64_t value;
    size_t consumed;
    bool has_digits, overflow;
  } cases[] = {
      {"0", 0, 1, true, false},
      {"  -12abc", -12, 5, true, false},
      {"\v\f+99 ", 99, 5, true, false},
      {"- 1", 0, 0, false, false},
      {"9223372036854775807", INT64_MAX, 19, true, false},
      {"-9223372036854775808", INT64_MIN, 20, true, false},
      {"9223372036854775808x", INT64_MAX, 19, true, true},
      {"-99999999999999999999", INT64_MIN, 21, true, true},
      {"00000000000000000000000000001", 1, 29, true, false},
  };
  for (const auto& c : cases) {
    const decimal_result r = parse_int64(c.text);
    EXPECT_EQ(r.value, c.value) << c.text;
    EXPECT_EQ(r.consumed, c.consumed) << c.text;
    EXPECT_EQ(r.has_digits, c.has_digits) << c.text;
    EXPECT_EQ(r.overflow, c.overflow) << c.text;
  }
}

TEST(Decimal, ReadsFromAStreamAndLeavesTheRest) {
  const struct {
    std::string text;
    bool ok;
    int64_t value;
    std::string rest;
  } cases[] = {
      {" -42e", true, -42, "e"},
      {"17", true, 17, ""},
      {"+x", false, 0, "x"},
      {"e", false, 0, "e"},
      {"99999999999999999999:", false, 0, ":"},
  };
  for (const auto& c : cases) {
    memory_istream in(c.text.data(), c.text.size());
    int64_t value = 0;
    EXPECT_EQ(read_int64(in, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
    in.clear();
    std::string rest;
    std::getline(in, rest, '\0');
    EXPECT_EQ(rest, c.rest) << c.text;
  }
}

TEST(Decimal, WritesEveryValue) {
  EXPECT_EQ(int64_to_string(0), "0");
  EXPECT_EQ(int64_to_string(-1), "-1");
  EXPECT_EQ(int64_to_string(INT64_MAX), "9223372036854775807");
  EXPECT_EQ(int64_to_string(INT64_MIN), "-9223372036854775808");
  std::string out = "n=";
  append_uint64(out, UINT64_MAX);
  EXPECT_EQ(out, "n=18446744073709551615");
}

TEST(Hex, UpperCaseOutAndStrictIn) {
  EXPECT_EQ(to_hex_upper("\x00\x0a\xff\x7f"s), "000AFF7F");
  std::string out = "stale";
  EXPECT_TRUE(from_hex("0aFf", out));
  EXPECT_EQ(out, "\x0a\xff");
  EXPECT_TRUE(from_hex("", out));
  EXPECT_EQ(out, "");
  for (const char* bad : {"0", "0g", "zz", " 0a", "0a "}) {
    out = "stale";
    EXPECT_FALSE(from_hex(bad, out)) << bad;
    EXPECT_EQ(out, "") << bad;
  }
}

TEST(Utf, ConvertsBothWaysAndReplacesWhatIsInvalid) {
  const struct {
    std::u16string utf16;
    std::string utf8;
  } valid[] = {
      {u"", ""},
      {u"abc", "abc"},
      {u"\u00e9", "\xc3\xa9"},
      {u"\u4e2d\u6587", "\xe4\xb8\xad\xe6\x96\x87"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},
      {u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
      {u"a\0b"s, "a\0b"s},
  };
  for (const auto& c : valid) {
    EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8);
    EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16);
  }

  const std::string fffd = "\xef\xbf\xbd";
  const struct {
    std::u16string utf16;
    std::string utf8;
  } lone[] = {
      {u"\xd800"s, fffd},
      {u"a\xdc00"s + u"b", "a" + fffd + "b"},
      {u"\xdc00\xd800"s, fffd + fffd},
      {u"\xd800"s + u"x", fffd + "x"},
  };
  for (const auto& c : lone) EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8);

  const struct {
    std::string utf8;
    std::u16string utf16;
  } invalid[] = {
      {"\x80", u"\xfffd"},
      {"\xc0\xaf", u"\xfffd\xfffd"},                  // overlong lead
      {"\xe0\x80\xaf", u"\xfffd\xfffd\xfffd"},        // overlong three-byte form
      {"\xed\xa0\x80", u"\xfffd\xfffd\xfffd"},        // an encoded surrogate
      {"\xf4\x90\x80\x80", u"\xfffd\xfffd\xfffd\xfffd"},  // above U+10FFFF
      {"\xe4\xb8", u"\xfffd"},                        // cut sequence: one replacement
      {"\xe4\xb8x", u"\xfffdx"},
      {"\xf0\x9f\x98", u"\xfffd"},
      {"\xff\xfe", u"\xfffd\xfffd"},
  };
  for (const auto& c : invalid) EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16) << c.utf8;
}

TEST(MemoryStream, SeeksAndTellsWithinItsData) {
  const std::string data = "0123456789";
  memory_istream in(data.data(), data.size());
  EXPECT_EQ(in.tellg(), 0);
  in.seekg(4);
  EXPECT_EQ(in.get(), '4');
  in.seekg(-2, std::ios_base::end);
  EXPECT_EQ(in.tellg(), 8);
  in.seekg(1, std::ios_base::cur);
  EXPECT_EQ(in.get(), '9');
  EXPECT_FALSE(in.buffer().met_end());

  in.seekg(11);  // past the end: refused, the position stays
  EXPECT_TRUE(in.fail());
  in.clear();
  EXPECT_EQ(in.tellg(), 10);
  in.seekg(-11, std::ios_base::end);
  EXPECT_TRUE(in.fail());
  in.clear();

  // Putting back a different byte fails instead of writing into the data.
  in.seekg(3);
  in.get();
  in.putback('x');
  EXPECT_TRUE(in.fail());
  EXPECT_EQ(data, "0123456789");
}

TEST(MemoryStream, RemembersThatAReadMetTheEnd) {
  const std::string data = "abcd";
  memory_istream exact(data.data(), data.size());
  char buffer[8];
  exact.read(buffer, 4);
  EXPECT_TRUE(exact.good());
  EXPECT_FALSE(exact.buffer().met_end()) << "reading the last byte is not meeting the end";
  EXPECT_EQ(exact.peek(), std::char_traits<char>::eof());
  EXPECT_TRUE(exact.buffer().met_end());
  EXPECT_TRUE(exact.eof());
  EXPECT_FALSE(exact.bad());
  exact.clear();
  exact.seekg(0);
  EXPECT_FALSE(exact.buffer().met_end()) << "a seek starts over";

  memory_istream short_read(data.data(), data.size());
  short_read.read(buffer, 5);
  EXPECT_EQ(short_read.gcount(), 4);
  EXPECT_TRUE(short_read.buffer().met_end());
  EXPECT_EQ(short_read.buffer().position(), 4u);

  memory_istream empty(nullptr, 0);
  EXPECT_EQ(empty.get(), std::char_traits<char>::eof());
  EXPECT_TRUE(empty.buffer().met_end());
}

TEST(MemoryStream, KnownRemainingOnlyForMemory) {
  const std::string data = "abcdef";
  memory_istream in(data.data(), data.size());
  in.get();
  EXPECT_EQ(known_remaining(in), 5);
  std::istringstream other(data);
  EXPECT_EQ(known_remaining(other), -1);

  string_ostream out;
  out << "abc";
  out.put('d');
  out.write("ef", 2);
  EXPECT_EQ(out.str(), "abcdef");
  EXPECT_FALSE(out.out_of_memory());
}

}  // namespace
}  // namespace tesk::encoding
