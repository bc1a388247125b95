// XML reader over expat. Strict mode accepts only the dialect the writer
// writes; free mode maps any document onto maps, lists and strings by element
// names. Reading stops right after the root element's end tag, so bytes that
// follow the document stay in the stream.
//
// The parser loads no external entity and parses no parameter entity; expat's
// own limits guard against entity expansion. Nesting is capped at the shared
// depth limit.
#include <expat.h>

#include <algorithm>
#include <cstring>
#include <istream>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "typecrate/core/base64.h"
#include "typecrate/core/code_page.h"
#include "typecrate/core/codecs.h"
#include "typecrate/core/decimal.h"
#include "typecrate/core/typecrate.h"

namespace tesk::encoding {
namespace {

// Bytes handed to expat at a time: small pieces from a stream of unknown
// length, and up to kLargeChunk from one whose length is known, so a document
// in memory is parsed in one call as a rule: each call has a fixed cost, and
// after each one but the last expat walks the whole piece again to count its
// lines and columns.
constexpr int kChunk = 1024;
constexpr long long kLargeChunk = 16 * 1024 * 1024;
// A new map takes room for as many entries as the last map closed at its
// depth, up to this many: records of one shape then grow their entries once.
constexpr uint32_t kMostEntriesForeseen = 32;

bool equals_no_case(const char* a, const char* b) noexcept {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(*a) != lower(*b)) return false;
  }
  return *a == *b;
}

bool is_gbk_name(const char* name) noexcept { return equals_no_case(name, "gbk") || equals_no_case(name, "gb2312"); }

// Whether text is exactly word: an inline loop, since the names compared are
// a few letters long and a call to strcmp costs more than the comparison.
template <size_t N>
bool is(const char* text, const char (&word)[N]) noexcept {
  for (size_t i = 0; i < N; ++i) {
    if (text[i] != word[i]) return false;  // stops at text's end, whose NUL differs
  }
  return true;
}

template <size_t N>
const char* attribute(const char** attributes, const char (&name)[N]) noexcept {
  for (; attributes[0] != nullptr; attributes += 2) {
    if (is(attributes[0], name)) return attributes[1];
  }
  return nullptr;
}

}  // namespace

// Parse state of one decode.
class typecrate_xml {
 public:
  explicit typecrate_xml(typecrate& node)
      : free_(node.has_flag(TYPECRATE_XML_FREE)), root_(node), gbk_(gbk_code_page_in_use()) {}
  ~typecrate_xml() {
    if (parser_ != nullptr) XML_ParserFree(parser_);
  }
  typecrate_xml(const typecrate_xml&) = delete;
  typecrate_xml& operator=(const typecrate_xml&) = delete;

  uint32_t parse(std::istream& in);
  // The same over bytes in memory; used: the bytes up to the root's end tag.
  uint32_t parse(std::string_view data, size_t& used);

 private:
  // ------------------------------------------------------------ expat callbacks

  static void XMLCALL on_start(void* self, const XML_Char* name, const XML_Char** attributes) {
    static_cast<typecrate_xml*>(self)->guarded([&](typecrate_xml& s) { s.start_element(name, attributes); });
  }
  static void XMLCALL on_end(void* self, const XML_Char* name) {
    static_cast<typecrate_xml*>(self)->guarded([&](typecrate_xml& s) { s.end_element(name); });
  }
  static void XMLCALL on_text(void* self, const XML_Char* text, int length) {
    auto& state = *static_cast<typecrate_xml*>(self);
    // Text after a CDATA section of this element is dropped, and so is text
    // no element end can take (the indentation between elements): checked
    // first, since most text events are indentation.
    if (!state.text_wanted_ || (state.cdata_seen_ && !state.in_cdata_)) return;
    state.guarded([&](typecrate_xml& s) { s.text_.append(text, static_cast<size_t>(length)); });
  }
  static void XMLCALL on_cdata_start(void* self) {
    static_cast<typecrate_xml*>(self)->guarded([](typecrate_xml& s) {
      // Text before the first section is dropped too; further sections (the
      // writer splits "]]>" across two) add to the first.
      if (!s.cdata_seen_) s.text_.clear();
      s.in_cdata_ = true;
      s.cdata_seen_ = true;
    });
  }
  static void XMLCALL on_cdata_end(void* self) {
    static_cast<typecrate_xml*>(self)->guarded([](typecrate_xml& s) { s.in_cdata_ = false; });
  }
  static void XMLCALL on_declaration(void* self, const XML_Char*, const XML_Char* encoding, int) {
    static_cast<typecrate_xml*>(self)->guarded([&](typecrate_xml& s) { s.declaration(encoding); });
  }
  static int XMLCALL on_unknown_encoding(void* self, const XML_Char* name, XML_Encoding* info);
  static int XMLCALL convert_gbk(void* converter, const char* bytes);

  // Runs a handler unless parsing has stopped; an exception stops it with a code.
  template <typename Handler>
  void guarded(Handler handler) noexcept {
    if (stopped_) return;
    try {
      handler(*this);
    } catch (const node_budget_exceeded&) {
      stop(TYPECRATE_ERR_XML_SYNTAX);
    } catch (const std::bad_alloc&) {
      stop(TYPECRATE_ERR_NO_MEMORY);
    } catch (const std::length_error&) {
      stop(TYPECRATE_ERR_NO_MEMORY);
    } catch (...) {
      stop(TYPECRATE_ERR_INVALID);
    }
  }

  // ------------------------------------------------------------ handlers

  bool create_parser();
  // Parses the piece expat's buffer holds; false once parsing has ended, with
  // result_ saying how.
  bool parse_piece(int size, bool last);

  void declaration(const char* encoding);
  void start_element(const char* name, const char** attributes);
  void end_element(const char* name);
  void start_free(const char* name, const char** attributes);
  void start_strict(const char* name, const char** attributes);
  void end_strict(const char* name, std::string& text);
  void repeat_into_list(typecrate& parent);
  bool push(typecrate& node);
  void stop(uint32_t code);
  // The open element's node, a new map, takes room for the entries foreseen.
  void reserve_foreseen(typed_map& entries);
  // The open element's node closes: a map tells the next map at its depth.
  void remember_size(const typecrate& node);
  // Whether the open element's end uses its text: in free mode an element
  // that gained no children or attributes, in strict mode a string or number.
  bool takes_text() const noexcept {
    if (open_.empty()) return false;
    const uint32_t type = open_.back()->type();
    return free_ ? type == TYPECRATE_NONE : type == TYPECRATE_STR || type == TYPECRATE_INT;
  }

  XML_Parser parser_ = nullptr;
  std::string text_;
  bool text_wanted_ = false;  // takes_text(), as of the last element start or end
  bool in_cdata_ = false;
  bool cdata_seen_ = false;
  std::vector<typecrate*> open_;
  std::vector<uint32_t> closed_map_sizes_;  // by depth: the size of the last map closed there
  uint32_t result_ = TYPECRATE_OK;
  bool stopped_ = false;
  XML_Index stop_position_ = 0;
  const bool free_;
  typecrate& root_;
  const gbk_code_page& gbk_;
};

bool typecrate_xml::create_parser() {
  parser_ = XML_ParserCreate(nullptr);
  if (parser_ == nullptr) return false;
  open_.push_back(&root_);
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(parser_, on_start, on_end);
  XML_SetCdataSectionHandler(parser_, on_cdata_start, on_cdata_end);
  XML_SetCharacterDataHandler(parser_, on_text);
  XML_SetXmlDeclHandler(parser_, on_declaration);
  XML_SetUnknownEncodingHandler(parser_, on_unknown_encoding, this);
  // No external-entity handler is installed, so no external entity is loaded.
  XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
  return true;
}

bool typecrate_xml::parse_piece(int size, bool last) {
  // The last piece is marked final, also when the stream ends early, so a
  // document cut short is reported rather than taken as complete.
  const XML_Status status = XML_ParseBuffer(parser_, size, last ? XML_TRUE : XML_FALSE);
  if (stopped_) return false;  // a handler's stop shows as XML_ERROR_ABORTED
  if (status != XML_STATUS_OK) {
    result_ = XML_GetErrorCode(parser_) == XML_ERROR_NO_MEMORY ? TYPECRATE_ERR_NO_MEMORY : TYPECRATE_ERR_XML_SYNTAX;
    return false;
  }
  if (last) {
    result_ = TYPECRATE_ERR_XML_SYNTAX;  // the root element never closed
    return false;
  }
  return true;
}

uint32_t typecrate_xml::parse(std::istream& in) {
  // The document is always read from the start of the stream.
  long long length = -1;  // unknown when the stream cannot seek
  if (in.seekg(0, std::ios_base::end)) {
    const std::streamoff end = in.tellg();
    if (in.seekg(0, std::ios_base::beg) && end >= 0) length = end;
  }
  in.clear();

  if (!create_parser()) return TYPECRATE_ERR_NO_MEMORY;
  long long consumed = 0;
  for (;;) {
    const int chunk = length > consumed ? static_cast<int>(std::min(length - consumed, kLargeChunk)) : kChunk;
    void* buffer = XML_GetBuffer(parser_, chunk);
    if (buffer == nullptr) {
      result_ = TYPECRATE_ERR_NO_MEMORY;
      break;
    }
    in.read(static_cast<char*>(buffer), chunk);
    const auto got = static_cast<int>(in.gcount());
    if (got <= 0) {
      result_ = TYPECRATE_ERR_STREAM;
      break;
    }
    consumed += got;
    if (!parse_piece(got, (length >= 0 && consumed >= length) || got < chunk)) break;
  }

  in.clear();
  in.seekg(stopped_ && result_ == TYPECRATE_OK ? static_cast<std::streamoff>(stop_position_) : 0,
           std::ios_base::beg);
  return result_;
}

uint32_t typecrate_xml::parse(std::string_view data, size_t& used) {
  used = 0;
  if (data.empty()) return TYPECRATE_ERR_STREAM;  // as a stream that ends at once
  if (!create_parser()) return TYPECRATE_ERR_NO_MEMORY;
  size_t consumed = 0;
  for (;;) {
    const auto chunk = static_cast<int>(std::min<size_t>(data.size() - consumed, kLargeChunk));
    void* buffer = XML_GetBuffer(parser_, chunk);
    if (buffer == nullptr) {
      result_ = TYPECRATE_ERR_NO_MEMORY;
      break;
    }
    std::memcpy(buffer, data.data() + consumed, static_cast<size_t>(chunk));
    consumed += static_cast<size_t>(chunk);
    if (!parse_piece(chunk, consumed == data.size())) break;
  }
  if (stopped_ && result_ == TYPECRATE_OK) used = static_cast<size_t>(stop_position_);
  return result_;
}

void typecrate_xml::stop(uint32_t code) {
  result_ = code;
  stopped_ = true;
  if (code == TYPECRATE_OK) stop_position_ = XML_GetCurrentByteIndex(parser_) + XML_GetCurrentByteCount(parser_);
  XML_StopParser(parser_, XML_FALSE);
}

bool typecrate_xml::push(typecrate& node) {
  if (open_.size() >= TYPECRATE_MAX_DEPTH) {
    stop(TYPECRATE_ERR_XML_SYNTAX);
    return false;
  }
  open_.push_back(&node);
  return true;
}

void typecrate_xml::reserve_foreseen(typed_map& entries) {
  const size_t depth = open_.size();
  if (depth < closed_map_sizes_.size() && closed_map_sizes_[depth] != 0) {
    entries.reserve(std::min(closed_map_sizes_[depth], kMostEntriesForeseen));
  }
}

void typecrate_xml::remember_size(const typecrate& node) {
  const typed_map* entries = node.map();
  if (entries == nullptr) return;
  const size_t depth = open_.size();
  if (depth >= closed_map_sizes_.size()) closed_map_sizes_.resize(depth + 1);
  closed_map_sizes_[depth] = entries->size();
}

void typecrate_xml::declaration(const char* encoding) {
  if (encoding == nullptr || equals_no_case(encoding, "utf-8")) {
    root_.set_flag(TYPECRATE_XML_GBK, false);
  } else if (free_ && is_gbk_name(encoding)) {
    root_.set_flag(TYPECRATE_XML_GBK, true);
  } else {
    stop(TYPECRATE_ERR_XML_ENCODING);
  }
}

int XMLCALL typecrate_xml::on_unknown_encoding(void* self, const XML_Char* name, XML_Encoding* info) {
  auto& state = *static_cast<typecrate_xml*>(self);
  if (state.stopped_ || !is_gbk_name(name)) return XML_STATUS_ERROR;
  // ASCII stands for itself; every other byte leads a two-byte character.
  for (int byte = 0; byte < 256; ++byte) info->map[byte] = byte < 0x80 ? byte : -2;
  info->data = const_cast<gbk_code_page*>(&state.gbk_);
  info->convert = convert_gbk;
  info->release = nullptr;
  return XML_STATUS_OK;
}

int XMLCALL typecrate_xml::convert_gbk(void* converter, const char* bytes) {
  return static_cast<const gbk_code_page*>(converter)->pair_to_utf16(static_cast<unsigned char>(bytes[0]),
                                                                     static_cast<unsigned char>(bytes[1]));
}

void typecrate_xml::start_element(const char* name, const char** attributes) {
  if (open_.empty()) return stop(TYPECRATE_ERR_XML_STATE);
  text_.clear();
  in_cdata_ = false;
  cdata_seen_ = false;
  if (free_) {
    start_free(name, attributes);
  } else {
    start_strict(name, attributes);
  }
  text_wanted_ = takes_text();
}

void typecrate_xml::end_element(const char* name) {
  if (open_.empty()) return stop(TYPECRATE_ERR_XML_STATE);
  const bool cdata = cdata_seen_;
  in_cdata_ = false;
  cdata_seen_ = false;
  if (free_) {
    typecrate& top = *open_.back();
    // An element that gained no children or attributes holds its text (the
    // collected text moves into it).
    if (top.type() == TYPECRATE_NONE) {
      // Copied, not moved: the node gets a string of its own size and the
      // buffer keeps its room for the next element. Text ends at its first
      // NUL (a character reference can make one); CDATA keeps every byte.
      if (cdata) {
        top.set_buffer(text_);
      } else {
        top.set_text(text_.c_str());
      }
    } else {
      remember_size(top);
    }
    text_.clear();
    open_.pop_back();
    text_wanted_ = takes_text();
    if (open_.size() == 1) stop(TYPECRATE_OK);
    return;
  }
  end_strict(name, text_);
  text_.clear();
  text_wanted_ = takes_text();
  if (!stopped_ && open_.empty()) stop(TYPECRATE_OK);
}

void typecrate_xml::start_free(const char* name, const char** attributes) {
  typecrate& top = *open_.back();
  const std::string_view key(name);
  // The usual element: no attributes, a name new to its parent map.
  if (attributes[0] == nullptr && top.type() != TYPECRATE_LIST) {
    const bool made = top.type() != TYPECRATE_MAP;
    typed_map& entries = top.as_map();
    if (made) reserve_foreseen(entries);
    if (typecrate* child = entries.insert_at(entries.size(), key)) {
      push(*child);
      return;
    }
  }
  if (top.map_find(key) != nullptr) repeat_into_list(top);
  typecrate& target = top.type() == TYPECRATE_LIST ? top.as_list().emplace_back() : top;
  // A group holds one element and, with attributes, their map.
  if (&target != &top) target.as_map().reserve(attributes[0] != nullptr ? 2 : 1);
  if (attributes[0] != nullptr) {
    typed_map& values = target.map_item(std::string(key) + '@').as_map();
    for (; attributes[0] != nullptr; attributes += 2) values.item(attributes[0]).set_buffer(attributes[1]);
  }
  push(target.map_item(key));
}

// A repeated element turns its parent into a list of groups: one map per
// earlier element (with its attributes), in order.
void typecrate_xml::repeat_into_list(typecrate& parent) {
  typecrate earlier;
  earlier.swap_contents(parent);  // the parent is a reader-made child: flags 0, format XML
  typed_vector& groups = parent.as_list();
  typed_map& entries = earlier.as_map();
  for (const std::string& key : entries.keys()) {
    if (!key.empty() && key.back() == '@') continue;
    const std::string attributes_key = key + '@';
    typecrate* values = entries.find(attributes_key);
    typecrate& group = groups.emplace_back();
    group.as_map().reserve(values != nullptr ? 2 : 1);
    group.map_item(key).swap_contents(*entries.find(key));
    if (values != nullptr) group.map_item(attributes_key).swap_contents(*values);
  }
}

void typecrate_xml::start_strict(const char* name, const char** attributes) {
  if (is(name, "typecrate")) {
    typecrate& top = *open_.back();
    if (top.type() == TYPECRATE_LIST && !push(top.as_list().emplace_back())) return;
    typecrate& node = *open_.back();
    const char* type = attribute(attributes, "type");
    if (type == nullptr) return stop(TYPECRATE_ERR_TYPE);
    if (is(type, "str")) {
      // The mark is read again at the end of the element.
      const char* encoding = attribute(attributes, "encoding");
      node.set_text(encoding != nullptr && is(encoding, "base64") ? "base64" : "");
    } else if (is(type, "int")) {
      node.set_type(TYPECRATE_INT);
    } else if (is(type, "list")) {
      node.set_type(TYPECRATE_LIST);
    } else if (is(type, "map")) {
      node.set_type(TYPECRATE_MAP);
      reserve_foreseen(node.as_map());
    } else {
      stop(TYPECRATE_ERR_TYPE);
    }
    return;
  }
  if (is(name, "item")) {
    const char* key = attribute(attributes, "key");
    if (key == nullptr) return stop(TYPECRATE_ERR_XML_ITEM_KEY);
    typecrate& top = *open_.back();
    if (top.type() != TYPECRATE_MAP) return stop(TYPECRATE_ERR_XML_ITEM_PARENT);
    const char* encoding = attribute(attributes, "encoding");
    if (encoding != nullptr && is(encoding, "base64")) {
      std::string decoded;
      if (!base64_decode(key, decoded)) return stop(TYPECRATE_ERR_XML_SYNTAX);
      push(top.map_item(decoded));
    } else {
      push(top.map_item(key));
    }
    return;
  }
  stop(TYPECRATE_ERR_XML_ELEMENT);
}

void typecrate_xml::end_strict(const char* name, std::string& text) {
  if (is(name, "item")) return;  // its value element popped its node
  if (!is(name, "typecrate")) return stop(TYPECRATE_ERR_XML_ELEMENT);
  typecrate& top = *open_.back();
  switch (top.type()) {
    case TYPECRATE_STR:
      if (top.str() == "base64") {
        std::string decoded;
        if (!base64_decode(text, decoded)) return stop(TYPECRATE_ERR_XML_SYNTAX);
        top.set_buffer(decoded);
      } else {
        top.as_string().assign(text);  // the buffer keeps its room
        top.set_sub_type(TYPECRATE_TEXT);
      }
      break;
    case TYPECRATE_INT: {
      // A number outside 64 bits is refused, as the BEN reader refuses it.
      const decimal_result number = parse_int64(text);
      if (number.overflow) return stop(TYPECRATE_ERR_STREAM);
      top.set_int(number.value, TYPECRATE_UI64);
      break;
    }
    case TYPECRATE_LIST: break;
    case TYPECRATE_MAP: remember_size(top); break;
    default: return stop(TYPECRATE_ERR_TYPE);  // an item without its value element
  }
  open_.pop_back();
}

uint32_t read_xml(std::istream& in, typecrate& node) {
  if (!in.good()) return TYPECRATE_ERR_INVALID;
  node.clear();
  return typecrate_xml(node).parse(in);
}

uint32_t read_xml_memory(std::string_view data, typecrate& node, memory_read& read) {
  node.clear();
  read.met_end = false;  // the document's length is known, as a seekable stream's
  return typecrate_xml(node).parse(data, read.used);
}

}  // namespace tesk::encoding
