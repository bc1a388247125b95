#include "typecrate/core/codec_io.h"

#include <algorithm>

#include "typecrate/core/decimal.h"
#include "typecrate/core/memory_stream.h"

namespace tesk::encoding {
namespace {

constexpr uint64_t kReadChunk = 64 * 1024;

// Appends count bytes in bounded chunks; a short read keeps what came.
bool read_chunked(std::istream& in, uint64_t count, std::string& out) {
  while (count > 0) {
    const size_t chunk = static_cast<size_t>(std::min(count, kReadChunk));
    const size_t old_size = out.size();
    out.resize(old_size + chunk);
    in.read(out.data() + old_size, static_cast<std::streamsize>(chunk));
    const auto got = static_cast<size_t>(in.gcount());
    if (got != chunk) {
      out.resize(old_size + got);
      return false;
    }
    count -= chunk;
  }
  return true;
}

}  // namespace

int get_non_space(std::istream& in) {
  int c = in.get();
  while (c != std::istream::traits_type::eof() && is_decimal_space(c)) c = in.get();
  return c;
}

bool read_until(std::istream& in, char delimiter, std::string& out) {
  out.clear();
  const std::istream::sentry ready(in, true);
  if (!ready) return false;
  std::streambuf& buffer = *in.rdbuf();
  const int stop = std::istream::traits_type::to_int_type(delimiter);
  for (;;) {
    const int c = buffer.sbumpc();
    if (c == std::istream::traits_type::eof()) {
      in.setstate(std::ios_base::eofbit);
      return false;
    }
    if (c == stop) return true;
    out.push_back(static_cast<char>(c));
  }
}

bool read_exact(std::istream& in, uint64_t count, std::string& out) {
  out.clear();
  const long long remaining = known_remaining(in);
  if (remaining >= 0) {
    if (count > static_cast<uint64_t>(remaining)) {
      in.setstate(std::ios_base::eofbit | std::ios_base::failbit);
      return false;
    }
    out.resize(static_cast<size_t>(count));
    in.read(out.data(), static_cast<std::streamsize>(count));
    return static_cast<uint64_t>(in.gcount()) == count;
  }
  return read_chunked(in, count, out);
}

bool read_up_to(std::istream& in, uint64_t count, std::string& out) {
  out.clear();
  const long long remaining = known_remaining(in);
  if (remaining >= 0 && count > static_cast<uint64_t>(remaining)) {
    // Only what the data holds, then the end.
    read_chunked(in, static_cast<uint64_t>(remaining), out);
    in.setstate(std::ios_base::eofbit | std::ios_base::failbit);
    return false;
  }
  return read_chunked(in, count, out);
}

text_sink::~text_sink() {
  try {
    flush();
  } catch (...) {
    // A stream set to throw: the writer has already given its answer.
  }
}

void text_sink::append_int(int64_t value) {
  append_int64(text_, value);
  spill();
}

bool text_sink::flush() {
  if (!text_.empty()) {
    write_bytes(out_, text_);
    text_.clear();
  }
  return !out_.fail();
}

}  // namespace tesk::encoding
