// Trees far deeper than any reader builds, as the node operations can build
// them: freeing, copying, comparing and encoding them must run in bounded
// stack. Each case runs on a thread with a 1 MB stack.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>

#include "typecrate/core/tests/test_util.h"
#include "typecrate/core/typecrate.h"

namespace tesk::encoding {
namespace {

using testing::decode_bytes;
using testing::encode_bytes;
using testing::use_codec;

constexpr uint32_t kLevels = 100000;
constexpr size_t kStack = 1024 * 1024;

// Runs body on a new thread with a stack of kStack bytes and waits for it.
void on_small_stack(const std::function<void()>& body) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, kStack), 0);
  pthread_t thread;
  auto run = [](void* context) -> void* {
    (*static_cast<const std::function<void()>*>(context))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

// One step down from a node at a level to a new child, as a caller of the
// node API takes it.
struct shape {
  const char* name;
  typecrate& (*down)(typecrate& node, uint32_t level);
  bool compared;  // is_equal looks at this chain (it never looks at templates)
};
const shape kShapes[] = {
    {"maps",
     [](typecrate& n, uint32_t) -> typecrate& {
       n.set_flag(TYPECRATE_BIN_NO_STRUCT_SIZE, true);  // lets the BIN reader walk down without data
       return n.map_item("a");
     },
     true},
    {"lists", [](typecrate& n, uint32_t) -> typecrate& { return *n.list_item(0); }, true},
    {"maps and lists",
     [](typecrate& n, uint32_t level) -> typecrate& { return level % 2 ? *n.list_item(0) : n.map_item("k"); }, true},
    {"list templates", [](typecrate& n, uint32_t) -> typecrate& { return n.as_list().item_template(); }, false},
};

// root, kLevels levels deep, with the INT 1 at the bottom; returns the bottom.
typecrate& build(typecrate& root, const shape& s) {
  typecrate* node = &root;
  for (uint32_t level = 1; level < kLevels; ++level) node = &s.down(*node, level);
  node->set_int(1, TYPECRATE_SI32);
  return *node;
}

TEST(DeepTree, FreedCopiedAndComparedInBoundedStack) {
  for (const shape& s : kShapes) {
    on_small_stack([&] {
      typecrate root;
      typecrate& bottom = build(root, s);
      {
        typecrate copy(root);
        EXPECT_TRUE(copy.is_equal(root)) << s.name;
        typecrate other;
        other = copy;
        EXPECT_TRUE(other.is_equal(root)) << s.name;
        bottom.set_int(2, TYPECRATE_SI32);  // only the bottom differs
        EXPECT_EQ(copy.is_equal(root), !s.compared) << s.name;
        bottom.set_int(1, TYPECRATE_SI32);
      }  // the copies go here
      heap_obj held(root);  // a heap-held copy, dropped with its last holder
      EXPECT_EQ(held.use_count(), 1);
      held = heap_obj();
      // A copy of the whole tree into its own bottom doubles its depth.
      bottom = root;
      root.clear();
    });
  }
}

TEST(DeepTree, EncodersAnswerTheirDepthErrorAndTheBinReaderStops) {
  struct codec {
    const char* name;
    uint8_t format;
    uint32_t flags;
  };
  const codec writers[] = {
      {"BIN", TYPECRATE_FORMAT_BIN, 0},   {"BEN", TYPECRATE_FORMAT_BEN, 0},
      {"XML", TYPECRATE_FORMAT_XML, 0},   {"free XML", TYPECRATE_FORMAT_XML, TYPECRATE_XML_FREE},
      {"JSON", TYPECRATE_FORMAT_JSON, 0}, {"LOG", TYPECRATE_FORMAT_LOG, 0},
  };
  on_small_stack([&] {
    typecrate root;
    build(root, kShapes[0]);
    for (const codec& c : writers) {
      use_codec(root, c.format, c.flags | TYPECRATE_BIN_NO_STRUCT_SIZE);
      uint32_t code = 0;
      encode_bytes(root, &code);
      EXPECT_EQ(code, TYPECRATE_ERR_TYPE) << c.name;
    }
    // The BIN reader fills the caller's shape: it stops at the depth limit too.
    use_codec(root, TYPECRATE_FORMAT_BIN, TYPECRATE_BIN_NO_STRUCT_SIZE);
    EXPECT_EQ(decode_bytes(root, std::string(8, '\1')), TYPECRATE_ERR_TYPE);
  });
}

}  // namespace
}  // namespace tesk::encoding
