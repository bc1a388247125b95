#include "typecrate/core/codec_io.h"

#include <algorithm>

#include "typecrate/core/decimal.h"
#include "typecrate/core/memory_stream.h"

namespace tesk::encoding {
namespace {
constexpr uint64_t kReadChunk = 64 * 1024;
}

int get_non_space(std::istream& in) {
  int c = in.get();
  while (c != std::istream::traits_type::eof() && is_decimal_space(c)) c = in.get();
  return c;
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

}  // namespace tesk::encoding
