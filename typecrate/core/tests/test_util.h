// Small helpers for the Typecrate tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "typecrate/core/codecs.h"
#include "typecrate/core/memory_stream.h"
#include "typecrate/core/typecrate.h"

namespace tesk::encoding::testing {

// The node as BEN text, a readable picture of a whole tree ("" when it cannot be written).
inline std::string ben_text(const typecrate& node) {
  string_ostream out;
  return write_ben(out, node) == TYPECRATE_OK ? out.str() : std::string();
}

// A node read from BEN text (the test fails elsewhere if the text is wrong).
inline typecrate from_ben(std::string_view text) {
  typecrate node;
  memory_istream in(text.data(), text.size());
  read_ben(in, node);
  return node;
}

// Encodes node in its format into a string; code receives the result.
inline std::string encode_bytes(const typecrate& node, uint32_t* code = nullptr) {
  string_ostream out;
  const uint32_t result = node.encode(out);
  if (code != nullptr) *code = result;
  return out.str();
}

// Decodes data into node with decode_from_buffer; used receives the bytes used.
inline uint32_t decode_bytes(typecrate& node, std::string_view data, uint32_t* used = nullptr) {
  uint32_t size = static_cast<uint32_t>(data.size());
  const uint32_t result = node.decode_from_buffer(data.data(), size);
  if (used != nullptr) *used = size;
  return result;
}

// Chooses node's codec (copying a NONE node would not carry them over).
inline void use_codec(typecrate& node, uint8_t format, uint32_t flags = 0) {
  node.set_format(format);
  node.set_flag(TYPECRATE_FLAG_ALL, false);
  node.set_flag(flags, true);
}

// A copy of source written in format with exactly flags; code receives the result.
inline std::string encode_as(const typecrate& source, uint8_t format, uint32_t flags = 0, uint32_t* code = nullptr) {
  typecrate node(source);
  use_codec(node, format, flags);
  return encode_bytes(node, code);
}

// Reads data into node with format and exactly flags; used receives the bytes used.
inline uint32_t decode_as(typecrate& node, uint8_t format, uint32_t flags, std::string_view data,
                          uint32_t* used = nullptr) {
  use_codec(node, format, flags);
  return decode_bytes(node, data, used);
}

inline std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

}  // namespace tesk::encoding::testing
