// Properties of the text writers, shared by the writers target and the text
// readers' targets:
//   - strict XML: a NONE-free tree within the depth limit writes, and reads
//     back equal (sub-types may change as the dialect says);
//   - JSON: the same for trees whose strings and keys hold no double quote and
//     whose keys are not empty;
//   - free XML (without GBK): the writer refuses, or writes a well-formed
//     document (checked by expat).
#pragma once

#include <expat.h>

#include <memory>
#include <string>

#include "typecrate/core/memory_stream.h"
#include "typecrate/fuzz/fuzz_check.h"

namespace tesk::encoding::fuzzing {

// A copy of source set to write in format, with flags_off cleared and flags_on set.
inline std::string write_as(const typecrate& source, uint8_t format, uint32_t flags_on, uint32_t flags_off,
                            uint32_t& code) {
  typecrate node(source);
  node.set_format(format);
  node.set_flag(flags_off, false);
  node.set_flag(flags_on, true);
  string_ostream out;
  code = node.encode(out);
  return out.str();
}

inline uint32_t read_as(typecrate& node, uint8_t format, uint32_t flags, const std::string& text, uint32_t& used) {
  node.set_format(format);
  node.set_flag(flags, true);
  used = static_cast<uint32_t>(text.size());
  return node.decode_from_buffer(text.data(), used);
}

struct tree_facts {
  bool none_free = true;
  bool json_safe = true;  // no double quote in strings or keys, no empty key
  uint32_t levels = 0;
};

inline void survey(const typecrate& node, uint32_t level, tree_facts& facts) {
  if (level > facts.levels) facts.levels = level;
  switch (node.type()) {
    case TYPECRATE_NONE: facts.none_free = false; break;
    case TYPECRATE_STR:
      if (node.str().find('"') != std::string_view::npos) facts.json_safe = false;
      break;
    case TYPECRATE_LIST:
      for (uint32_t i = 0; i < node.list()->size(); ++i) survey((*node.list())[i], level + 1, facts);
      break;
    case TYPECRATE_MAP:
      for (const auto& [key, child] : node.map()->table()) {
        if (key.empty() || key.find('"') != std::string::npos) facts.json_safe = false;
        survey(*child, level + 1, facts);
      }
      break;
    default: break;
  }
}

inline tree_facts survey(const typecrate& node) {
  tree_facts facts;
  survey(node, 1, facts);
  return facts;
}

inline void check_strict_xml(const typecrate& node, uint32_t flags) {
  const tree_facts facts = survey(node);
  uint32_t code = 0;
  const std::string text = write_as(node, TYPECRATE_FORMAT_XML, flags & TYPECRATE_XML_TRIM,
                                    TYPECRATE_XML_FREE | TYPECRATE_XML_GBK | TYPECRATE_XML_TRIM, code);
  if (!facts.none_free || facts.levels > TYPECRATE_MAX_DEPTH) return;
  FUZZ_CHECK(code == TYPECRATE_OK);
  typecrate back;
  uint32_t used = 0;
  FUZZ_CHECK(read_as(back, TYPECRATE_FORMAT_XML, 0, text, used) == TYPECRATE_OK);
  FUZZ_CHECK(used == text.size());
  FUZZ_CHECK(back.is_equal(node));
}

inline void check_json(const typecrate& node) {
  const tree_facts facts = survey(node);
  uint32_t code = 0;
  const std::string text = write_as(node, TYPECRATE_FORMAT_JSON, 0, 0, code);
  if (!facts.none_free || !facts.json_safe || facts.levels > TYPECRATE_MAX_DEPTH) return;
  FUZZ_CHECK(code == TYPECRATE_OK);
  typecrate back;
  uint32_t used = 0;
  FUZZ_CHECK(read_as(back, TYPECRATE_FORMAT_JSON, 0, text, used) == TYPECRATE_OK);
  FUZZ_CHECK(used == text.size() || used == TYPECRATE_USED_UNKNOWN);
  FUZZ_CHECK(back.is_equal(node));
}

struct parser_free {
  void operator()(XML_Parser parser) const noexcept { XML_ParserFree(parser); }
};

inline bool well_formed_xml(const std::string& text) {
  std::unique_ptr<XML_ParserStruct, parser_free> parser(XML_ParserCreate(nullptr));
  FUZZ_CHECK(parser != nullptr);
  return XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
}

inline void check_free_xml(const typecrate& node, uint32_t flags) {
  uint32_t code = 0;
  const std::string text = write_as(node, TYPECRATE_FORMAT_XML, TYPECRATE_XML_FREE | (flags & TYPECRATE_XML_TRIM),
                                    TYPECRATE_XML_GBK | TYPECRATE_XML_TRIM, code);
  if (code != TYPECRATE_OK) return;
  if (!well_formed_xml(text)) {
    std::fprintf(stderr, "not well-formed:\n%s\n", text.c_str());
    FUZZ_CHECK(false);
  }
}

}  // namespace tesk::encoding::fuzzing
