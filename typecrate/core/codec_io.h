// Stream helpers shared by the codecs.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

namespace tesk::encoding {

// The next character that is not white space, or EOF.
int get_non_space(std::istream& in);

// Reads exactly count bytes into out (replacing it). Memory follows the input,
// not the claim: a count beyond a known remaining length fails at once (the
// stream then reports the end, as a short read would), otherwise the bytes are
// read in bounded chunks. False when fewer bytes arrive.
bool read_exact(std::istream& in, uint64_t count, std::string& out);

// Byte-at-a-time reading straight from a stream's buffer, without the checks
// std::istream::get repeats on every call. Reaching the end sets the stream's
// eofbit; a stream that is not good reads as ended.
class byte_reader {
 public:
  static constexpr int kEnd = std::istream::traits_type::eof();

  explicit byte_reader(std::istream& in) : in_(in), buffer_(in.good() ? in.rdbuf() : nullptr) {}

  int get() {
    if (buffer_ == nullptr) return kEnd;
    const int c = buffer_->sbumpc();
    if (c == kEnd) ended();
    return c;
  }
  // Puts back the byte just read.
  void unget() {
    if (buffer_ != nullptr && buffer_->sungetc() == kEnd) in_.setstate(std::ios_base::badbit);
  }

 private:
  void ended() {
    buffer_ = nullptr;
    in_.setstate(std::ios_base::eofbit);
  }

  std::istream& in_;
  std::streambuf* buffer_;
};

// Reads the bytes before the next delimiter into out (replacing it) and
// consumes the delimiter. False when the data ends first (out then holds the
// rest). Unlike std::getline, a failed allocation is thrown, not turned into
// a stream state.
bool read_until(std::istream& in, char delimiter, std::string& out);

// Reads up to count bytes into out (replacing it) and keeps what arrives:
// memory grows with the bytes that come, never with the count. False when
// fewer than count bytes arrive.
bool read_up_to(std::istream& in, uint64_t count, std::string& out);

// Output collected in memory and handed to the stream in large pieces, so a
// text writer pays for the stream once per piece rather than once per token.
// Whatever is still held is handed over on destruction, so a writer that stops
// part-way leaves what it wrote in the stream.
class text_sink {
 public:
  explicit text_sink(std::ostream& out) : out_(out) {}
  ~text_sink();
  text_sink(const text_sink&) = delete;
  text_sink& operator=(const text_sink&) = delete;

  void put(char c) {
    text_.push_back(c);
    spill();
  }
  void append(std::string_view bytes) {
    text_.append(bytes.data(), bytes.size());
    spill();
  }
  void append_int(int64_t value);
  // The buffer itself, for helpers that append to a std::string.
  std::string& text() noexcept { return text_; }
  // Hands everything over; true when the stream is still without error.
  bool flush();

 private:
  void spill() {
    if (text_.size() >= kPiece) flush();
  }
  static constexpr size_t kPiece = 64 * 1024;

  std::ostream& out_;
  std::string text_;
};

inline void write_bytes(std::ostream& out, std::string_view bytes) {
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tesk::encoding
