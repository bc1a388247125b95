// The typed value node: a string, a 64-bit integer, a list or an ordered map of
// nodes, with a format number and flag bits that choose and tune its codec.
// Portable: no Windows header, UTF-16 text as char16_t.
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "typecrate/core/typecrate_constants.h"

namespace tesk::encoding {

class typecrate;
struct heap_block;

// The shared use count of a heap-held node; the node's use-count link points here.
struct heap_count {
  std::atomic<int32_t> uses{1};
};

// Counted holder of a heap node. Creating one makes a fresh NONE node; copying
// one makes a deep copy with a count of its own; share() joins the count of an
// existing node, so another owner (a COM wrapper of a child) keeps it alive.
// Dropping the last holder of a tree frees it level by level from a work list,
// so a tree of any depth is freed in bounded stack.
class heap_obj {
 public:
  heap_obj();
  explicit heap_obj(std::nullptr_t) noexcept : block_(nullptr) {}  // holds nothing
  explicit heap_obj(const typecrate& model);  // a deep copy of model
  heap_obj(const heap_obj& other);            // a deep copy of other's node
  heap_obj(heap_obj&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  heap_obj& operator=(const heap_obj& other);
  heap_obj& operator=(heap_obj&& other) noexcept;
  ~heap_obj();

  // Another holder of the node; empty when the node is not heap-held.
  static heap_obj share(typecrate& node) noexcept;
  heap_obj share() const noexcept;

  typecrate* get() const noexcept;
  typecrate& operator*() const noexcept { return *get(); }
  typecrate* operator->() const noexcept { return get(); }
  explicit operator bool() const noexcept { return block_ != nullptr; }
  int32_t use_count() const noexcept;
  void swap(heap_obj& other) noexcept { std::swap(block_, other.block_); }

 private:
  explicit heap_obj(heap_block* block) noexcept : block_(block) {}
  void release() noexcept;

  heap_block* block_;
};

// The holders of a list's items: one pointer and two 32-bit counts, half the
// size of a std::vector, which keeps every node small. Growing moves the
// holders (a pointer each); a failed allocation changes nothing.
class holder_array {
 public:
  holder_array() noexcept = default;
  holder_array(const holder_array&) = delete;
  holder_array& operator=(const holder_array&) = delete;
  holder_array(holder_array&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  holder_array& operator=(holder_array&& other) noexcept {
    holder_array moved(std::move(other));
    std::swap(data_, moved.data_);
    std::swap(size_, moved.size_);
    std::swap(capacity_, moved.capacity_);
    return *this;
  }
  ~holder_array();

  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  heap_obj& operator[](size_t index) noexcept { return data_[index]; }
  const heap_obj& operator[](size_t index) const noexcept { return data_[index]; }
  heap_obj& front() noexcept { return data_[0]; }
  const heap_obj& front() const noexcept { return data_[0]; }
  const heap_obj* begin() const noexcept { return data_; }
  const heap_obj* end() const noexcept { return data_ + size_; }

  void reserve(size_t count);
  heap_obj& push_back(heap_obj&& item);
  heap_obj& insert(size_t index, heap_obj&& item);
  void erase(size_t first, size_t last) noexcept;  // the holders in [first, last)
  void resize(size_t count);                       // grows with NONE items
  void clear() noexcept { erase(0, size_); }

 private:
  heap_obj* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
};

// The items of a list, in order, plus the item template that the BIN reader
// copies when it must create items. The template is made only when something
// asks for it (the BIN reader, ListItemType), so a list costs nothing extra
// until then. A copy of a list with items takes its template from its first
// item, likewise when first asked: copying nested lists stays linear.
class typed_vector {
 public:
  typed_vector() noexcept = default;
  typed_vector(const typed_vector& other);
  typed_vector(typed_vector&&) noexcept = default;
  typed_vector& operator=(const typed_vector& other);
  typed_vector& operator=(typed_vector&&) noexcept = default;

  uint32_t size() const noexcept { return static_cast<uint32_t>(items_.size()); }
  bool empty() const noexcept { return items_.empty(); }
  typecrate& operator[](uint32_t index) { return *items_[index]; }
  const typecrate& operator[](uint32_t index) const { return *items_[index]; }
  heap_obj& holder(uint32_t index) { return items_[index]; }

  typecrate& emplace_back();                           // a new NONE item
  typecrate& push_back_copy(const typecrate& model);   // a deep copy of model
  typecrate* insert(uint32_t index);  // a NONE item before index; null past the end
  bool erase(uint32_t index);         // false past the end
  void resize(uint32_t count);        // grows with NONE items
  void truncate(uint32_t count) noexcept;
  void clear() noexcept;
  // Room for count items, so a reader that knows the count grows once.
  void reserve(uint32_t count) { items_.reserve(count); }

  // The template, made now if it does not exist yet.
  typecrate& item_template() { return *template_holder(); }
  heap_obj& template_holder();
  // The template as it stands, made of nothing: a list that takes its
  // template from its first item answers that item, one without any a NONE node.
  const typecrate& item_template() const noexcept;
  // Whether the template exists as a node of its own (made or set).
  bool has_own_template() const noexcept { return static_cast<bool>(template_); }

 private:
  friend class typecrate;
  void keep_first_as_template() noexcept;

  holder_array items_;
  heap_obj template_{nullptr};       // empty until made
  bool template_from_first_ = false;  // a copy: the template is a copy of the first item
};

// One key of a map and its child.
struct map_entry {
  map_entry(std::string_view entry_key, heap_obj&& entry_value) : key(entry_key), value(std::move(entry_value)) {}
  std::string key;
  heap_obj value;
};

class node_pool;

// The entries of a map in one array: a pointer, two 32-bit counts and the
// pool the memory came from. While a decode runs on the thread the memory
// comes from the decode's node pool, with the nodes, instead of one heap
// allocation per map; otherwise from the heap. Growing moves the entries; a
// failed allocation changes nothing.
class entry_array {
 public:
  entry_array() noexcept = default;
  entry_array(const entry_array&) = delete;
  entry_array& operator=(const entry_array&) = delete;
  entry_array(entry_array&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)),
        pool_(std::exchange(other.pool_, nullptr)) {}
  entry_array& operator=(entry_array&& other) noexcept {
    entry_array moved(std::move(other));
    std::swap(data_, moved.data_);
    std::swap(size_, moved.size_);
    std::swap(capacity_, moved.capacity_);
    std::swap(pool_, moved.pool_);
    return *this;
  }
  ~entry_array();

  size_t size() const noexcept { return size_; }
  size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  map_entry* data() noexcept { return data_; }
  const map_entry* data() const noexcept { return data_; }
  map_entry* begin() noexcept { return data_; }
  map_entry* end() noexcept { return data_ + size_; }
  const map_entry* begin() const noexcept { return data_; }
  const map_entry* end() const noexcept { return data_ + size_; }
  map_entry& operator[](size_t index) noexcept { return data_[index]; }
  const map_entry& operator[](size_t index) const noexcept { return data_[index]; }

  void reserve(size_t count);
  // Room for one more entry: grows by half when full, so a map read without
  // a known count wastes less room.
  void make_room_for_one() {
    if (size_ == capacity_) grow();
  }
  // At the end; grows when full.
  map_entry& emplace_back(std::string_view key, heap_obj&& value);
  map_entry& push_back(const map_entry& model);  // a deep copy of model
  // Before index (at most size()); the room must be reserved.
  void insert(size_t index, map_entry&& item) noexcept;
  void erase(size_t index) noexcept;
  void clear() noexcept;

 private:
  void grow();
  // Room for count entries and where it came from (null: the heap).
  static map_entry* allocate(size_t count, node_pool*& pool);
  static void deallocate(map_entry* data, size_t count, node_pool* pool) noexcept;

  map_entry* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
  node_pool* pool_ = nullptr;
};

// A map: its entries (key and child) in one array in key order (the order the
// keys were first added), looked up by a linear scan while the map is small
// and through an open-addressed hash of entry positions once it grows. Every
// key is held once. Every edit leaves the entries and the index in agreement,
// also when an allocation throws.
class typed_map {
 public:
  using entry = map_entry;

  // The keys in key order, as const std::string&.
  class key_range {
   public:
    class iterator {
     public:
      explicit iterator(const entry* at) noexcept : at_(at) {}
      const std::string& operator*() const noexcept { return at_->key; }
      iterator& operator++() noexcept {
        ++at_;
        return *this;
      }
      bool operator==(const iterator& other) const noexcept { return at_ == other.at_; }
      bool operator!=(const iterator& other) const noexcept { return at_ != other.at_; }

     private:
      const entry* at_;
    };
    key_range(const entry* first, const entry* last) noexcept : first_(first), last_(last) {}
    iterator begin() const noexcept { return iterator(first_); }
    iterator end() const noexcept { return iterator(last_); }

   private:
    const entry* first_;
    const entry* last_;
  };

  // Every entry as a (key, child holder) pair, in key order.
  class entry_range {
   public:
    using value_type = std::pair<const std::string&, const heap_obj&>;
    class iterator {
     public:
      explicit iterator(const entry* at) noexcept : at_(at) {}
      value_type operator*() const noexcept { return {at_->key, at_->value}; }
      iterator& operator++() noexcept {
        ++at_;
        return *this;
      }
      bool operator==(const iterator& other) const noexcept { return at_ == other.at_; }
      bool operator!=(const iterator& other) const noexcept { return at_ != other.at_; }

     private:
      const entry* at_;
    };
    entry_range(const entry* first, const entry* last) noexcept : first_(first), last_(last) {}
    iterator begin() const noexcept { return iterator(first_); }
    iterator end() const noexcept { return iterator(last_); }

   private:
    const entry* first_;
    const entry* last_;
  };

  typed_map() noexcept = default;
  typed_map(const typed_map& other);  // a deep copy
  typed_map(typed_map&& other) noexcept : entries_(std::move(other.entries_)), index_(std::move(other.index_)) {}
  typed_map& operator=(const typed_map& other);
  typed_map& operator=(typed_map&& other) noexcept {
    entries_ = std::move(other.entries_);
    index_ = std::move(other.index_);
    return *this;
  }

  uint32_t size() const noexcept { return static_cast<uint32_t>(entries_.size()); }
  bool empty() const noexcept { return entries_.empty(); }
  bool contains(std::string_view key) const noexcept { return position(key) != kNotFound; }
  typecrate* find(std::string_view key) noexcept;
  const typecrate* find(std::string_view key) const noexcept;
  heap_obj* find_holder(std::string_view key) noexcept;

  // The child under key; an absent key is appended with a new NONE child.
  typecrate& item(std::string_view key);
  // A new NONE child under key at position index of the key order; null when
  // the key exists or index is past the end.
  typecrate* insert_at(uint32_t index, std::string_view key);
  bool erase(std::string_view key);
  const std::string* key_at(uint32_t index) const noexcept;
  // The child at position index of the key order (index below size()).
  typecrate& value_at(uint32_t index) noexcept { return *entries_[index].value; }
  const typecrate& value_at(uint32_t index) const noexcept { return *entries_[index].value; }
  void clear() noexcept;
  // Room for count entries, so a reader that knows the count grows once.
  void reserve(uint32_t count);

  key_range keys() const noexcept { return {entries_.data(), entries_.data() + entries_.size()}; }
  entry_range table() const noexcept { return {entries_.data(), entries_.data() + entries_.size()}; }
  // True when every key is held once and the index finds each at its own position.
  bool consistent() const;

 private:
  friend class typecrate;
  static constexpr uint32_t kNotFound = UINT32_MAX;
  // Maps up to this size are searched without an index.
  static constexpr uint32_t kScanLimit = 8;

  uint32_t position(std::string_view key) const noexcept;
  // insert_at for a key known to be absent, at a position known to be valid.
  typecrate* insert_new(uint32_t index, std::string_view key);
  // Index slots needed for count entries; 0 when a scan serves.
  static uint32_t slots_for(size_t count) noexcept;
  // A zero-filled index of slot_count slots.
  static std::unique_ptr<uint32_t[]> make_index(uint32_t slot_count);
  uint32_t index_slots() const noexcept { return index_ ? index_[0] : 0; }
  // Records every entry in the index, whose slots must be empty.
  void fill_index() noexcept;
  void rebuild_index() noexcept;  // same slot count, entries moved or removed

  entry_array entries_;
  // Element 0: the slot count (a power of two); then per slot the entry's
  // position + 1, or 0 when free. Null while a scan serves.
  std::unique_ptr<uint32_t[]> index_;
};

class typecrate {
 public:
  typecrate() noexcept = default;
  // Deep copy, level by level from a work list: any depth in bounded stack.
  typecrate(const typecrate& other);
  // Deep copy. A NONE source clears the value and keeps this node's flags and
  // format. The copy is complete before anything here changes, so the source
  // may lie inside this node or this node inside the source.
  typecrate& operator=(const typecrate& other);
  ~typecrate();

  uint32_t type() const noexcept { return static_cast<uint32_t>(value_.index()); }
  uint32_t sub_type() const noexcept { return sub_type_; }

  void clear() noexcept;        // type NONE, sub-type 0; flags and format stay
  void clear_value() noexcept;  // empty value of the same type
  bool set_type(uint32_t type);
  bool set_sub_type(uint32_t sub_type);
  void set_int(int64_t value, uint32_t sub_type);
  void set_text(const char* text);           // narrow, kept as it is
  void set_text(const char16_t* text);       // UTF-16, stored as UTF-8
  void set_text(std::u16string_view text);
  void set_buffer(const void* data, size_t size);
  void set_buffer(std::string_view bytes) { set_buffer(bytes.data(), bytes.size()); }

  // The value as that type; a node of another type first becomes an empty one.
  std::string& as_string();
  int64_t& as_int();
  typed_vector& as_list();
  typed_map& as_map();

  typecrate& map_item(std::string_view key);
  // The item at index, growing the list with NONE items as needed. From
  // TYPECRATE_LIST_INDEX_LIMIT on the list never grows: the caller gets a
  // fresh detached NONE node that lives as long as the returned holder.
  heap_obj list_item(uint32_t index);
  typecrate* map_find(std::string_view key) noexcept;
  const typecrate* map_find(std::string_view key) const noexcept;
  bool map_has_key(std::string_view key) const;
  bool map_key_at(uint32_t index, std::string& key) const;

  // Read-only views for codecs: null when the node has another type.
  const typed_vector* list() const noexcept { return std::get_if<typed_vector>(&value_); }
  const typed_map* map() const noexcept { return std::get_if<typed_map>(&value_); }
  std::string_view str() const noexcept;
  bool equals_text(const char* text) const noexcept;
  int64_t get_int64() const noexcept;
  uint32_t size() const noexcept;
  // Deep equality, compared from a work list: any depth in bounded stack.
  // Memory for the work list running out answers unequal.
  bool is_equal(const typecrate& other) const noexcept;

  void set_flag(uint32_t mask, bool on) noexcept { flags_ = on ? (flags_ | mask) : (flags_ & ~mask); }
  bool has_flag(uint32_t mask) const noexcept { return (flags_ & mask) != 0; }
  uint32_t flags() const noexcept { return flags_; }
  bool set_format(uint32_t format) noexcept;
  uint8_t format() const noexcept { return format_; }

  // Codec entry points: they return 0 or an error code and never throw.
  uint32_t encode(std::ostream& out) const noexcept;
  uint32_t decode(std::istream& in) noexcept;
  // The whole encoding in bytes (replaced; left as it was on failure).
  uint32_t encode_to_string(std::string& bytes) const noexcept;
  // size in: the buffer's size; out: the encoding's length (also when too small).
  uint32_t encode_to_buffer(void* buffer, uint32_t& size) const noexcept;
  // size in: the data's length; out: the bytes consumed, TYPECRATE_USED_UNKNOWN
  // when the reader met the end of the data, 0 on failure.
  uint32_t decode_from_buffer(const void* data, uint32_t& size) noexcept;

  // Exchanges type, sub-type, value, flags and format (never the use-count
  // link). Neither node may lie inside the other.
  void swap_contents(typecrate& other) noexcept;

  // The use count of the holder that created this node; null for a node made on its own.
  heap_count* use_count_link() const noexcept;

 private:
  friend struct heap_block;
  friend class heap_obj;  // copies into a fresh node without a temporary
  using value_type = std::variant<std::monostate, std::string, int64_t, typed_vector, typed_map>;

  template <typename T>
  T& become();
  // This new NONE node's own level of a copy of other (scalars, flags,
  // format, keys); each child becomes a new NONE node, paired with its source
  // in work. copy_tree copies the whole tree into a new NONE node.
  class copy_work;
  void copy_level(const typecrate& other, copy_work& work);
  void copy_tree(const typecrate& other);
  // The nodes a copy of root makes below it, up to limit; a deep tree may
  // count fewer.
  static uint32_t nodes_below(const typecrate& root, uint32_t limit) noexcept;
  // Frees the list or map of a node no block holds as one freeing run.
  void free_tree() noexcept;

  value_type value_;
  uint32_t sub_type_ = TYPECRATE_SUB_NONE;
  uint32_t flags_ = 0;
  uint8_t format_ = TYPECRATE_FORMAT_XML;
  // Where the node lives: heap_block::kOnItsOwn (0, no block holds it), or
  // which block holds it.
  uint32_t home_ = 0;
};

// A heap-held node and its use count. The node comes first, so a node's block
// lies at the node's own address. Blocks are allocated one by one, or, while
// a decode runs on the thread, from that decode's node pool; a pool lives until
// the last of its blocks is freed, so a shared child keeps its block valid
// however long it outlives the tree it was decoded into.
struct heap_block final {
  heap_block() noexcept : count() {}
  heap_block(const heap_block&) = delete;
  heap_block& operator=(const heap_block&) = delete;
  ~heap_block() {}

  // typecrate::home_: held by no block, a block of its own, or a block at
  // position (home_ - kInPool) of a chunk of a decode's node pool.
  static constexpr uint32_t kOnItsOwn = 0;
  static constexpr uint32_t kOwnBlock = 1;
  static constexpr uint32_t kInPool = 2;

  // A new block holding a NONE node with a count of 1.
  static heap_block* make();
  // The same in memory made for it; home says where that memory lies.
  static heap_block* place(void* memory, uint32_t home) noexcept {
    auto* block = new (memory) heap_block();
    block->node.home_ = home;
    return block;
  }
  // The block of a node that a block holds.
  static heap_block* of(const typecrate& node) noexcept {
    return reinterpret_cast<heap_block*>(const_cast<typecrate*>(&node));
  }
  // Frees a block whose count reached 0. Blocks whose count reaches 0 while
  // another is being freed on this thread wait in a queue instead of being
  // freed from inside it, so freeing never nests more than one level.
  static void destroy(heap_block* block) noexcept;
  // Where the block lies (typecrate::home_).
  uint32_t home() const noexcept { return node.home_; }

  typecrate node;
  union {
    heap_count count;       // while held
    heap_block* next_dead;  // queued for freeing
  };
};

inline typecrate* heap_obj::get() const noexcept { return block_ ? &block_->node : nullptr; }

// Inline: freeing a tree destroys every node of a block through it.
inline typecrate::~typecrate() {
  if (home_ == heap_block::kOnItsOwn && (type() == TYPECRATE_LIST || type() == TYPECRATE_MAP)) free_tree();
}

inline heap_count* typecrate::use_count_link() const noexcept {
  return home_ == heap_block::kOnItsOwn ? nullptr : &heap_block::of(*this)->count;
}

}  // namespace tesk::encoding
