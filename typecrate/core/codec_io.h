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

inline void write_bytes(std::ostream& out, std::string_view bytes) {
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tesk::encoding
