// Byte streams over memory for the codecs: a read-only input buffer with seek
// and a position that remembers whether a read met the end of the data, and a
// growing output buffer that reports when it ran out of memory.
#pragma once

#include <cstddef>
#include <istream>
#include <ostream>
#include <streambuf>
#include <string>

namespace tesk::encoding {

class memory_read_buf : public std::streambuf {
 public:
  memory_read_buf(const void* data, size_t size) noexcept;

  size_t size() const noexcept { return static_cast<size_t>(egptr() - eback()); }
  size_t position() const noexcept { return static_cast<size_t>(gptr() - eback()); }
  size_t remaining() const noexcept { return static_cast<size_t>(egptr() - gptr()); }
  // True once a read asked for a byte past the end; a seek clears it.
  bool met_end() const noexcept { return met_end_; }
  // The next count bytes in place, consumed as a read of them would; false
  // (nothing consumed) when fewer remain.
  bool take(size_t count, const char*& bytes) noexcept {
    if (count > remaining()) return false;
    bytes = gptr();
    setg(eback(), gptr() + count, egptr());
    return true;
  }

 protected:
  int_type underflow() override;
  std::streamsize xsgetn(char_type* s, std::streamsize count) override;
  std::streamsize showmanyc() override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

 private:
  bool met_end_ = false;
};

class memory_istream : public std::istream {
 public:
  memory_istream(const void* data, size_t size);
  memory_read_buf& buffer() noexcept { return buf_; }

 private:
  memory_read_buf buf_;
};

class string_write_buf : public std::streambuf {
 public:
  std::string& str() noexcept { return data_; }
  bool out_of_memory() const noexcept { return out_of_memory_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char_type* s, std::streamsize count) override;

 private:
  std::string data_;
  bool out_of_memory_ = false;
};

class string_ostream : public std::ostream {
 public:
  string_ostream();
  std::string& str() noexcept { return buf_.str(); }
  bool out_of_memory() const noexcept { return buf_.out_of_memory(); }

 private:
  string_write_buf buf_;
};

// Bytes left in the stream when it reads from memory; -1 when that cannot be told.
long long known_remaining(std::istream& in) noexcept;

}  // namespace tesk::encoding
