#include "typecrate/core/memory_stream.h"

#include <cstring>
#include <new>

namespace tesk::encoding {

memory_read_buf::memory_read_buf(const void* data, size_t size) noexcept {
  // The buffer is never written: putting back a different byte fails (pbackfail).
  char* begin = const_cast<char*>(static_cast<const char*>(data));
  if (begin == nullptr) size = 0;
  setg(begin, begin, begin + size);
}

memory_read_buf::int_type memory_read_buf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  met_end_ = true;
  return traits_type::eof();
}

std::streamsize memory_read_buf::xsgetn(char_type* s, std::streamsize count) {
  if (count <= 0) return 0;
  std::streamsize available = egptr() - gptr();
  std::streamsize n = count < available ? count : available;
  if (n > 0) {
    std::memcpy(s, gptr(), static_cast<size_t>(n));
    setg(eback(), gptr() + n, egptr());  // gbump takes an int; sizes may not fit
  }
  if (n < count) met_end_ = true;
  return n;
}

std::streamsize memory_read_buf::showmanyc() {
  std::streamsize available = egptr() - gptr();
  return available > 0 ? available : -1;
}

memory_read_buf::pos_type memory_read_buf::seekoff(off_type off, std::ios_base::seekdir dir,
                                                   std::ios_base::openmode which) {
  if ((which & std::ios_base::out) != 0 || (which & std::ios_base::in) == 0) return pos_type(off_type(-1));
  off_type base = 0;
  if (dir == std::ios_base::cur) {
    base = gptr() - eback();
  } else if (dir == std::ios_base::end) {
    base = egptr() - eback();
  }
  off_type size = egptr() - eback();
  if ((off < 0 && -off > base) || (off > 0 && off > size - base)) return pos_type(off_type(-1));
  off_type target = base + off;
  setg(eback(), eback() + target, egptr());
  met_end_ = false;
  return pos_type(target);
}

memory_read_buf::pos_type memory_read_buf::seekpos(pos_type pos, std::ios_base::openmode which) {
  return seekoff(off_type(pos), std::ios_base::beg, which);
}

memory_istream::memory_istream(const void* data, size_t size) : std::istream(nullptr), buf_(data, size) {
  rdbuf(&buf_);
}

string_write_buf::int_type string_write_buf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  try {
    data_.push_back(traits_type::to_char_type(c));
  } catch (const std::exception&) {
    out_of_memory_ = true;
    return traits_type::eof();
  }
  return c;
}

std::streamsize string_write_buf::xsputn(const char_type* s, std::streamsize count) {
  if (count <= 0) return 0;
  try {
    data_.append(s, static_cast<size_t>(count));
  } catch (const std::exception&) {
    out_of_memory_ = true;
    return 0;
  }
  return count;
}

string_ostream::string_ostream() : std::ostream(nullptr) { rdbuf(&buf_); }

long long known_remaining(std::istream& in) noexcept {
  if (auto* memory = dynamic_cast<memory_read_buf*>(in.rdbuf())) {
    return static_cast<long long>(memory->remaining());
  }
  return -1;
}

}  // namespace tesk::encoding
