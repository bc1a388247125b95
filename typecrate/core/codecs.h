// The codecs behind the format numbers and the table that dispatches to them.
// Each writer takes an output stream and the node to write; each reader an
// input stream and the node to fill. Both return 0 or an error code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string_view>

namespace tesk::encoding {

class typecrate;

using codec_writer = uint32_t (*)(std::ostream& out, const typecrate& node);
using codec_reader = uint32_t (*)(std::istream& in, typecrate& node);

// What a reader of bytes in memory reports besides its result: the bytes it
// consumed, and whether a read asked for more than the data holds.
struct memory_read {
  size_t used = 0;
  bool met_end = false;
};
// Reads as codec_reader does from a memory stream over data, without the stream.
using codec_memory_reader = uint32_t (*)(std::string_view data, typecrate& node, memory_read& read);

struct codec_entry {
  uint8_t format;
  codec_writer write;
  codec_reader read;  // null when the format has no reader
  uint32_t bad_data;  // what the reader answers for data it refuses (too deep, too many nodes)
  uint32_t bytes_per_node;  // input bytes that buy one node of the decode's budget
  codec_memory_reader read_memory = nullptr;  // set where reading memory directly pays
};

// Thrown by node creation when the running decode has used up its node budget;
// the decode answers its format's bad-data code.
struct node_budget_exceeded {};

// The node budget of one decode on this thread: a fixed allowance plus one
// node per bytes_per_node bytes of input, so memory follows the input's size.
// Copies of BIN list templates count like any other node.
class node_budget_scope {
 public:
  // input_length < 0: a stream of unknown length, no budget.
  node_budget_scope(long long input_length, uint32_t bytes_per_node) noexcept;
  ~node_budget_scope();
  node_budget_scope(const node_budget_scope&) = delete;
  node_budget_scope& operator=(const node_budget_scope&) = delete;

 private:
  uint64_t* previous_;
  uint64_t left_ = 0;
};

// The codec of a format number, or null for a number without one.
const codec_entry* find_codec(uint32_t format) noexcept;

// BIN (format 0) and BEN (format 2).
uint32_t write_bin(std::ostream& out, const typecrate& node);
uint32_t read_bin(std::istream& in, typecrate& node);
uint32_t read_bin_memory(std::string_view data, typecrate& node, memory_read& read);
uint32_t read_xml_memory(std::string_view data, typecrate& node, memory_read& read);
uint32_t write_ben(std::ostream& out, const typecrate& node);
uint32_t read_ben(std::istream& in, typecrate& node);

// The text codecs: XML (1), JSON (3), HTTP (4), INI (5) and the write-only LOG (255).
uint32_t write_xml(std::ostream& out, const typecrate& node);
uint32_t read_xml(std::istream& in, typecrate& node);
uint32_t write_json(std::ostream& out, const typecrate& node);
uint32_t read_json(std::istream& in, typecrate& node);
uint32_t write_http(std::ostream& out, const typecrate& node);
uint32_t read_http(std::istream& in, typecrate& node);
uint32_t write_ini(std::ostream& out, const typecrate& node);
uint32_t read_ini(std::istream& in, typecrate& node);
uint32_t write_log(std::ostream& out, const typecrate& node);

}  // namespace tesk::encoding
