// Memory of decodes that build many empty containers from little input: the
// global operator new counts the bytes held, and the peak while decoding must
// stay within a small multiple of the input. Runs natively in a program of its
// own, since it replaces operator new.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "typecrate/core/tests/test_util.h"
#include "typecrate/core/typecrate.h"

namespace {

size_t g_held = 0;
size_t g_peak = 0;
constexpr size_t kHeader = alignof(std::max_align_t);  // room for the size in front of each block

void* allocate(std::size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(block) = size;
  g_held += size;
  if (g_held > g_peak) g_peak = g_held;
  return block + kHeader;
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  auto* block = static_cast<unsigned char*>(p) - kHeader;
  g_held -= *reinterpret_cast<std::size_t*>(block);
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace tesk::encoding {
namespace {

// At most this many bytes held per input byte while a decode runs. Before
// templates were made on demand and decodes had a node budget, these inputs
// took about 127 (BEN) and 84 (JSON) bytes per input byte, without limit.
constexpr size_t kBytesPerInputByte = 48;

std::string repeat(std::string_view piece, size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (size_t i = 0; i < count; ++i) out.append(piece);
  return out;
}

TEST(DecodeMemory, EmptyContainerRunsStayWithinAMultipleOfTheInput) {
  const struct {
    const char* name;
    uint8_t format;
    std::string document;
    uint32_t result;
  } cases[] = {
      // A quarter of a 10 MB BEN list of empty lists and of a 9 MB JSON one.
      {"BEN", TYPECRATE_FORMAT_BEN, "l" + repeat("le", 1250000) + "e", TYPECRATE_ERR_BEN_SYNTAX},
      {"JSON", TYPECRATE_FORMAT_JSON, "[" + repeat("[],", 750000) + "[]]", TYPECRATE_ERR_SYNTAX},
      // Within the budget: every value decodes.
      {"JSON, ten bytes a value", TYPECRATE_FORMAT_JSON, "[" + repeat("[\"abcde\"],", 100000) + "1]", TYPECRATE_OK},
  };
  for (const auto& c : cases) {
    typecrate node;
    testing::use_codec(node, c.format);
    const size_t before = g_held;
    g_peak = g_held;
    EXPECT_EQ(testing::decode_bytes(node, c.document), c.result) << c.name;
    const size_t peak = g_peak - before;
    EXPECT_LE(peak, kBytesPerInputByte * c.document.size()) << c.name;
    std::printf("%s: %zu input bytes, peak %zu bytes held (%.1f per input byte)\n", c.name, c.document.size(), peak,
                static_cast<double>(peak) / static_cast<double>(c.document.size()));
  }
}

}  // namespace
}  // namespace tesk::encoding
