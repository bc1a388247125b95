// HTTP/1.x messages as a map: "Request-Line" or "Status-Line" (a map of its
// three fields, or the whole line as a string), "Header" (a map of name to
// value, or all header lines as a string) and "Body". Missing or empty fields
// take the defaults of a plain "GET / HTTP/1.1" request or "HTTP/1.1 200 OK"
// response. Only an exact "Content-Length" header (case matters) gives the
// reader a body to read; TYPECRATE_HTTP_NO_BODY on the node leaves the body
// out in both directions.
//
// In the map forms no field, header name or value may hold CR or LF, so values
// from outside cannot add lines; the string forms are written as they stand,
// line ends and all, by whoever made them.
#include <algorithm>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "typecrate/core/codec_io.h"
#include "typecrate/core/codecs.h"
#include "typecrate/core/typecrate.h"

namespace tesk::encoding {
namespace {

constexpr size_t kMaxLine = 1023;  // bytes before the line's "\n"

struct start_field {
  const char* name;
  const char* fallback;
  bool integer_allowed;
};
constexpr start_field kRequestLine[] = {
    {"Method", "GET", false}, {"Request-URI", "/", false}, {"HTTP-Version", "HTTP/1.1", false}};
constexpr start_field kStatusLine[] = {
    {"HTTP-Version", "HTTP/1.1", false}, {"Status-Code", "200", true}, {"Reason-Phrase", "OK", false}};

bool holds_line_break(std::string_view text) noexcept { return text.find_first_of("\r\n") != std::string_view::npos; }

// ------------------------------------------------------------------ writer

class http_writer {
 public:
  explicit http_writer(std::ostream& out) : sink_(out) {}

  uint32_t write_message(const typecrate& node) {
    uint32_t result = write_parts(node);
    if (!sink_.flush() && result == TYPECRATE_OK) result = TYPECRATE_ERR_STREAM;
    return result;
  }

 private:
  uint32_t write_parts(const typecrate& node) {
    if (node.type() == TYPECRATE_STR) {
      sink_.append(node.str());
      return TYPECRATE_OK;
    }
    const typed_map* message = node.map();
    if (message == nullptr) return TYPECRATE_ERR_TYPE;

    if (const typecrate* line = message->find("Request-Line")) {
      if (uint32_t result = write_start_line(*line, kRequestLine)) return result;
    } else if (const typecrate* status = message->find("Status-Line")) {
      if (uint32_t result = write_start_line(*status, kStatusLine)) return result;
    } else {
      sink_.append("GET / HTTP/1.1\r\n");
    }
    if (!sink_.flush()) return TYPECRATE_ERR_INVALID;

    if (const typecrate* headers = message->find("Header")) {
      if (uint32_t result = write_headers(*headers)) return result;
    }
    sink_.append("\r\n");

    if (!node.has_flag(TYPECRATE_HTTP_NO_BODY)) {
      if (const typecrate* body = message->find("Body")) {
        if (body->type() != TYPECRATE_STR) return TYPECRATE_ERR_INVALID;
        sink_.append(body->str());
      }
    }
    return TYPECRATE_OK;
  }

  uint32_t write_start_line(const typecrate& line, const start_field (&fields)[3]) {
    if (line.type() == TYPECRATE_STR) {
      sink_.append(line.str());
      return TYPECRATE_OK;
    }
    if (line.type() != TYPECRATE_MAP) return TYPECRATE_ERR_INVALID;
    for (size_t i = 0; i < 3; ++i) {
      if (i > 0) sink_.put(' ');
      const typecrate* value = line.map_find(fields[i].name);
      if (value == nullptr || (value->type() == TYPECRATE_STR && value->str().empty())) {
        sink_.append(fields[i].fallback);
      } else if (value->type() == TYPECRATE_STR && !holds_line_break(value->str())) {
        sink_.append(value->str());
      } else if (value->type() == TYPECRATE_INT && fields[i].integer_allowed) {
        sink_.append_int(value->get_int64());
      } else {
        return TYPECRATE_ERR_INVALID;
      }
    }
    sink_.append("\r\n");
    return TYPECRATE_OK;
  }

  uint32_t write_headers(const typecrate& headers) {
    if (headers.type() == TYPECRATE_STR) {
      sink_.append(headers.str());
      return TYPECRATE_OK;
    }
    const typed_map* entries = headers.map();
    if (entries == nullptr) return TYPECRATE_ERR_INVALID;
    for (const auto& [name, value_holder] : entries->table()) {
      const typecrate* value = value_holder.get();
      if (value == nullptr) return TYPECRATE_ERR_KEY_MISSING;
      if (name.empty() || name.find(':') != std::string::npos || holds_line_break(name)) return TYPECRATE_ERR_INVALID;
      if (value->type() == TYPECRATE_STR) {
        if (holds_line_break(value->str())) return TYPECRATE_ERR_INVALID;
        sink_.append(name);
        sink_.append(": ");
        sink_.append(value->str());
      } else if (value->type() == TYPECRATE_INT) {
        sink_.append(name);
        sink_.append(": ");
        sink_.append_int(value->get_int64());
      } else {
        return TYPECRATE_ERR_INVALID;
      }
      sink_.append("\r\n");
    }
    return TYPECRATE_OK;
  }

  text_sink sink_;
};

// ------------------------------------------------------------------ reader

// A line up to "\n" that must end in "\r\n"; line receives it without both.
uint32_t read_line(byte_reader& in, std::string& line) {
  line.clear();
  for (;;) {
    const int c = in.get();
    if (c == byte_reader::kEnd) return TYPECRATE_ERR_STREAM;
    if (c == '\n') break;
    if (line.size() == kMaxLine) return TYPECRATE_ERR_STREAM;
    line.push_back(static_cast<char>(c));
  }
  if (line.empty() || line.back() != '\r') return TYPECRATE_ERR_SYNTAX;
  line.pop_back();
  return TYPECRATE_OK;
}

// Digits, then nothing but blanks; negative, other text or more than 64 bits fail.
bool parse_content_length(std::string_view text, uint64_t& length) {
  size_t pos = 0;
  uint64_t value = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    const auto digit = static_cast<uint64_t>(text[pos] - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  if (pos == 0) return false;
  for (; pos < text.size(); ++pos) {
    if (text[pos] != ' ' && text[pos] != '\t') return false;
  }
  length = value;
  return true;
}

uint32_t read_message(std::istream& in, typecrate& node) {
  node.clear();
  byte_reader bytes(in);
  std::string line;
  if (uint32_t result = read_line(bytes, line)) return result;
  const size_t first = line.find(' ');
  const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
  if (second == std::string::npos) return TYPECRATE_ERR_SYNTAX;
  const std::string_view parts[3] = {std::string_view(line).substr(0, first),
                                     std::string_view(line).substr(first + 1, second - first - 1),
                                     std::string_view(line).substr(second + 1)};
  const bool response = parts[0] == "HTTP/1.1" || parts[0] == "HTTP/1.0";
  typecrate& start = node.map_item(response ? "Status-Line" : "Request-Line");
  const start_field (&fields)[3] = response ? kStatusLine : kRequestLine;
  for (size_t i = 0; i < 3; ++i) start.map_item(fields[i].name).set_buffer(parts[i]);

  uint64_t length = 0;
  for (;;) {
    if (uint32_t result = read_line(bytes, line)) return result;
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon + 1 == line.size()) return TYPECRATE_ERR_SYNTAX;
    const std::string_view name = std::string_view(line).substr(0, colon);
    std::string_view value = std::string_view(line).substr(colon + 1);
    value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
    // A repeated name keeps its first position and takes the last value.
    node.map_item("Header").map_item(name).set_buffer(value);
    if (name == "Content-Length" && !parse_content_length(value, length)) return TYPECRATE_ERR_SYNTAX;
  }

  if (length > 0 && !node.has_flag(TYPECRATE_HTTP_NO_BODY)) {
    // Memory follows what arrives, never the declared length.
    std::string body;
    const bool complete = read_up_to(in, length, body);
    node.map_item("Body").as_string().swap(body);
    if (!complete) return TYPECRATE_ERR_SYNTAX;
  }
  return TYPECRATE_OK;
}

}  // namespace

uint32_t write_http(std::ostream& out, const typecrate& node) { return http_writer(out).write_message(node); }

uint32_t read_http(std::istream& in, typecrate& node) { return read_message(in, node); }

}  // namespace tesk::encoding
