#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "typecrate/core/tests/test_util.h"
#include "typecrate/core/typecrate.h"

namespace tesk::encoding {
namespace {

using testing::ben_text;
using testing::decode_bytes;
using testing::from_ben;

// A node of each type, with a recognisable value and a sub-type.
typecrate make_node(uint32_t type) {
  typecrate node;
  switch (type) {
    case TYPECRATE_STR: node.set_text("abc"); break;
    case TYPECRATE_INT: node.set_int(7, TYPECRATE_SI16); break;
    case TYPECRATE_LIST: node = from_ben("li1ei2ee"); break;
    case TYPECRATE_MAP: node = from_ben("d1:ai1ee"); break;
    default: break;
  }
  return node;
}

TEST(TypecrateNode, NewNodeIsNoneWithXmlFormatAndNoFlags) {
  typecrate node;
  EXPECT_EQ(node.type(), TYPECRATE_NONE);
  EXPECT_EQ(node.sub_type(), TYPECRATE_SUB_NONE);
  EXPECT_EQ(node.flags(), 0u);
  EXPECT_EQ(node.format(), TYPECRATE_FORMAT_XML);
  EXPECT_EQ(node.size(), 0u);
  EXPECT_EQ(node.use_count_link(), nullptr);
}

TEST(TypecrateNode, SetFormatAcceptsOnlyFormatsWithACodec) {
  const struct {
    uint32_t format;
    bool accepted;
  } cases[] = {{0, true}, {1, true}, {2, true}, {3, true}, {4, true}, {5, true}, {255, true},
               {6, false}, {254, false}, {256, false}, {0xFFFFFFFF, false}};
  for (const auto& c : cases) {
    typecrate node;
    node.set_format(TYPECRATE_FORMAT_BEN);
    EXPECT_EQ(node.set_format(c.format), c.accepted) << c.format;
    EXPECT_EQ(node.format(), c.accepted ? c.format : TYPECRATE_FORMAT_BEN) << c.format;
  }
  // LOG has no reader.
  typecrate node;
  node.set_format(TYPECRATE_FORMAT_LOG);
  uint32_t used = 0;
  EXPECT_EQ(decode_bytes(node, "i1e", &used), TYPECRATE_ERR_INVALID);
  EXPECT_EQ(used, 0u);
}

TEST(TypecrateNode, SetTypeChangesOnlyToAnotherValidType) {
  const struct {
    uint32_t from, to;
    bool accepted;
    std::string after;  // BEN picture, "" for NONE
  } cases[] = {
      {TYPECRATE_INT, TYPECRATE_NONE, false, "i7e"},
      {TYPECRATE_INT, 5, false, "i7e"},
      {TYPECRATE_INT, TYPECRATE_INT, true, "i7e"},
      {TYPECRATE_INT, TYPECRATE_STR, true, "0:"},
      {TYPECRATE_STR, TYPECRATE_LIST, true, "le"},
      {TYPECRATE_LIST, TYPECRATE_LIST, true, "li1ei2ee"},
      {TYPECRATE_LIST, TYPECRATE_MAP, true, "de"},
      {TYPECRATE_NONE, TYPECRATE_INT, true, "i0e"},
  };
  for (const auto& c : cases) {
    typecrate node = make_node(c.from);
    const uint32_t sub_type = node.sub_type();
    EXPECT_EQ(node.set_type(c.to), c.accepted) << c.from << "->" << c.to;
    EXPECT_EQ(ben_text(node), c.after) << c.from << "->" << c.to;
    const bool changed = c.accepted && c.from != c.to;
    EXPECT_EQ(node.sub_type(), changed ? TYPECRATE_SUB_NONE : sub_type);
  }
}

TEST(TypecrateNode, SetSubTypeFollowsTheNodeType) {
  const struct {
    uint32_t type, sub_type;
    bool accepted;
  } cases[] = {
      {TYPECRATE_INT, TYPECRATE_SI8, true},    {TYPECRATE_INT, TYPECRATE_UI64, true},
      {TYPECRATE_INT, TYPECRATE_SUB_NONE, false}, {TYPECRATE_INT, TYPECRATE_DATA, false},
      {TYPECRATE_STR, TYPECRATE_DATA, true},   {TYPECRATE_STR, TYPECRATE_TEXT, true},
      {TYPECRATE_STR, TYPECRATE_SI8, false},   {TYPECRATE_STR, 13, false},
      {TYPECRATE_LIST, TYPECRATE_SI8, false},  {TYPECRATE_MAP, TYPECRATE_TEXT, false},
      {TYPECRATE_NONE, TYPECRATE_SI8, false},
  };
  for (const auto& c : cases) {
    typecrate node = make_node(c.type);
    const uint32_t before = node.sub_type();
    const std::string value = ben_text(node);
    EXPECT_EQ(node.set_sub_type(c.sub_type), c.accepted) << c.type << "/" << c.sub_type;
    EXPECT_EQ(node.sub_type(), c.accepted ? c.sub_type : before);
    EXPECT_EQ(ben_text(node), value) << "the value is never touched";
  }
  typecrate wide;
  wide.set_int(300, TYPECRATE_SI32);
  EXPECT_TRUE(wide.set_sub_type(TYPECRATE_SI8));
  EXPECT_EQ(wide.get_int64(), 300) << "a narrower sub-type does not narrow the value";
}

TEST(TypecrateNode, ClearAndClearValueKeepFlagsAndFormat) {
  const struct {
    uint32_t type;
    std::string after_clear_value;
  } cases[] = {{TYPECRATE_NONE, ""}, {TYPECRATE_STR, "0:"}, {TYPECRATE_INT, "i0e"},
               {TYPECRATE_LIST, "le"}, {TYPECRATE_MAP, "de"}};
  for (const auto& c : cases) {
    typecrate node = make_node(c.type);
    node.set_flag(0x3, true);
    node.set_format(TYPECRATE_FORMAT_JSON);
    const uint32_t sub_type = node.sub_type();
    node.clear_value();
    EXPECT_EQ(node.type(), c.type);
    EXPECT_EQ(node.sub_type(), sub_type);
    EXPECT_EQ(ben_text(node), c.after_clear_value);
    node.clear();
    EXPECT_EQ(node.type(), TYPECRATE_NONE);
    EXPECT_EQ(node.sub_type(), TYPECRATE_SUB_NONE);
    EXPECT_EQ(node.flags(), 0x3u);
    EXPECT_EQ(node.format(), TYPECRATE_FORMAT_JSON);
  }
  typecrate list = make_node(TYPECRATE_LIST);
  list.as_list().item_template().set_int(5, TYPECRATE_UI8);
  list.clear_value();
  EXPECT_EQ(list.as_list().item_template().get_int64(), 5) << "the item template survives";
}

TEST(TypecrateNode, SettersAndConvertingAccessors) {
  typecrate node;
  node.set_int(-5, 99);  // the sub-type is not validated
  EXPECT_EQ(node.sub_type(), 99u);
  node.set_text("narrow");
  EXPECT_EQ(node.sub_type(), TYPECRATE_TEXT);
  EXPECT_TRUE(node.equals_text("narrow"));
  EXPECT_FALSE(node.equals_text("narro"));
  node.set_text(u"\u00e9\u4e2d");
  EXPECT_EQ(node.str(), "\xc3\xa9\xe4\xb8\xad");
  EXPECT_EQ(node.size(), 5u);
  node.set_buffer(std::string_view("a\0b", 3));
  EXPECT_EQ(node.sub_type(), TYPECRATE_DATA);
  EXPECT_EQ(node.str(), std::string_view("a\0b", 3));
  EXPECT_EQ(node.size(), 3u);

  node.as_int() = 4;  // another type: now an INT 0 with no sub-type, then 4
  EXPECT_EQ(node.type(), TYPECRATE_INT);
  EXPECT_EQ(node.sub_type(), TYPECRATE_SUB_NONE);
  EXPECT_EQ(node.get_int64(), 4);
  EXPECT_TRUE(node.as_string().empty());
  EXPECT_EQ(node.str(), "");
  EXPECT_FALSE(node.equals_text(nullptr));
  node.as_list().emplace_back().set_int(1, TYPECRATE_SI8);
  EXPECT_EQ(node.size(), 1u);
  EXPECT_EQ(node.as_map().size(), 0u);
}

TEST(TypecrateNode, MapItemKeepsFirstInsertionOrder) {
  typecrate node;
  node.map_item("b").set_int(1, TYPECRATE_SI8);
  node.map_item("a").set_int(2, TYPECRATE_SI8);
  node.map_item("b").set_int(3, TYPECRATE_SI8);
  node.map_item("").set_text("empty key");
  EXPECT_EQ(node.size(), 3u);
  EXPECT_EQ(ben_text(node), "d1:bi3e1:ai2e0:9:empty keye");
  std::string key = "stale";
  EXPECT_TRUE(node.map_key_at(1, key));
  EXPECT_EQ(key, "a");
  EXPECT_FALSE(node.map_key_at(3, key));
  EXPECT_EQ(key, "");
  EXPECT_TRUE(node.map_has_key("b"));
  EXPECT_EQ(node.map_find("zz"), nullptr);
  EXPECT_EQ(node.size(), 3u) << "map_find creates nothing";
  EXPECT_TRUE(node.as_map().consistent());

  typecrate not_a_map = make_node(TYPECRATE_LIST);
  EXPECT_FALSE(not_a_map.map_has_key("a"));
  EXPECT_EQ(not_a_map.map_find("a"), nullptr);
  EXPECT_FALSE(not_a_map.map_key_at(0, key));
  EXPECT_EQ(not_a_map.type(), TYPECRATE_LIST) << "queries never convert";
}

TEST(TypecrateNode, MapInsertAtAndEraseKeepBothKeySets) {
  typecrate node = from_ben("d1:ai1e1:bi2ee");
  typed_map& map = node.as_map();
  ASSERT_NE(map.insert_at(0, "c"), nullptr);
  map.insert_at(3, "d")->set_int(4, TYPECRATE_SI8);
  EXPECT_EQ(map.insert_at(1, "a"), nullptr) << "an existing key";
  EXPECT_EQ(map.insert_at(9, "e"), nullptr) << "past the end";
  EXPECT_EQ(ben_text(node), "") << "c holds NONE, so the map cannot be written";
  map.find("c")->set_int(0, TYPECRATE_SI8);
  EXPECT_EQ(ben_text(node), "d1:ci0e1:ai1e1:bi2e1:di4ee");
  EXPECT_TRUE(map.erase("a"));
  EXPECT_FALSE(map.erase("a"));
  EXPECT_EQ(ben_text(node), "d1:ci0e1:bi2e1:di4ee");
  EXPECT_TRUE(map.consistent());
}

// Random edits against a plain model of the key order: lookups, positions and
// the index agree while maps grow past the size searched without an index,
// shrink below it again, take keys in the middle and are copied.
TEST(TypecrateNode, MapEditsAgreeWithAModel) {
  std::mt19937 rng(57);
  typecrate node;
  typed_map& map = node.as_map();
  std::vector<std::string> keys;          // the model: keys in key order
  std::vector<const typecrate*> children;  // and the child under each
  for (int step = 0; step < 4000; ++step) {
    const uint32_t key_space = step < 2000 ? 12 : 300;  // around the scan limit, then well past it
    const std::string key = "k" + std::to_string(rng() % key_space);
    const auto at = std::find(keys.begin(), keys.end(), key);
    const auto position = static_cast<size_t>(at - keys.begin());
    switch (rng() % 4) {
      case 0:
        ASSERT_EQ(map.erase(key), at != keys.end());
        if (at != keys.end()) {
          keys.erase(at);
          children.erase(children.begin() + static_cast<std::ptrdiff_t>(position));
        }
        break;
      case 1: {
        const auto index = static_cast<uint32_t>(rng() % (keys.size() + 2));  // now and then past the end
        typecrate* made = map.insert_at(index, key);
        ASSERT_EQ(made != nullptr, at == keys.end() && index <= keys.size()) << key << " at " << index;
        if (made != nullptr) {
          made->set_int(step, TYPECRATE_SI32);
          keys.insert(keys.begin() + index, key);
          children.insert(children.begin() + index, made);
        }
        break;
      }
      default: {
        typecrate& child = map.item(key);
        if (at == keys.end()) {
          child.set_int(step, TYPECRATE_SI32);
          keys.push_back(key);
          children.push_back(&child);
        } else {
          ASSERT_EQ(&child, children[position]) << key;
        }
      }
    }
    ASSERT_EQ(map.size(), keys.size());
    ASSERT_TRUE(map.consistent()) << "step " << step;
    for (size_t i = 0; i < keys.size(); ++i) {
      ASSERT_EQ(*map.key_at(static_cast<uint32_t>(i)), keys[i]);
      ASSERT_EQ(map.find(keys[i]), children[i]);
    }
    ASSERT_EQ(map.find("absent"), nullptr);
    if (step % 250 == 0) {
      typecrate copy(node);
      EXPECT_TRUE(copy.as_map().consistent());
      EXPECT_TRUE(copy.is_equal(node));
      if (!keys.empty()) {
        copy.map_find(keys.back())->set_int(-1, TYPECRATE_SI32);
        EXPECT_FALSE(copy.is_equal(node));
      }
    }
  }
}

// Maps with the same keys and values are equal in any key order, with or
// without an index.
TEST(TypecrateNode, MapEqualityIgnoresKeyOrder) {
  for (const int count : {3, 8, 9, 40}) {
    typecrate forward;
    typecrate backward;
    for (int i = 0; i < count; ++i) forward.map_item("k" + std::to_string(i)).set_int(i, TYPECRATE_SI32);
    for (int i = count - 1; i >= 0; --i) backward.map_item("k" + std::to_string(i)).set_int(i, TYPECRATE_SI32);
    EXPECT_TRUE(forward.is_equal(backward)) << count;
    backward.as_map().erase("k0");
    backward.map_item("other").set_int(0, TYPECRATE_SI32);
    EXPECT_FALSE(forward.is_equal(backward)) << count;
  }
}

// Random edits of a list against a model of its items: every item stays the
// same node through inserts, erases, growth and truncation.
TEST(TypecrateNode, ListEditsAgreeWithAModel) {
  std::mt19937 rng(57);
  typecrate node;
  typed_vector& items = node.as_list();
  std::vector<const typecrate*> model;
  for (int step = 0; step < 3000; ++step) {
    const auto index = static_cast<uint32_t>(rng() % (model.size() + 2));
    switch (rng() % 6) {
      case 0: model.push_back(&items.emplace_back()); break;
      case 1: {
        typecrate* made = items.insert(index);
        ASSERT_EQ(made != nullptr, index <= model.size());
        if (made != nullptr) model.insert(model.begin() + index, made);
        break;
      }
      case 2:
        ASSERT_EQ(items.erase(index), index < model.size());
        if (index < model.size()) model.erase(model.begin() + index);
        break;
      case 3:
        items.truncate(index);
        if (index < model.size()) model.resize(index);
        break;
      case 4: {
        const uint32_t count = index + static_cast<uint32_t>(rng() % 3);
        items.resize(count);
        for (uint32_t i = static_cast<uint32_t>(model.size()); i < count; ++i) model.push_back(&items[i]);
        model.resize(count);
        break;
      }
      default: model.push_back(&items.push_back_copy(make_node(TYPECRATE_MAP))); break;
    }
    ASSERT_EQ(items.size(), model.size());
    for (uint32_t i = 0; i < model.size(); ++i) ASSERT_EQ(&items[i], model[i]) << "step " << step << " item " << i;
  }
}

TEST(TypecrateNode, ListItemGrowsWithNoneItems) {
  typecrate node;
  node.list_item(3)->set_int(9, TYPECRATE_SI8);
  ASSERT_EQ(node.type(), TYPECRATE_LIST);
  ASSERT_EQ(node.size(), 4u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(node.as_list()[i].type(), TYPECRATE_NONE);
  EXPECT_EQ(node.as_list()[3].get_int64(), 9);

  // New items are NONE, never copies of the template.
  node.as_list().item_template().set_int(1, TYPECRATE_UI8);
  EXPECT_EQ(node.list_item(5)->type(), TYPECRATE_NONE);
  EXPECT_EQ(node.size(), 6u);

  // The holder shares the item with the list.
  heap_obj item = node.list_item(0);
  EXPECT_EQ(item.use_count(), 2);
  item->set_text("shared");
  EXPECT_TRUE(node.as_list()[0].equals_text("shared"));
}

// An index from 0x1FFFFFFF on reaches a detached node owned by the caller: what
// is put there is never seen again, through the same list or another.
TEST(TypecrateNode, HugeListIndexGivesADetachedNode) {
  typecrate first;
  heap_obj spare = first.list_item(TYPECRATE_LIST_INDEX_LIMIT);
  EXPECT_EQ(first.type(), TYPECRATE_LIST);
  EXPECT_EQ(first.size(), 0u) << "the list never grows for such an index";
  ASSERT_TRUE(spare);
  EXPECT_EQ(spare.use_count(), 1);
  EXPECT_EQ(spare->type(), TYPECRATE_NONE);
  spare->set_int(9, TYPECRATE_SI32);

  typecrate second = make_node(TYPECRATE_LIST);
  for (uint32_t index : {TYPECRATE_LIST_INDEX_LIMIT, 0x20000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(first.list_item(index)->type(), TYPECRATE_NONE) << index;
    EXPECT_EQ(second.list_item(index)->type(), TYPECRATE_NONE) << index;
  }
  EXPECT_EQ(second.size(), 2u);
  EXPECT_EQ(spare->get_int64(), 9) << "the caller's node keeps its own value";
}

TEST(TypecrateNode, CopyTakesFlagsAndFormatOnlyFromANonNoneSource) {
  typecrate target = make_node(TYPECRATE_INT);
  target.set_flag(TYPECRATE_BIN_HEX_STRING, true);
  target.set_format(TYPECRATE_FORMAT_BEN);

  typecrate none;
  none.set_flag(TYPECRATE_XML_TRIM, true);
  none.set_format(TYPECRATE_FORMAT_JSON);
  target = none;
  EXPECT_EQ(target.type(), TYPECRATE_NONE);
  EXPECT_EQ(target.flags(), TYPECRATE_BIN_HEX_STRING);
  EXPECT_EQ(target.format(), TYPECRATE_FORMAT_BEN);

  typecrate source = from_ben("d1:ali1ei2ee1:b3:xyze");
  source.set_flag(TYPECRATE_XML_TRIM, true);
  source.set_format(TYPECRATE_FORMAT_BIN);
  source.map_item("b").set_flag(TYPECRATE_BIN_HEX_STRING, true);
  target = source;
  EXPECT_EQ(target.flags(), TYPECRATE_XML_TRIM);
  EXPECT_EQ(target.format(), TYPECRATE_FORMAT_BIN);
  EXPECT_TRUE(target.is_equal(source));
  EXPECT_TRUE(target.map_find("b")->has_flag(TYPECRATE_BIN_HEX_STRING)) << "children keep their flags";
  EXPECT_EQ(target.map_find("b")->sub_type(), TYPECRATE_DATA);

  // A deep copy: changing the copy leaves the source alone.
  target.map_item("a").list_item(0)->set_int(100, TYPECRATE_SI8);
  EXPECT_EQ(ben_text(source), "d1:ali1ei2ee1:b3:xyze");

  // A copy constructed from NONE is a plain new node.
  typecrate fresh(none);
  EXPECT_EQ(fresh.flags(), 0u);
  EXPECT_EQ(fresh.format(), TYPECRATE_FORMAT_XML);
}

TEST(TypecrateNode, CopiedListTemplateComesFromTheFirstItem) {
  typecrate source;
  typed_vector& items = source.as_list();
  items.item_template().set_int(1, TYPECRATE_UI8);
  typecrate empty_copy(source);
  EXPECT_EQ(empty_copy.as_list().item_template().get_int64(), 1);
  EXPECT_EQ(empty_copy.as_list().item_template().sub_type(), TYPECRATE_UI8);

  items.emplace_back().set_int(2, TYPECRATE_SI16);
  typecrate copy(source);
  EXPECT_EQ(copy.as_list().item_template().get_int64(), 2);
  EXPECT_EQ(copy.as_list().item_template().sub_type(), TYPECRATE_SI16);
}

size_t count_with_templates(const typecrate& node) {
  size_t count = 1;
  if (const typed_vector* list = node.list()) {
    if (list->has_own_template()) count += count_with_templates(list->item_template());
    for (uint32_t i = 0; i < list->size(); ++i) count += count_with_templates((*list)[i]);
  } else if (const typed_map* map = node.map()) {
    for (const auto& entry : map->table()) count += count_with_templates(*entry.second);
  }
  return count;
}

// Each list's template is a copy of its first item, and that first item holds
// lists of its own: the copies must not double at every level.
TEST(TypecrateNode, CopiesOfNestedListsStaySmall) {
  constexpr uint32_t kLevels = 200;
  typecrate source;
  typecrate* level = &source;
  for (uint32_t i = 1; i < kLevels; ++i) level = &level->as_list().emplace_back().map_item("k");
  level->set_int(1, TYPECRATE_SI8);

  typecrate copy(source);
  typecrate copy_of_copy(copy);
  for (const typecrate* node : {&copy, &copy_of_copy}) {
    EXPECT_TRUE(node->is_equal(source));
    EXPECT_LT(count_with_templates(*node), 2 * size_t{kLevels} * kLevels);  // not 2^kLevels
    // The template still has the first item's shape, lists and all.
    EXPECT_TRUE(node->list()->item_template().is_equal((*node->list())[0]));
  }
  // A template used for a new item gives that item templates of its own again.
  typecrate item(copy.list()->item_template());
  EXPECT_TRUE(item.map_find("k")->list()->item_template().is_equal((*item.map_find("k")->list())[0]));
}

// Assignment from a descendant or an ancestor builds the copy before anything
// is destroyed (ASan reports any use of a freed node here).
TEST(TypecrateNode, CopyFromOwnDescendantOrAncestor) {
  typecrate root = from_ben("d1:ad1:bli1ei2eee1:c1:xe");
  typecrate& a = root.map_item("a");
  root = a;
  EXPECT_EQ(ben_text(root), "d1:bli1ei2eee");

  root = from_ben("d1:ad1:bli1ei2eee1:c1:xe");
  typecrate& b = root.map_item("a").map_item("b");
  b = root;
  EXPECT_EQ(ben_text(root), "d1:ad1:bd1:ad1:bli1ei2eee1:c1:xee1:c1:xe");
  EXPECT_TRUE(root.as_map().consistent());

  const typecrate& alias = root;
  root = alias;  // self-assignment does nothing
  EXPECT_EQ(ben_text(root), "d1:ad1:bd1:ad1:bli1ei2eee1:c1:xee1:c1:xe");

  typecrate list = from_ben("lli7eee");
  heap_obj inner = list.list_item(0);
  *inner = list;
  EXPECT_EQ(ben_text(list), "llli7eeee");
}

TEST(TypecrateNode, DeepEquality) {
  typecrate same = from_ben("li1ee");
  typecrate none_a, none_b;
  typecrate si8, ui64;
  si8.set_int(5, TYPECRATE_SI8);
  ui64.set_int(5, TYPECRATE_UI64);
  typecrate flagged = from_ben("d1:ai1ee");
  flagged.set_flag(TYPECRATE_FLAG_ALL, true);
  flagged.set_format(TYPECRATE_FORMAT_BIN);
  typecrate text;
  text.set_text("abc");
  typecrate data;
  data.set_buffer("abc", 3);

  const struct {
    const typecrate* a;
    const typecrate* b;
    bool equal;
    const char* what;
  } cases[] = {
      {&same, &same, true, "a node equals itself"},
      {&none_a, &none_a, true, "even a NONE node"},
      {&none_a, &none_b, false, "two NONE nodes differ"},
      {&si8, &ui64, true, "sub-types are not compared"},
      {&text, &data, true, "STR sub-types are not compared"},
      {&flagged, &same, false, "different types"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.a->is_equal(*c.b), c.equal) << c.what;

  using namespace std::string_view_literals;
  const struct {
    std::string_view a, b;
    bool equal;
  } trees[] = {
      {"d1:ai1e1:bi2ee", "d1:bi2e1:ai1ee", true},  // insertion order ignored
      {"d1:ai1ee", "d1:ai1e1:bi2ee", false},
      {"d1:ai1ee", "d1:bi1ee", false},
      {"li1ei2ee", "li2ei1ee", false},
      {"li1ee", "li1ei1ee", false},
      {"3:a\0c"sv, "3:a\0d"sv, false},
      {"3:a\0c"sv, "3:a\0c"sv, true},
  };
  for (const auto& t : trees) {
    EXPECT_EQ(from_ben(t.a).is_equal(from_ben(t.b)), t.equal) << t.a << " vs " << t.b;
  }
  EXPECT_TRUE(flagged.is_equal(from_ben("d1:ai1ee"))) << "flags and formats are not compared";

  // A NONE child makes its container unequal to any other.
  typecrate with_none;
  with_none.as_list().emplace_back();
  typecrate copy(with_none);
  EXPECT_FALSE(with_none.is_equal(copy));
}

TEST(TypecrateNode, GetInt64ReadsIntegersAndDecimalText) {
  const struct {
    const char* text;
    int64_t value;
  } cases[] = {
      {"  -12abc", -12},
      {"+7", 7},
      {"\t\n 42", 42},
      {"abc", 0},
      {"-", 0},
      {"", 0},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"9223372036854775808", std::numeric_limits<int64_t>::max()},
      {"99999999999999999999999", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"-9223372036854775809", std::numeric_limits<int64_t>::min()},
  };
  for (const auto& c : cases) {
    typecrate node;
    node.set_text(c.text);
    EXPECT_EQ(node.get_int64(), c.value) << '"' << c.text << '"';
  }
  typecrate number;
  number.set_int(std::numeric_limits<int64_t>::min(), TYPECRATE_SI64);
  EXPECT_EQ(number.get_int64(), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(make_node(TYPECRATE_LIST).get_int64(), 0);
  EXPECT_EQ(make_node(TYPECRATE_MAP).get_int64(), 0);
  EXPECT_EQ(make_node(TYPECRATE_NONE).get_int64(), 0);
}

TEST(TypecrateNode, EncodeToBufferReportsTheNeededSizeThenSucceeds) {
  typecrate node = from_ben("d4:name5:hello5:itemsli1ei2eee");
  node.set_format(TYPECRATE_FORMAT_BEN);
  const std::string expected = "d4:name5:hello5:itemsli1ei2eee";

  char small[8];
  uint32_t size = sizeof(small);
  EXPECT_EQ(node.encode_to_buffer(small, size), TYPECRATE_ERR_BUFFER_SMALL);
  EXPECT_EQ(size, expected.size());

  std::vector<char> buffer(size);
  EXPECT_EQ(node.encode_to_buffer(buffer.data(), size), TYPECRATE_OK);
  EXPECT_EQ(std::string(buffer.data(), size), expected);

  uint32_t none_size = 0;
  EXPECT_EQ(node.encode_to_buffer(nullptr, none_size), TYPECRATE_ERR_BUFFER_SMALL);
  EXPECT_EQ(none_size, expected.size());

  // A failing codec leaves the size alone.
  typecrate none;
  none.set_format(TYPECRATE_FORMAT_BEN);
  size = 99;
  EXPECT_EQ(none.encode_to_buffer(buffer.data(), size), TYPECRATE_ERR_TYPE);
  EXPECT_EQ(size, 99u);
}

TEST(TypecrateNode, DecodeFromBufferReportsBytesUsed) {
  // BIN map without struct size whose second field is missing: the reader
  // meets the end of the data and succeeds.
  typecrate short_record;
  short_record.set_format(TYPECRATE_FORMAT_BIN);
  short_record.set_flag(TYPECRATE_BIN_NO_STRUCT_SIZE, true);
  short_record.map_item("a").set_int(0, TYPECRATE_UI8);
  short_record.map_item("b").set_int(0, TYPECRATE_UI8);

  typecrate ben;
  ben.set_format(TYPECRATE_FORMAT_BEN);

  const struct {
    typecrate* node;
    std::string data;
    uint32_t code;
    uint32_t used;
  } cases[] = {
      {&ben, "i42etrailing", TYPECRATE_OK, 4},
      {&ben, "li1ei2ee", TYPECRATE_OK, 8},
      {&ben, "i42", TYPECRATE_ERR_STREAM, 0},
      {&ben, "", TYPECRATE_ERR_STREAM, 0},
      {&short_record, "\x05", TYPECRATE_OK, TYPECRATE_USED_UNKNOWN},
      {&short_record, "\x05\x06\x07", TYPECRATE_OK, 2},
  };
  for (const auto& c : cases) {
    uint32_t used = 12345;
    EXPECT_EQ(decode_bytes(*c.node, c.data, &used), c.code) << c.data;
    EXPECT_EQ(used, c.used) << c.data;
  }

  uint32_t size = 4;
  EXPECT_EQ(ben.decode_from_buffer(nullptr, size), TYPECRATE_ERR_INVALID);
  EXPECT_EQ(size, 0u);
}

TEST(TypecrateNode, HoldersShareAChildBeyondItsParent) {
  heap_obj root;
  root->map_item("child").set_text("kept");
  heap_obj child = heap_obj::share(root->map_item("child"));
  ASSERT_TRUE(child);
  EXPECT_EQ(child.use_count(), 2);
  root->clear();
  EXPECT_EQ(child.use_count(), 1);
  EXPECT_TRUE(child->equals_text("kept"));

  typecrate on_its_own;
  EXPECT_FALSE(heap_obj::share(on_its_own)) << "a node that no holder made cannot be shared";

  heap_obj copy(child);  // copying a holder copies the node
  copy->set_text("changed");
  EXPECT_TRUE(child->equals_text("kept"));
  EXPECT_EQ(copy.use_count(), 1);
}

// A decoded document's nodes come from a pool of its own; every node keeps it
// alive, so children taken out of a document stay valid after the document,
// wherever they went and whichever thread lets them go last.
class DecodedTree : public ::testing::Test {
 protected:
  static constexpr const char* kDocument = R"({"a":{"b":[1,"two",{"c":3}]},"d":"x"})";

  static heap_obj decoded(const char* json = kDocument) {
    heap_obj root;
    testing::use_codec(*root, TYPECRATE_FORMAT_JSON);
    EXPECT_EQ(decode_bytes(*root, json), TYPECRATE_OK) << json;
    return root;
  }
  static heap_obj b_of(typecrate& root) { return heap_obj::share(root.map_find("a")->map_item("b")); }
};

TEST_F(DecodedTree, ChildrenOutliveTheirDocumentAndGrowOn) {
  heap_obj b = b_of(*decoded());
  ASSERT_TRUE(b);
  EXPECT_EQ(b.use_count(), 1) << "the document is gone";
  EXPECT_EQ(ben_text(*b), "li1e3:twod1:ci3eee");

  // Edits mix nodes of the dead document's pool with nodes made on their own.
  heap_obj c = heap_obj::share(b->as_list()[2].map_item("c"));
  b->as_list().emplace_back().set_text("new");
  EXPECT_TRUE(b->as_list().erase(0));
  EXPECT_TRUE(b->as_list().erase(1));  // the map holding c
  typecrate copy(*b);
  b = heap_obj(nullptr);
  EXPECT_EQ(ben_text(copy), "l3:two3:newe");
  EXPECT_EQ(c->get_int64(), 3);
  c->map_item("deeper").set_int(4, TYPECRATE_SI32);
  EXPECT_EQ(ben_text(*c), "d6:deeperi4ee");
}

TEST_F(DecodedTree, ChildSharedIntoAnotherTreeOutlivesItsOwn) {
  heap_obj first = decoded();
  heap_obj second = decoded(R"([10,20])");
  second->as_list().holder(1) = b_of(*first);  // the second tree now holds the first's child
  first = heap_obj(nullptr);
  EXPECT_EQ(testing::encode_bytes(*second), R"([10,[1,"two",{"c":3}]])");
  // Decoding again replaces the second tree's nodes while the old ones are still held.
  heap_obj old_item = heap_obj::share(second->as_list()[0]);
  ASSERT_EQ(decode_bytes(*second, R"({"z":[]})"), TYPECRATE_OK);
  second = heap_obj(nullptr);
  EXPECT_EQ(old_item->get_int64(), 10);
}

TEST_F(DecodedTree, ContentsSwappedBetweenDocumentsFollowTheirNodes) {
  for (const bool first_goes_first : {true, false}) {
    heap_obj first = decoded();
    heap_obj second = decoded(R"({"k":["v"]})");
    first->swap_contents(*second);
    heap_obj held = heap_obj::share(second->map_item("d"));
    // Nodes swapped between the trees, too.
    second->map_find("a")->as_map().find_holder("b")->swap(first->map_find("k")->as_list().holder(0));
    EXPECT_EQ(testing::encode_bytes(*first), R"({"k":[[1,"two",{"c":3}]]})");
    (first_goes_first ? first : second) = heap_obj(nullptr);
    (first_goes_first ? second : first) = heap_obj(nullptr);
    EXPECT_TRUE(held->equals_text("x"));
  }
  typecrate on_stack;
  testing::use_codec(on_stack, TYPECRATE_FORMAT_JSON);
  ASSERT_EQ(decode_bytes(on_stack, kDocument), TYPECRATE_OK);
  typecrate other;
  other.swap_contents(on_stack);
  EXPECT_EQ(ben_text(other), "d1:ad1:bli1e3:twod1:ci3eeee1:d1:xe");
  EXPECT_EQ(ben_text(on_stack), "");
}

TEST_F(DecodedTree, NodesReplacedWhileDecodingAndFailedDecodesLeaveNothingBehind) {
  // A repeated key replaces the value read before it within the same decode.
  heap_obj root = decoded(R"({"a":[1,[2,[3]]],"a":{"x":[4,5]},"a":"last"})");
  EXPECT_EQ(testing::encode_bytes(*root), R"({"a":"last"})");
  // Decodes that fail part-way free what they made (the leak checker watches).
  for (const char* bad : {R"({"a":[1,2,{"b":)", R"([[[[1,2,3]]],"x")", R"({"k":[1,2]}})"}) {
    typecrate node;
    testing::use_codec(node, TYPECRATE_FORMAT_JSON);
    decode_bytes(node, bad);
  }
}

// Copies of trees of a few nodes or more take their nodes from a pool too,
// sized from the source; a deep source counts short and the pool grows.
TEST_F(DecodedTree, CopiedTreesKeepTheirNodesAsDecodedOnesDo) {
  heap_obj copy(*decoded());
  heap_obj b = b_of(*copy);
  copy = heap_obj(nullptr);
  EXPECT_EQ(ben_text(*b), "li1e3:twod1:ci3eee");

  typecrate deep;
  typecrate* level = &deep;
  for (int i = 0; i < 200; ++i) level = &level->as_list().emplace_back();
  level->set_text("bottom");
  heap_obj bottom;
  {
    const typecrate deep_copy(deep);
    const typecrate* at = &deep_copy;
    while (at->type() == TYPECRATE_LIST) at = &(*at->list())[0];
    bottom = heap_obj::share(const_cast<typecrate&>(*at));
    EXPECT_TRUE(deep_copy.is_equal(deep));
  }
  EXPECT_TRUE(bottom->equals_text("bottom"));
}

TEST_F(DecodedTree, LastHolderMayLetGoOnAnotherThread) {
  std::vector<heap_obj> children;
  for (int i = 0; i < 8; ++i) children.push_back(b_of(*decoded()));
  std::vector<std::thread> threads;
  for (heap_obj& child : children) {
    threads.emplace_back([held = std::move(child)]() mutable {
      heap_obj keep = held.share();
      held = heap_obj(nullptr);
      EXPECT_EQ(keep->as_list()[0].get_int64(), 1);
      // A decode on this thread, with a pool of its own, while the other pool dies here.
      heap_obj mine = decoded();
      keep = heap_obj(nullptr);
      EXPECT_EQ(mine->size(), 2u);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// A document large enough that its maps take their entries from its pool too:
// maps taken out of it keep their entries after it, and grow, shrink and go
// on other threads. Its repeated keys free maps while the decode runs.
TEST_F(DecodedTree, MapsOfALargeDocumentKeepTheirEntries) {
  std::string json = "[";
  for (int i = 0; i < 40; ++i) {
    json += (i == 0 ? "{\"n\":" : ",{\"n\":") + std::to_string(i) + R"(,"m":{"x":"a","y":"b"},"m":{"z":1}})";
  }
  json += "]";
  heap_obj root = decoded(json.c_str());
  std::vector<heap_obj> maps;
  for (uint32_t i = 0; i < 40; i += 3) maps.push_back(heap_obj::share(root->as_list()[i]));
  root = heap_obj(nullptr);

  std::string grown_tail;
  for (int k = 0; k < 12; ++k) grown_tail += ",\"k" + std::to_string(k) + "\":" + std::to_string(k);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < maps.size(); ++i) {
    threads.emplace_back([held = std::move(maps[i]), i, &grown_tail]() mutable {
      testing::use_codec(*held, TYPECRATE_FORMAT_JSON);
      EXPECT_EQ(testing::encode_bytes(*held), "{\"n\":" + std::to_string(i * 3) + R"(,"m":{"z":1}})");
      typed_map& entries = held->as_map();
      for (int k = 0; k < 12; ++k) entries.item("k" + std::to_string(k)).set_int(k, TYPECRATE_SI32);
      EXPECT_TRUE(entries.erase("n"));
      ASSERT_NE(entries.insert_at(0, "first"), nullptr);
      entries.value_at(0).set_text("f");
      EXPECT_TRUE(entries.consistent());
      EXPECT_EQ(testing::encode_bytes(*held), R"({"first":"f","m":{"z":1})" + grown_tail + "}");
    });
  }
  for (std::thread& thread : threads) thread.join();
}

TEST(TypecrateNode, ListEditing) {
  typecrate node = from_ben("li1ei2ee");
  typed_vector& items = node.as_list();
  items.insert(0)->set_int(0, TYPECRATE_SI8);
  items.insert(3)->set_int(3, TYPECRATE_SI8);
  EXPECT_EQ(items.insert(5), nullptr);
  EXPECT_TRUE(items.erase(1));
  EXPECT_FALSE(items.erase(3));
  EXPECT_EQ(ben_text(node), "li0ei2ei3ee");
}

}  // namespace
}  // namespace tesk::encoding
