// Allocation-failure sweep: the global operator new fails on the N-th
// allocation, for N = 1, 2, ... until an operation completes without meeting
// the failure. Codec entry points must answer 20100009 (or succeed), node
// operations must throw std::bad_alloc without changing the node, and every
// map must keep its two key sets equal. LeakSanitizer checks for leaks at exit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "typecrate/core/tests/bin_templates.h"
#include "typecrate/core/tests/test_util.h"
#include "typecrate/core/typecrate.h"

namespace {

// Armed only around the operation under test; gtest allocates freely otherwise.
bool g_armed = false;
long g_fail_at = 0;
long g_count = 0;
bool g_failed = false;

void* allocate(std::size_t size) {
  if (g_armed && ++g_count == g_fail_at) {
    g_failed = true;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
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
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace tesk::encoding {
namespace {

using testing::from_ben;

void expect_consistent(const typecrate& node, const std::string& where) {
  if (const typed_map* map = node.map()) {
    EXPECT_TRUE(map->consistent()) << where;
    for (const auto& entry : map->table()) expect_consistent(*entry.second, where + "/" + entry.first);
  } else if (const typed_vector* list = node.list()) {
    if (list->has_own_template()) expect_consistent(list->item_template(), where + "/template");
    for (uint32_t i = 0; i < list->size(); ++i) expect_consistent((*list)[i], where + "/" + std::to_string(i));
  }
}

// Runs op with the N-th allocation failing, for every N until op needs no more.
// op returns true when its result is acceptable for a run that met the failure
// (g_failed) or ran clean.
void sweep(const char* what, const std::function<bool()>& op) {
  for (long n = 1;; ++n) {
    g_fail_at = n;
    g_count = 0;
    g_failed = false;
    const bool ok = op();
    ASSERT_FALSE(g_armed) << what << ": op must disarm";
    ASSERT_TRUE(ok) << what << " with allocation " << n << " failing";
    if (!g_failed) {
      EXPECT_GT(n, 1) << what << ": the operation should allocate";
      break;
    }
  }
}

struct armed {
  armed() { g_armed = true; }
  ~armed() { g_armed = false; }
};

const std::string kBenDocument =
    "d4:name5:hello5:itemsli1ei2ed1:a3:xyz1:bi-5eee1:xd1:pl0:eee4:namei7e"
    "5:emptyde5:blob20:01234567890123456789e";

TEST(AllocationFailure, BenDecode) {
  const typecrate expected = from_ben(kBenDocument);
  sweep("BEN decode", [&] {
    typecrate node;
    node.set_format(TYPECRATE_FORMAT_BEN);
    node.map_item("old").set_text("previous value");
    uint32_t size = static_cast<uint32_t>(kBenDocument.size());
    uint32_t result;
    {
      armed guard;
      result = node.decode_from_buffer(kBenDocument.data(), size);
    }
    expect_consistent(node, "ben");
    if (g_failed) return result == TYPECRATE_ERR_NO_MEMORY && size == 0;
    return result == TYPECRATE_OK && node.is_equal(expected);
  });
}

TEST(AllocationFailure, TextReaders) {
  const struct {
    const char* name;
    uint8_t format;
    uint32_t flags;
    std::string document;
  } cases[] = {
      {"XML", TYPECRATE_FORMAT_XML, 0,
       "<typecrate type=\"map\"><item key=\"a long key that is not a small string\"><typecrate type=\"list\">"
       "<typecrate type=\"str\" encoding=\"base64\">AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=</typecrate>"
       "<typecrate type=\"int\">-5</typecrate></typecrate></item><item key=\"K0w=\" encoding=\"base64\">"
       "<typecrate type=\"str\">text that is long enough to be on the heap</typecrate></item></typecrate>"},
      {"free XML", TYPECRATE_FORMAT_XML, TYPECRATE_XML_FREE,
       "<root attribute=\"a value long enough for the heap\"><item>one</item><item>two</item><other/>"
       "<item><![CDATA[three, in a section of its own]]></item><deep><er><still>x</still></er></deep></root>"},
      {"JSON", TYPECRATE_FORMAT_JSON, 0,
       "{\"a key long enough for the heap\":[1,true,\"a string long enough for the heap\",{\"k\":[]}],\"b\":-7}"},
      {"HTTP", TYPECRATE_FORMAT_HTTP, 0,
       "HTTP/1.1 200 A reason phrase long enough\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "Content-Length: 40\r\n\r\n0123456789012345678901234567890123456789"},
      {"INI", TYPECRATE_FORMAT_INI, 0,
       "[A section name long enough for the heap]\r\nkey=a value long enough for the heap # note\r\n"
       "[other]\r\nk=v\r\n"},
  };
  for (const auto& c : cases) {
    typecrate expected;
    expected.set_format(c.format);
    expected.set_flag(c.flags, true);
    ASSERT_EQ(testing::decode_bytes(expected, c.document), TYPECRATE_OK) << c.name;
    sweep(c.name, [&] {
      typecrate node;
      node.set_format(c.format);
      node.set_flag(c.flags, true);
      node.map_item("old").set_text("previous value");
      uint32_t size = static_cast<uint32_t>(c.document.size());
      uint32_t result;
      {
        armed guard;
        result = node.decode_from_buffer(c.document.data(), size);
      }
      expect_consistent(node, c.name);
      if (g_failed) return result == TYPECRATE_ERR_NO_MEMORY && size == 0;
      return result == TYPECRATE_OK && node.is_equal(expected);
    });
  }
}

TEST(AllocationFailure, BinDecodeIntoTemplate) {
  typecrate source;
  testing::make_bin_template(testing::bin_template::list_of_structs, source);
  for (int i = 0; i < 4; ++i) {
    typecrate& item = source.as_list().push_back_copy(source.as_list().item_template());
    item.map_item("x").set_int(i, TYPECRATE_SI32);
    item.map_item("name").set_text(std::string(40 + i, 'n').c_str());
  }
  const std::string wire = testing::encode_bytes(source);
  sweep("BIN decode", [&] {
    typecrate node;
    testing::make_bin_template(testing::bin_template::list_of_structs, node);
    uint32_t size = static_cast<uint32_t>(wire.size());
    uint32_t result;
    {
      armed guard;
      result = node.decode_from_buffer(wire.data(), size);
    }
    expect_consistent(node, "bin");
    if (g_failed) return result == TYPECRATE_ERR_NO_MEMORY;
    return result == TYPECRATE_OK && node.is_equal(source);
  });
}

TEST(AllocationFailure, EncodeToBuffer) {
  typecrate node = from_ben(kBenDocument);
  node.set_format(TYPECRATE_FORMAT_BEN);
  const std::string expected = testing::ben_text(node);
  sweep("encode", [&] {
    char buffer[256];
    uint32_t size = sizeof(buffer);
    uint32_t result;
    {
      armed guard;
      result = node.encode_to_buffer(buffer, size);
    }
    if (g_failed) return result == TYPECRATE_ERR_NO_MEMORY && size == sizeof(buffer);
    return result == TYPECRATE_OK && std::string(buffer, size) == expected;
  });
}

TEST(AllocationFailure, CopyLeavesTheTargetAsItWas) {
  const typecrate source = from_ben(kBenDocument);
  sweep("copy", [&] {
    typecrate target = from_ben("d1:ki1ee");
    typecrate& child = target.map_item("k");
    bool threw = false;
    {
      armed guard;
      try {
        child = source;  // a child takes a copy of an unrelated tree
        target.map_item("self") = target;  // and the tree a copy of itself
      } catch (const std::bad_alloc&) {
        threw = true;
      }
    }
    expect_consistent(target, "copy");
    if (threw != g_failed) return false;
    if (!threw) return target.map_find("k")->is_equal(source) && target.size() == 2;
    // Either step may have failed: whatever was not done is as it was.
    const bool first_done = target.map_find("k")->is_equal(source);
    return first_done || target.map_find("k")->get_int64() == 1;
  });
}

TEST(AllocationFailure, CopyIntoAnEmptyNodeOfItsOwn) {
  // A node no holder owns and that holds nothing takes the copy directly.
  const typecrate source = from_ben(kBenDocument);
  sweep("copy into an empty node", [&] {
    typecrate target;
    target.set_format(TYPECRATE_FORMAT_JSON);
    target.set_flag(TYPECRATE_XML_FREE, true);
    bool threw = false;
    {
      armed guard;
      try {
        target = source;
      } catch (const std::bad_alloc&) {
        threw = true;
      }
    }
    expect_consistent(target, "copy into an empty node");
    if (threw != g_failed) return false;
    if (!threw) return target.is_equal(source) && target.format() == source.format() && target.flags() == source.flags();
    return target.type() == TYPECRATE_NONE && target.sub_type() == TYPECRATE_SUB_NONE &&
           target.format() == TYPECRATE_FORMAT_JSON && target.flags() == TYPECRATE_XML_FREE;
  });
}

TEST(AllocationFailure, MapEditsKeepBothKeySets) {
  sweep("map edits", [&] {
    typecrate node = from_ben("d1:ai1e1:bi2ee");
    bool threw = false;
    {
      armed guard;
      try {
        node.map_item("a long key that does not fit in a small string").set_int(3, TYPECRATE_SI8);
        node.as_map().insert_at(0, "another key much longer than the small buffer");
        node.list_item(0);  // the map becomes a list
      } catch (const std::bad_alloc&) {
        threw = true;
      }
    }
    expect_consistent(node, "edits");
    if (threw != g_failed) return false;
    return threw || (node.type() == TYPECRATE_LIST && node.size() == 1);
  });
}

}  // namespace
}  // namespace tesk::encoding
