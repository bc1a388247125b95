#include "typecrate/core/typecrate.h"

#include <cstring>
#include <istream>
#include <limits>
#include <new>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <tuple>
#include <type_traits>

#include "typecrate/core/codecs.h"
#include "typecrate/core/decimal.h"
#include "typecrate/core/memory_stream.h"
#include "typecrate/core/utf.h"

namespace tesk::encoding {
namespace {

// Strings cross the interface with 32-bit sizes.
void check_string_size(size_t size) {
  if (size > std::numeric_limits<uint32_t>::max()) throw std::length_error("string longer than 4 GiB");
}

// Codecs report in codes: no exception leaves an entry point. A decode that
// runs out of its node budget answers the format's code for bad data.
template <typename Codec>
uint32_t run_codec(Codec codec, uint32_t bad_data = TYPECRATE_ERR_STREAM) noexcept {
  try {
    return codec();
  } catch (const node_budget_exceeded&) {
    return bad_data;
  } catch (const std::bad_alloc&) {
    return TYPECRATE_ERR_NO_MEMORY;
  } catch (const std::length_error&) {
    return TYPECRATE_ERR_NO_MEMORY;
  } catch (...) {
    return TYPECRATE_ERR_STREAM;  // a stream set to throw on failure
  }
}

// Bytes from the read position to the end of the stream; -1 when the stream
// cannot tell. Measured on the buffer, so the stream's state is untouched.
long long input_length(std::istream& in) noexcept {
  const long long remaining = known_remaining(in);
  if (remaining >= 0) return remaining;
  try {
    std::streambuf* buffer = in.good() ? in.rdbuf() : nullptr;
    if (buffer == nullptr) return -1;
    const std::streampos here = buffer->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    if (here == std::streampos(-1)) return -1;
    const std::streampos end = buffer->pubseekoff(0, std::ios_base::end, std::ios_base::in);
    buffer->pubseekpos(here, std::ios_base::in);
    return end == std::streampos(-1) || end < here ? -1 : static_cast<long long>(end - here);
  } catch (...) {
    return -1;
  }
}

}  // namespace

// ---------------------------------------------------------------- heap_obj

namespace {

// Blocks waiting to be freed on this thread, chained through next_dead.
thread_local heap_block* t_dead_blocks = nullptr;
thread_local bool t_freeing = false;

// Nodes the decode running on this thread may still create; null outside a decode.
thread_local uint64_t* t_node_budget = nullptr;

// The node pool of the decode running on this thread: made when the decode
// creates its first node; null outside a decode.
struct pool_scope {
  node_pool* pool = nullptr;
  uint32_t first_chunk = 0;       // blocks in the pool's first chunk
  pool_scope* outer = nullptr;    // the scope this one interrupts on the thread
};
thread_local pool_scope* t_pool_scope = nullptr;

}  // namespace

// The blocks of one decoded document's nodes, taken from a few large chunks
// instead of one heap allocation per node, and the entry arrays of its maps,
// taken from chunks of bytes. The pool counts its blocks and arrays not yet
// freed, plus one while its decode runs, and gives its memory back when the
// count reaches 0. Blocks freed while the decode runs are reused by it; a
// block freed later only counts down, from whichever thread frees it.
class node_pool {
 public:
  node_pool(const node_pool&) = delete;
  node_pool& operator=(const node_pool&) = delete;

  // Blocks of one pool freed by one freeing run, counted down together.
  class release_batch {
   public:
    release_batch() noexcept = default;
    release_batch(const release_batch&) = delete;
    release_batch& operator=(const release_batch&) = delete;
    ~release_batch() { flush(); }
    void add(node_pool* pool) noexcept {
      if (pool != pool_) {
        flush();
        pool_ = pool;
      }
      ++count_;
    }
    void flush() noexcept {
      if (pool_ != nullptr) pool_->release(count_);
      pool_ = nullptr;
      count_ = 0;
    }

   private:
    node_pool* pool_ = nullptr;
    int32_t count_ = 0;
  };

  static node_pool* create(uint32_t first_chunk);
  heap_block* allocate();
  // Whether entry arrays come from the pool: once its document has outgrown
  // the first chunks. A small document's few maps take them from the heap,
  // which fits them more closely than chunks of bytes.
  bool takes_entries() const noexcept { return chunk_size_ >= kEntriesFromChunk; }
  // Room for count entries of a map (at most kLargestEntryArray).
  map_entry* allocate_entries(size_t count);
  // Grows the newest entry array of the pool in place, while its decode runs
  // on this thread and the chunk has room.
  bool extend_entries(const map_entry* data, size_t capacity, size_t count) noexcept;
  // Gives back an entry array; from inside a freeing run, through its batch.
  void free_entries(map_entry* data, size_t capacity) noexcept;
  // Entry arrays larger than this come from the heap: growing them in a pool
  // would leave too much behind.
  static constexpr size_t kLargestEntryArray = 64;
  // The end of the decode that fills the pool: its blocks become visible to
  // other threads, so from now on they are counted in live_. No other thread
  // has seen the count yet, so it changes without a locked instruction.
  void close() noexcept {
    const int32_t live = live_.load(std::memory_order_relaxed) - (1 + freed_while_open_ - made_while_open_);
    if (live == 0) {
      free_all();
    } else {
      live_.store(live, std::memory_order_relaxed);
    }
  }
  // Gives back the memory of a pool block whose node is already destroyed.
  static void free_block(heap_block* block, uint32_t position, release_batch& batch) noexcept;

 private:
  // In front of each chunk's blocks: a chunk's block at position i lies i
  // blocks after the end of its header.
  struct alignas(heap_block) chunk_header {
    node_pool* pool;
    void* next_chunk;  // the chunk allocated before this one (not the first)
  };
  // A freed block waiting for reuse, written over the block's memory.
  struct free_slot {
    free_slot* next;
    uint32_t position;
  };
  static constexpr uint32_t kLargestChunk = 256;  // blocks in a chunk after the first
  static constexpr uint32_t kEntriesFromChunk = 32;
  // Bytes of the first chunk of entry arrays and of the largest after it.
  static constexpr size_t kFirstEntryChunk = 512;
  static constexpr size_t kLargestEntryChunk = 16 * 1024;

  node_pool() noexcept = default;
  ~node_pool() = default;
  static size_t pool_room() noexcept;
  static heap_block* blocks_of(chunk_header* header) noexcept { return reinterpret_cast<heap_block*>(header + 1); }
  void grow();
  void grow_entry_chunk(size_t bytes);
  // Whether this pool's decode runs on this thread, here or in a decode this
  // one interrupts. Inline: freeing a decoded tree asks it for every node.
  bool open_on_this_thread() const noexcept {
    for (const pool_scope* scope = t_pool_scope; scope != nullptr; scope = scope->outer) {
      if (scope->pool == this) return true;
    }
    return false;
  }
  void release(int32_t blocks) noexcept;
  void free_all() noexcept;

  // Blocks made and not yet freed, plus one while the decode runs. While it
  // runs, no other thread can see its nodes, so blocks made and freed are
  // counted in plain counts instead, without a locked instruction per node.
  std::atomic<int32_t> live_{1};
  int32_t made_while_open_ = 0;
  int32_t freed_while_open_ = 0;
  uint32_t entry_chunk_size_ = 0;  // bytes in the newest chunk of entry arrays
  void* later_chunks_ = nullptr;  // the newest chunk after the first
  heap_block* next_ = nullptr;    // the next unused block of the newest chunk
  uint32_t next_position_ = 0;    // its position there
  uint32_t chunk_size_ = 0;       // blocks in the newest chunk
  free_slot* free_ = nullptr;     // freed while the decode runs
  void* entry_chunks_ = nullptr;  // the newest chunk of entry arrays; each begins with a link to the one before
  char* entry_next_ = nullptr;    // its unused bytes
  char* entry_end_ = nullptr;
};

static_assert(sizeof(heap_block) >= sizeof(void*) * 2, "a freed block holds its free-list link");

namespace {
// The batch of the freeing run on this thread; null outside one.
thread_local node_pool::release_batch* t_release_batch = nullptr;
}  // namespace

size_t node_pool::pool_room() noexcept {
  return (sizeof(node_pool) + alignof(chunk_header) - 1) / alignof(chunk_header) * alignof(chunk_header);
}

// The first chunk and the pool share one allocation: the pool, the header, the blocks.
node_pool* node_pool::create(uint32_t first_chunk) {
  const size_t bytes = pool_room() + sizeof(chunk_header) + sizeof(heap_block) * first_chunk;
  void* memory = ::operator new(bytes);
  auto* pool = new (memory) node_pool();
  auto* header = new (static_cast<char*>(memory) + pool_room()) chunk_header{pool, nullptr};
  pool->next_ = blocks_of(header);
  pool->chunk_size_ = first_chunk;
  return pool;
}

void node_pool::grow() {
  const uint32_t size = chunk_size_ >= kLargestChunk ? kLargestChunk : chunk_size_ * 2;
  void* memory = ::operator new(sizeof(chunk_header) + sizeof(heap_block) * size);
  auto* header = new (memory) chunk_header{this, later_chunks_};
  later_chunks_ = memory;
  next_ = blocks_of(header);
  next_position_ = 0;
  chunk_size_ = size;
}

heap_block* node_pool::allocate() {
  void* memory = nullptr;
  uint32_t position = 0;
  if (free_ != nullptr) {
    memory = free_;
    position = free_->position;
    free_ = free_->next;
    --freed_while_open_;
  } else {
    if (next_position_ == chunk_size_) grow();
    memory = next_;
    position = next_position_;
    ++next_;
    ++next_position_;
    ++made_while_open_;
  }
  return heap_block::place(memory, heap_block::kInPool + position);
}

inline void node_pool::free_block(heap_block* block, uint32_t position, release_batch& batch) noexcept {
  auto* header = reinterpret_cast<chunk_header*>(reinterpret_cast<char*>(block) - sizeof(heap_block) * position) - 1;
  node_pool* pool = header->pool;
  if (pool->open_on_this_thread()) {
    // Its own decode still runs on this thread: the block is reused.
    pool->free_ = new (block) free_slot{pool->free_, position};
    ++pool->freed_while_open_;
    return;
  }
  batch.add(pool);
}

// Entry arrays are cut from chunks of bytes one after the other; each chunk
// begins with a link to the one before, kept for free_all.
void node_pool::grow_entry_chunk(size_t bytes) {
  size_t size = entry_chunk_size_ == 0 ? kFirstEntryChunk : std::min(size_t{entry_chunk_size_} * 2, kLargestEntryChunk);
  // The largest array pooled is far smaller than the largest chunk.
  static_assert(sizeof(map_entry) * kLargestEntryArray + sizeof(void*) <= kLargestEntryChunk);
  if (size < bytes + sizeof(void*)) size = bytes + sizeof(void*);
  void* memory = ::operator new(size);
  *static_cast<void**>(memory) = entry_chunks_;
  entry_chunks_ = memory;
  entry_next_ = static_cast<char*>(memory) + sizeof(void*);
  entry_end_ = static_cast<char*>(memory) + size;
  entry_chunk_size_ = static_cast<uint32_t>(size);
}

map_entry* node_pool::allocate_entries(size_t count) {
  static_assert(alignof(map_entry) <= alignof(void*), "entry arrays follow a chunk's link");
  const size_t bytes = sizeof(map_entry) * count;
  if (static_cast<size_t>(entry_end_ - entry_next_) < bytes) grow_entry_chunk(bytes);
  auto* data = reinterpret_cast<map_entry*>(entry_next_);
  entry_next_ += bytes;
  ++made_while_open_;
  return data;
}

bool node_pool::extend_entries(const map_entry* data, size_t capacity, size_t count) noexcept {
  // Only the decode that fills the pool moves its chunk's end.
  if (t_pool_scope == nullptr || t_pool_scope->pool != this || count > kLargestEntryArray) return false;
  auto* end = reinterpret_cast<const char*>(data + capacity);
  if (end != entry_next_ || static_cast<size_t>(entry_end_ - entry_next_) < sizeof(map_entry) * (count - capacity)) {
    return false;
  }
  entry_next_ += sizeof(map_entry) * (count - capacity);
  return true;
}

void node_pool::free_entries(map_entry* data, size_t capacity) noexcept {
  if (open_on_this_thread()) {
    // The newest array gives its room back; another stays unused until the
    // pool goes: arrays mostly grow in place, so few are left behind.
    if (t_pool_scope->pool == this && reinterpret_cast<char*>(data + capacity) == entry_next_) {
      entry_next_ = reinterpret_cast<char*>(data);
    }
    ++freed_while_open_;
    return;
  }
  if (t_release_batch != nullptr) {
    t_release_batch->add(this);
  } else {
    release(1);
  }
}

void node_pool::release(int32_t blocks) noexcept {
  // Releasing every block left needs no locked instruction: no other thread
  // holds one that could be released at the same time.
  if (live_.load(std::memory_order_acquire) == blocks || live_.fetch_sub(blocks, std::memory_order_acq_rel) == blocks) {
    free_all();
  }
}

void node_pool::free_all() noexcept {
  void* chunk = later_chunks_;
  while (chunk != nullptr) {
    void* next = static_cast<chunk_header*>(chunk)->next_chunk;
    ::operator delete(chunk);
    chunk = next;
  }
  for (void* entries = entry_chunks_; entries != nullptr;) {
    void* next = *static_cast<void**>(entries);
    ::operator delete(entries);
    entries = next;
  }
  this->~node_pool();
  ::operator delete(static_cast<void*>(this));
}

namespace {

// Makes the nodes created on this thread while it lives come from a pool of
// their own, made with the first of them.
class node_pool_scope {
 public:
  explicit node_pool_scope(uint32_t first_chunk) noexcept {
    scope_.first_chunk = first_chunk;
    scope_.outer = t_pool_scope;
    t_pool_scope = &scope_;
  }
  ~node_pool_scope() {
    t_pool_scope = scope_.outer;
    if (scope_.pool != nullptr) scope_.pool->close();
  }
  node_pool_scope(const node_pool_scope&) = delete;
  node_pool_scope& operator=(const node_pool_scope&) = delete;

 private:
  pool_scope scope_;
};

// A decode's pool starts small: a small document takes one chunk.
class decode_pool_scope : public node_pool_scope {
 public:
  decode_pool_scope() noexcept : node_pool_scope(8) {}
};

// Destroys a block's node and gives its memory back.
void free_one(heap_block* block, node_pool::release_batch& batch) noexcept {
  const uint32_t home = block->home();
  block->~heap_block();
  if (home == heap_block::kOwnBlock) {
    ::operator delete(static_cast<void*>(block));
  } else {
    node_pool::free_block(block, home - heap_block::kInPool, batch);
  }
}

// One freeing run on this thread: blocks whose count reaches 0 inside it
// queue up and are freed when it ends, so freeing never nests more than one
// level, and the pool blocks it frees are counted down together. A run begun
// inside another joins it.
class freeing_run {
 public:
  freeing_run() noexcept : owner_(!t_freeing) {
    if (!owner_) return;
    t_freeing = true;
    t_release_batch = &batch_;
  }
  ~freeing_run() {
    if (!owner_) return;
    while (t_dead_blocks != nullptr) {
      heap_block* next = t_dead_blocks;
      t_dead_blocks = next->next_dead;
      free_one(next, batch_);
    }
    t_release_batch = nullptr;
    batch_.flush();
    t_freeing = false;
  }
  freeing_run(const freeing_run&) = delete;
  freeing_run& operator=(const freeing_run&) = delete;

 private:
  const bool owner_;
  node_pool::release_batch batch_;
};

}  // namespace

heap_block* heap_block::make() {
  if (t_pool_scope != nullptr) {
    if (t_pool_scope->pool == nullptr) t_pool_scope->pool = node_pool::create(t_pool_scope->first_chunk);
    return t_pool_scope->pool->allocate();
  }
  return place(::operator new(sizeof(heap_block)), kOwnBlock);
}

void heap_block::destroy(heap_block* block) noexcept {
  freeing_run run;
  block->next_dead = t_dead_blocks;
  t_dead_blocks = block;
}

heap_obj::heap_obj() : block_(nullptr) {
  if (t_node_budget != nullptr) {
    if (*t_node_budget == 0) throw node_budget_exceeded();
    --*t_node_budget;
  }
  block_ = heap_block::make();
}

// The fresh node takes the copy directly: no temporary tree and no swap. A
// copy that throws leaves with the holder.
heap_obj::heap_obj(const typecrate& model) : heap_obj() { block_->node.copy_tree(model); }

heap_obj::heap_obj(const heap_obj& other) : block_(nullptr) {
  if (other.block_ != nullptr) {
    heap_obj copy(other.block_->node);
    swap(copy);
  }
}

heap_obj& heap_obj::operator=(const heap_obj& other) {
  if (this != &other) {
    heap_obj copy(other);
    swap(copy);
  }
  return *this;
}

heap_obj& heap_obj::operator=(heap_obj&& other) noexcept {
  if (this != &other) {
    release();
    block_ = other.block_;
    other.block_ = nullptr;
  }
  return *this;
}

heap_obj::~heap_obj() { release(); }

void heap_obj::release() noexcept {
  heap_block* block = block_;
  block_ = nullptr;
  if (block == nullptr) return;
  // The only holder frees without a locked instruction: while it is the only
  // one, no other holder can appear.
  if (block->count.uses.load(std::memory_order_acquire) == 1 ||
      block->count.uses.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    heap_block::destroy(block);
  }
}

heap_obj heap_obj::share(typecrate& node) noexcept {
  heap_count* link = node.use_count_link();
  if (link == nullptr) return heap_obj(static_cast<heap_block*>(nullptr));
  link->uses.fetch_add(1, std::memory_order_relaxed);
  return heap_obj(heap_block::of(node));
}

heap_obj heap_obj::share() const noexcept {
  if (block_ != nullptr) block_->count.uses.fetch_add(1, std::memory_order_relaxed);
  return heap_obj(block_);
}

int32_t heap_obj::use_count() const noexcept {
  return block_ ? block_->count.uses.load(std::memory_order_relaxed) : 0;
}

// ---------------------------------------------------------------- node budget

node_budget_scope::node_budget_scope(long long input_length, uint32_t bytes_per_node) noexcept
    : previous_(t_node_budget) {
  if (input_length < 0 || bytes_per_node == 0) return;
  left_ = TYPECRATE_DECODE_NODE_ALLOWANCE + static_cast<uint64_t>(input_length) / bytes_per_node;
  t_node_budget = &left_;
}

node_budget_scope::~node_budget_scope() { t_node_budget = previous_; }

// ---------------------------------------------------------------- holder_array

holder_array::~holder_array() {
  clear();
  std::allocator<heap_obj>().deallocate(data_, capacity_);
}

void holder_array::reserve(size_t count) {
  if (count <= capacity_) return;
  if (count > std::numeric_limits<uint32_t>::max()) throw std::length_error("list longer than 2^32 items");
  heap_obj* grown = std::allocator<heap_obj>().allocate(count);
  for (uint32_t i = 0; i < size_; ++i) {
    new (grown + i) heap_obj(std::move(data_[i]));
    data_[i].~heap_obj();
  }
  std::allocator<heap_obj>().deallocate(data_, capacity_);
  data_ = grown;
  capacity_ = static_cast<uint32_t>(count);
}

heap_obj& holder_array::push_back(heap_obj&& item) {
  if (size_ == capacity_) reserve(capacity_ == 0 ? 4 : static_cast<size_t>(capacity_) * 2);
  heap_obj* made = new (data_ + size_) heap_obj(std::move(item));
  ++size_;
  return *made;
}

heap_obj& holder_array::insert(size_t index, heap_obj&& item) {
  if (size_ == capacity_) reserve(capacity_ == 0 ? 4 : static_cast<size_t>(capacity_) * 2);
  // Room at the end, then every holder from index moves up one.
  new (data_ + size_) heap_obj(nullptr);
  ++size_;
  for (size_t i = size_ - 1; i > index; --i) data_[i] = std::move(data_[i - 1]);
  data_[index] = std::move(item);
  return data_[index];
}

void holder_array::erase(size_t first, size_t last) noexcept {
  if (first >= last) return;
  const size_t removed = last - first;
  for (size_t i = first; i + removed < size_; ++i) data_[i].swap(data_[i + removed]);
  // The removed holders now sit at the end, in the order they came.
  for (size_t i = size_ - removed; i < size_; ++i) data_[i].~heap_obj();
  size_ -= static_cast<uint32_t>(removed);
}

void holder_array::resize(size_t count) {
  if (count <= size_) {
    erase(count, size_);
    return;
  }
  reserve(count);
  const uint32_t old_size = size_;
  try {
    while (size_ < count) {
      new (data_ + size_) heap_obj();
      ++size_;
    }
  } catch (...) {
    erase(old_size, size_);  // as it was
    throw;
  }
}

// ---------------------------------------------------------------- entry_array

map_entry* entry_array::allocate(size_t count, node_pool*& pool) {
  if (count > std::numeric_limits<uint32_t>::max() || count > std::numeric_limits<size_t>::max() / sizeof(map_entry)) {
    throw std::length_error("map larger than 2^32 entries");
  }
  node_pool* from = t_pool_scope != nullptr ? t_pool_scope->pool : nullptr;
  if (from != nullptr && from->takes_entries() && count <= node_pool::kLargestEntryArray) {
    map_entry* data = from->allocate_entries(count);
    pool = from;
    return data;
  }
  pool = nullptr;
  return static_cast<map_entry*>(::operator new(sizeof(map_entry) * count));
}

void entry_array::deallocate(map_entry* data, size_t count, node_pool* pool) noexcept {
  if (data == nullptr) return;
  if (pool != nullptr) {
    pool->free_entries(data, count);
  } else {
    ::operator delete(static_cast<void*>(data));
  }
}

entry_array::~entry_array() {
  clear();
  deallocate(data_, capacity_, pool_);
}

void entry_array::reserve(size_t count) {
  if (count <= capacity_) return;
  if (pool_ != nullptr && pool_->extend_entries(data_, capacity_, count)) {
    capacity_ = static_cast<uint32_t>(count);
    return;
  }
  node_pool* pool = nullptr;
  map_entry* grown = allocate(count, pool);
  for (uint32_t i = 0; i < size_; ++i) {
    new (grown + i) map_entry(std::move(data_[i]));
    data_[i].~map_entry();
  }
  deallocate(data_, capacity_, pool_);
  data_ = grown;
  capacity_ = static_cast<uint32_t>(count);
  pool_ = pool;
}

void entry_array::grow() { reserve(capacity_ == 0 ? 4 : size_t{capacity_} + (capacity_ + 1) / 2); }

map_entry& entry_array::emplace_back(std::string_view key, heap_obj&& value) {
  make_room_for_one();
  map_entry* made = new (data_ + size_) map_entry(key, std::move(value));
  ++size_;
  return *made;
}

map_entry& entry_array::push_back(const map_entry& model) {
  make_room_for_one();
  map_entry* made = new (data_ + size_) map_entry(model);
  ++size_;
  return *made;
}

void entry_array::insert(size_t index, map_entry&& item) noexcept {
  if (index == size_) {
    new (data_ + size_) map_entry(std::move(item));
  } else {
    // The last entry moves into the room at the end, every other from index up one.
    new (data_ + size_) map_entry(std::move(data_[size_ - 1]));
    for (size_t i = size_ - 1; i > index; --i) data_[i] = std::move(data_[i - 1]);
    data_[index] = std::move(item);
  }
  ++size_;
}

void entry_array::erase(size_t index) noexcept {
  for (size_t i = index; i + 1 < size_; ++i) data_[i] = std::move(data_[i + 1]);
  --size_;
  data_[size_].~map_entry();
}

void entry_array::clear() noexcept {
  for (uint32_t i = 0; i < size_; ++i) data_[i].~map_entry();
  size_ = 0;
}

// ---------------------------------------------------------------- typed_vector

typed_vector::typed_vector(const typed_vector& other) {
  items_.reserve(other.items_.size());
  for (const heap_obj& item : other.items_) items_.push_back(heap_obj(item));
  if (!other.items_.empty()) {
    template_from_first_ = true;
  } else if (other.template_) {
    template_ = other.template_;
  }
}

typed_vector& typed_vector::operator=(const typed_vector& other) {
  if (this != &other) {
    typed_vector copy(other);
    *this = std::move(copy);
  }
  return *this;
}

heap_obj& typed_vector::template_holder() {
  if (!template_) {
    heap_obj made = template_from_first_ && !items_.empty() ? heap_obj(*items_.front()) : heap_obj();
    template_ = std::move(made);
  }
  template_from_first_ = false;
  return template_;
}

const typecrate& typed_vector::item_template() const noexcept {
  if (template_) return *template_;
  if (template_from_first_ && !items_.empty()) return *items_.front();
  static const typecrate none;
  return none;
}

void typed_vector::keep_first_as_template() noexcept {
  // The first item is about to go: when nothing else holds it, it becomes the
  // template it stood for, with no copy made.
  if (template_from_first_ && !template_ && !items_.empty() && items_.front().use_count() == 1) {
    template_ = std::move(items_.front());
    template_from_first_ = false;
  }
}

typecrate& typed_vector::emplace_back() { return *items_.push_back(heap_obj()); }

typecrate& typed_vector::push_back_copy(const typecrate& model) { return *items_.push_back(heap_obj(model)); }

typecrate* typed_vector::insert(uint32_t index) {
  if (index > items_.size()) return nullptr;
  heap_obj item;
  return &*items_.insert(index, std::move(item));
}

bool typed_vector::erase(uint32_t index) {
  if (index >= items_.size()) return false;
  if (index == 0) keep_first_as_template();
  items_.erase(index, index + 1);
  return true;
}

void typed_vector::resize(uint32_t count) { items_.resize(count); }

void typed_vector::truncate(uint32_t count) noexcept {
  if (count == 0) keep_first_as_template();
  if (count < items_.size()) items_.erase(count, items_.size());
}

void typed_vector::clear() noexcept {
  keep_first_as_template();
  items_.clear();
}

// ---------------------------------------------------------------- typed_map

namespace {

uint32_t hash_key(std::string_view key) noexcept {
  // FNV-1a: keys are short, and the index only needs a fair spread.
  uint32_t hash = 2166136261u;
  for (const char c : key) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

// Keys of a map mostly differ in length or first letter, which settles most
// comparisons of a scan without a call.
inline bool same_key(const std::string& held, std::string_view key) noexcept {
  const size_t size = held.size();
  if (size != key.size()) return false;
  if (size == 0) return true;
  return held[0] == key[0] && std::memcmp(held.data() + 1, key.data() + 1, size - 1) == 0;
}

}  // namespace

std::unique_ptr<uint32_t[]> typed_map::make_index(uint32_t slot_count) {
  auto index = std::make_unique<uint32_t[]>(size_t{slot_count} + 1);  // zero-filled
  index[0] = slot_count;
  return index;
}

typed_map::typed_map(const typed_map& other) {
  entries_.reserve(other.entries_.size());
  for (const entry& from : other.entries_) entries_.push_back(from);
  if (other.index_) {
    index_ = make_index(other.index_slots());
    std::memcpy(index_.get(), other.index_.get(), sizeof(uint32_t) * (size_t{other.index_slots()} + 1));
  }
}

typed_map& typed_map::operator=(const typed_map& other) {
  if (this != &other) {
    typed_map copy(other);
    *this = std::move(copy);
  }
  return *this;
}

uint32_t typed_map::slots_for(size_t count) noexcept {
  if (count <= kScanLimit) return 0;
  uint32_t slots = 32;
  while (slots < count * 2) slots *= 2;  // at most half full
  return slots;
}

void typed_map::fill_index() noexcept {
  uint32_t* slots = index_.get() + 1;
  const uint32_t mask = index_slots() - 1;
  for (size_t i = 0; i < entries_.size(); ++i) {
    uint32_t slot = hash_key(entries_[i].key) & mask;
    while (slots[slot] != 0) slot = (slot + 1) & mask;
    slots[slot] = static_cast<uint32_t>(i + 1);
  }
}

void typed_map::rebuild_index() noexcept {
  if (entries_.size() <= kScanLimit) {
    index_.reset();
    return;
  }
  if (!index_) return;  // only reached with an index sized for the entries
  std::memset(index_.get() + 1, 0, sizeof(uint32_t) * index_slots());
  fill_index();
}

uint32_t typed_map::position(std::string_view key) const noexcept {
  if (!index_) {
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (same_key(entries_[i].key, key)) return static_cast<uint32_t>(i);
    }
    return kNotFound;
  }
  const uint32_t* slots = index_.get() + 1;
  const uint32_t mask = index_slots() - 1;
  for (uint32_t slot = hash_key(key) & mask;; slot = (slot + 1) & mask) {
    const uint32_t at = slots[slot];
    if (at == 0) return kNotFound;
    if (same_key(entries_[at - 1].key, key)) return at - 1;
  }
}

typecrate* typed_map::find(std::string_view key) noexcept {
  heap_obj* holder = find_holder(key);
  return holder ? holder->get() : nullptr;
}

const typecrate* typed_map::find(std::string_view key) const noexcept {
  const uint32_t at = position(key);
  return at == kNotFound ? nullptr : entries_[at].value.get();
}

heap_obj* typed_map::find_holder(std::string_view key) noexcept {
  const uint32_t at = position(key);
  return at == kNotFound ? nullptr : &entries_[at].value;
}

typecrate& typed_map::item(std::string_view key) {
  if (typecrate* existing = find(key)) return *existing;
  return *insert_new(size(), key);
}

void typed_map::reserve(uint32_t count) { entries_.reserve(count); }

typecrate* typed_map::insert_at(uint32_t index, std::string_view key) {
  if (index > entries_.size() || contains(key)) return nullptr;
  return insert_new(index, key);
}

typecrate* typed_map::insert_new(uint32_t index, std::string_view key) {
  // Everything that can throw happens before the first change: the child,
  // room in the entries, a larger index and the key (made in place at the
  // end, where a failure leaves the entries as they were); the insert then
  // only moves entries, and the index is filled without allocating.
  heap_obj made;
  entries_.make_room_for_one();
  const uint32_t slots = slots_for(entries_.size() + 1);
  std::unique_ptr<uint32_t[]> grown;
  if (slots > index_slots()) grown = make_index(slots);

  typecrate* child = made.get();
  const bool at_end = index == entries_.size();
  if (at_end) {
    entries_.emplace_back(key, std::move(made));
  } else {
    entry moved(key, std::move(made));
    entries_.insert(index, std::move(moved));
  }
  if (grown) {
    index_ = std::move(grown);
    fill_index();
  } else if (index_ && at_end) {
    uint32_t* free_slots = index_.get() + 1;
    const uint32_t mask = index_slots() - 1;
    uint32_t slot = hash_key(key) & mask;
    while (free_slots[slot] != 0) slot = (slot + 1) & mask;
    free_slots[slot] = static_cast<uint32_t>(entries_.size());
  } else if (index_) {
    rebuild_index();
  }
  return child;
}

bool typed_map::erase(std::string_view key) {
  const uint32_t at = position(key);
  if (at == kNotFound) return false;
  entries_.erase(at);
  rebuild_index();
  return true;
}

const std::string* typed_map::key_at(uint32_t index) const noexcept {
  return index < entries_.size() ? &entries_[index].key : nullptr;
}

void typed_map::clear() noexcept {
  entries_.clear();
  index_.reset();
}

bool typed_map::consistent() const {
  if ((entries_.size() > kScanLimit) != static_cast<bool>(index_)) return false;
  if (index_) {
    size_t used = 0;
    for (uint32_t slot = 1; slot <= index_slots(); ++slot) {
      const uint32_t at = index_[slot];
      if (at > entries_.size()) return false;
      if (at != 0) ++used;
    }
    if (used != entries_.size()) return false;
  }
  // Each key found at its own position: no key is held twice or lost.
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (position(entries_[i].key) != i) return false;
  }
  return true;
}

// ---------------------------------------------------------------- typecrate

typecrate::typecrate(const typecrate& other) : typecrate() { copy_tree(other); }

// The nodes still to copy, each with its source. The first few pairs live in
// the object itself, so copying a small tree (a BIN list's item from its
// template) allocates nothing for the list.
class typecrate::copy_work {
 public:
  void emplace_back(const typecrate* from, typecrate* to) {
    if (held_ < kInline) {
      inline_[held_++] = {from, to};
    } else {
      spill_.emplace_back(from, to);
    }
  }
  bool pop(const typecrate*& from, typecrate*& to) noexcept {
    if (!spill_.empty()) {
      std::tie(from, to) = spill_.back();
      spill_.pop_back();
    } else if (held_ > 0) {
      std::tie(from, to) = inline_[--held_];
    } else {
      return false;
    }
    return true;
  }

 private:
  static constexpr size_t kInline = 16;
  std::pair<const typecrate*, typecrate*> inline_[kInline];
  size_t held_ = 0;
  std::vector<std::pair<const typecrate*, typecrate*>> spill_;
};

void typecrate::copy_level(const typecrate& other, copy_work& work) {
  if (other.type() != TYPECRATE_NONE) {
    flags_ = other.flags_;
    format_ = other.format_;
  }
  switch (other.type()) {
    case TYPECRATE_STR: {
      // The node is new (NONE): the copy is made first, then moved in, so a
      // failed copy never leaves the value empty of any type.
      std::string text(std::get<std::string>(other.value_));
      value_.emplace<std::string>(std::move(text));
      break;
    }
    case TYPECRATE_INT: value_.emplace<int64_t>(std::get<int64_t>(other.value_)); break;
    case TYPECRATE_LIST: {
      const typed_vector& from = std::get<typed_vector>(other.value_);
      typed_vector& to = value_.emplace<typed_vector>();
      to.items_.reserve(from.items_.size());
      for (const heap_obj& item : from.items_) work.emplace_back(item.get(), to.items_.push_back(heap_obj()).get());
      if (!from.items_.empty()) {
        to.template_from_first_ = true;
      } else if (from.template_) {
        to.template_ = heap_obj();
        work.emplace_back(from.template_.get(), to.template_.get());
      }
      break;
    }
    case TYPECRATE_MAP: {
      // Built in place: a copy that throws part-way is thrown away whole.
      const typed_map& from = std::get<typed_map>(other.value_);
      typed_map& to = value_.emplace<typed_map>();
      to.entries_.reserve(from.entries_.size());
      for (const typed_map::entry& child : from.entries_) {
        typed_map::entry& made = to.entries_.emplace_back(child.key, heap_obj());
        work.emplace_back(child.value.get(), made.value.get());
      }
      if (from.index_) {
        to.index_ = typed_map::make_index(from.index_slots());
        std::memcpy(to.index_.get(), from.index_.get(), sizeof(uint32_t) * (size_t{from.index_slots()} + 1));
      }
      break;
    }
    default: break;
  }
  sub_type_ = other.sub_type_;
}

uint32_t typecrate::nodes_below(const typecrate& root, uint32_t limit) noexcept {
  // Depth first from a fixed stack; children met while it is full are
  // counted without their own children, so the count is never too high.
  constexpr size_t kStack = 32;
  const typecrate* stack[kStack];
  size_t held = 0;
  uint32_t count = 0;
  const auto meet = [&](const typecrate* child) {
    ++count;
    if (held < kStack) stack[held++] = child;
  };
  const typecrate* node = &root;
  for (;;) {
    if (const typed_vector* items = node->list()) {
      for (const heap_obj& item : items->items_) meet(item.get());
      if (items->items_.empty() && items->template_) meet(items->template_.get());
    } else if (const typed_map* entries = node->map()) {
      for (const typed_map::entry& child : entries->entries_) meet(child.value.get());
    }
    if (count >= limit || held == 0) return count < limit ? count : limit;
    node = stack[--held];
  }
}

void typecrate::copy_tree(const typecrate& other) {
  // A copy outside a decode is a document of its own: one of a few nodes or
  // more takes them from a pool sized to fit. Inside a decode the decode's
  // pool serves.
  constexpr uint32_t kPoolFrom = 4;
  constexpr uint32_t kLargestFirstChunk = 4096;
  std::optional<node_pool_scope> pool;
  if (t_pool_scope == nullptr) {
    const uint32_t nodes = nodes_below(other, kLargestFirstChunk);
    if (nodes >= kPoolFrom) pool.emplace(nodes);
  }
  copy_work work;
  copy_level(other, work);
  const typecrate* from = nullptr;
  typecrate* to = nullptr;
  while (work.pop(from, to)) to->copy_level(*from, work);
}

typecrate& typecrate::operator=(const typecrate& other) {
  if (this == &other) return *this;
  if (other.type() == TYPECRATE_NONE) {
    clear();
    return *this;
  }
  // An empty node that no holder owns lies inside no tree (every child is
  // held), so the copy goes straight into it; a failed one leaves it as it was.
  if (home_ == heap_block::kOnItsOwn && type() == TYPECRATE_NONE) {
    const uint32_t sub_type = sub_type_;
    const uint32_t flags = flags_;
    const uint8_t format = format_;
    try {
      copy_tree(other);
    } catch (...) {
      value_ = std::monostate{};
      sub_type_ = sub_type;
      flags_ = flags;
      format_ = format;
      throw;
    }
    return *this;
  }
  typecrate copy(other);
  swap_contents(copy);
  return *this;
}

// A tree under a node no block holds is freed as one run too: its children
// are counted down together, not one pool release each.
void typecrate::free_tree() noexcept {
  freeing_run run;
  value_ = std::monostate{};
}

void typecrate::swap_contents(typecrate& other) noexcept {
  value_.swap(other.value_);
  std::swap(sub_type_, other.sub_type_);
  std::swap(flags_, other.flags_);
  std::swap(format_, other.format_);
}

template <typename T>
T& typecrate::become() {
  // An empty value of each type is made without allocating, so the node
  // never ends up without a value.
  static_assert(std::is_nothrow_default_constructible_v<T>);
  value_.template emplace<T>();
  sub_type_ = TYPECRATE_SUB_NONE;
  return std::get<T>(value_);
}

void typecrate::clear() noexcept {
  value_ = std::monostate{};
  sub_type_ = TYPECRATE_SUB_NONE;
}

void typecrate::clear_value() noexcept {
  switch (type()) {
    case TYPECRATE_STR: std::get<std::string>(value_).clear(); break;
    case TYPECRATE_INT: std::get<int64_t>(value_) = 0; break;
    case TYPECRATE_LIST: std::get<typed_vector>(value_).clear(); break;
    case TYPECRATE_MAP: std::get<typed_map>(value_).clear(); break;
    default: break;
  }
}

bool typecrate::set_type(uint32_t new_type) {
  if (new_type < TYPECRATE_STR || new_type > TYPECRATE_MAP) return false;
  if (new_type == type()) return true;
  switch (new_type) {
    case TYPECRATE_STR: become<std::string>(); break;
    case TYPECRATE_INT: become<int64_t>(); break;
    case TYPECRATE_LIST: become<typed_vector>(); break;
    default: become<typed_map>(); break;
  }
  return true;
}

bool typecrate::set_sub_type(uint32_t new_sub_type) {
  const bool accepted =
      (type() == TYPECRATE_INT && new_sub_type >= TYPECRATE_SI8 && new_sub_type <= TYPECRATE_UI64) ||
      (type() == TYPECRATE_STR && (new_sub_type == TYPECRATE_DATA || new_sub_type == TYPECRATE_TEXT));
  if (accepted) sub_type_ = new_sub_type;
  return accepted;
}

void typecrate::set_int(int64_t value, uint32_t int_sub_type) {
  value_ = value;
  sub_type_ = int_sub_type;
}

void typecrate::set_text(const char* text) {
  std::string bytes(text != nullptr ? text : "");
  value_ = std::move(bytes);
  sub_type_ = TYPECRATE_TEXT;
}

void typecrate::set_text(const char16_t* text) {
  set_text(text != nullptr ? std::u16string_view(text) : std::u16string_view());
}

void typecrate::set_text(std::u16string_view text) {
  std::string bytes = utf16_to_utf8(text);
  check_string_size(bytes.size());
  value_ = std::move(bytes);
  sub_type_ = TYPECRATE_TEXT;
}

void typecrate::set_buffer(const void* data, size_t size) {
  check_string_size(size);
  std::string bytes(data != nullptr ? static_cast<const char*>(data) : "", data != nullptr ? size : 0);
  value_ = std::move(bytes);
  sub_type_ = TYPECRATE_DATA;
}

std::string& typecrate::as_string() {
  if (auto* value = std::get_if<std::string>(&value_)) return *value;
  return become<std::string>();
}

int64_t& typecrate::as_int() {
  if (auto* value = std::get_if<int64_t>(&value_)) return *value;
  return become<int64_t>();
}

typed_vector& typecrate::as_list() {
  if (auto* value = std::get_if<typed_vector>(&value_)) return *value;
  return become<typed_vector>();
}

typed_map& typecrate::as_map() {
  if (auto* value = std::get_if<typed_map>(&value_)) return *value;
  return become<typed_map>();
}

typecrate& typecrate::map_item(std::string_view key) { return as_map().item(key); }

heap_obj typecrate::list_item(uint32_t index) {
  typed_vector& items = as_list();
  if (index >= TYPECRATE_LIST_INDEX_LIMIT) return heap_obj();
  if (index >= items.size()) items.resize(index + 1);
  return items.holder(index).share();
}

typecrate* typecrate::map_find(std::string_view key) noexcept {
  auto* map_value = std::get_if<typed_map>(&value_);
  return map_value ? map_value->find(key) : nullptr;
}

const typecrate* typecrate::map_find(std::string_view key) const noexcept {
  const typed_map* map_value = map();
  return map_value ? map_value->find(key) : nullptr;
}

bool typecrate::map_has_key(std::string_view key) const {
  const typed_map* map_value = map();
  return map_value != nullptr && map_value->contains(key);
}

bool typecrate::map_key_at(uint32_t index, std::string& key) const {
  const typed_map* map_value = map();
  const std::string* found = map_value ? map_value->key_at(index) : nullptr;
  if (found == nullptr) {
    key.clear();
    return false;
  }
  key = *found;
  return true;
}

std::string_view typecrate::str() const noexcept {
  const auto* value = std::get_if<std::string>(&value_);
  return value ? std::string_view(*value) : std::string_view();
}

bool typecrate::equals_text(const char* text) const noexcept {
  const auto* value = std::get_if<std::string>(&value_);
  return value != nullptr && text != nullptr && *value == std::string_view(text);
}

int64_t typecrate::get_int64() const noexcept {
  if (const auto* value = std::get_if<int64_t>(&value_)) return *value;
  if (const auto* text = std::get_if<std::string>(&value_)) return parse_int64(*text).value;
  return 0;
}

uint32_t typecrate::size() const noexcept {
  switch (type()) {
    case TYPECRATE_STR: {
      // The setters keep strings within 32 bits; one grown through as_string() is not wrapped.
      const size_t length = std::get<std::string>(value_).size();
      return length > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                           : static_cast<uint32_t>(length);
    }
    case TYPECRATE_LIST: return std::get<typed_vector>(value_).size();
    case TYPECRATE_MAP: return std::get<typed_map>(value_).size();
    default: return 0;
  }
}

bool typecrate::is_equal(const typecrate& other) const noexcept {
  using pair = std::pair<const typecrate*, const typecrate*>;
  try {
    std::vector<pair> work;
    const typecrate* a = this;
    const typecrate* b = &other;
    for (;;) {
      if (a != b) {
        if (a->type() != b->type()) return false;
        switch (a->type()) {
          case TYPECRATE_STR:
            if (std::get<std::string>(a->value_) != std::get<std::string>(b->value_)) return false;
            break;
          case TYPECRATE_INT:
            if (std::get<int64_t>(a->value_) != std::get<int64_t>(b->value_)) return false;
            break;
          case TYPECRATE_LIST: {
            const typed_vector& la = std::get<typed_vector>(a->value_);
            const typed_vector& lb = std::get<typed_vector>(b->value_);
            if (la.size() != lb.size()) return false;
            for (uint32_t i = 0; i < la.size(); ++i) work.emplace_back(&la[i], &lb[i]);
            break;
          }
          case TYPECRATE_MAP: {
            // The same keys with equal children; the key order does not matter.
            const typed_map& ma = std::get<typed_map>(a->value_);
            const typed_map& mb = std::get<typed_map>(b->value_);
            if (ma.size() != mb.size()) return false;
            for (const typed_map::entry& child : ma.entries_) {
              const typecrate* other_child = mb.find(child.key);
              if (other_child == nullptr) return false;
              work.emplace_back(child.value.get(), other_child);
            }
            break;
          }
          default:
            return false;  // two different NONE nodes
        }
      }
      if (work.empty()) return true;
      std::tie(a, b) = work.back();
      work.pop_back();
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool typecrate::set_format(uint32_t format) noexcept {
  if (find_codec(format) == nullptr) return false;
  format_ = static_cast<uint8_t>(format);
  return true;
}

uint32_t typecrate::encode(std::ostream& out) const noexcept {
  const codec_entry* codec = find_codec(format_);
  if (codec == nullptr) return TYPECRATE_ERR_INVALID;
  return run_codec([&] { return codec->write(out, *this); });
}

uint32_t typecrate::decode(std::istream& in) noexcept {
  const codec_entry* codec = find_codec(format_);
  if (codec == nullptr || codec->read == nullptr) return TYPECRATE_ERR_INVALID;
  const node_budget_scope budget(input_length(in), codec->bytes_per_node);
  const decode_pool_scope pool;
  return run_codec([&] { return codec->read(in, *this); }, codec->bad_data);
}

uint32_t typecrate::encode_to_string(std::string& bytes) const noexcept {
  try {
    string_ostream out;
    const uint32_t result = encode(out);
    if (out.out_of_memory()) return TYPECRATE_ERR_NO_MEMORY;
    if (result != TYPECRATE_OK) return result;
    bytes.swap(out.str());
    return TYPECRATE_OK;
  } catch (const std::exception&) {
    return TYPECRATE_ERR_NO_MEMORY;
  }
}

uint32_t typecrate::encode_to_buffer(void* buffer, uint32_t& size) const noexcept {
  std::string bytes;
  const uint32_t result = encode_to_string(bytes);
  if (result != TYPECRATE_OK) return result;
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) return TYPECRATE_ERR_INVALID;
  const auto needed = static_cast<uint32_t>(bytes.size());
  if (needed > size) {
    size = needed;
    return TYPECRATE_ERR_BUFFER_SMALL;
  }
  if (needed > 0 && buffer == nullptr) return TYPECRATE_ERR_INVALID;
  if (needed > 0) std::memcpy(buffer, bytes.data(), needed);
  size = needed;
  return TYPECRATE_OK;
}

uint32_t typecrate::decode_from_buffer(const void* data, uint32_t& size) noexcept {
  if (data == nullptr && size != 0) {
    size = 0;
    return TYPECRATE_ERR_INVALID;
  }
  const codec_entry* codec = find_codec(format_);
  if (codec != nullptr && codec->read_memory != nullptr) {
    // Read where the bytes lie: a stream costs more to set up than a small document to read.
    const node_budget_scope budget(size, codec->bytes_per_node);
    const decode_pool_scope pool;
    memory_read read;
    const std::string_view bytes(static_cast<const char*>(data), size);
    const uint32_t result = run_codec([&] { return codec->read_memory(bytes, *this, read); }, codec->bad_data);
    if (result != TYPECRATE_OK) {
      size = 0;
    } else {
      size = read.met_end ? TYPECRATE_USED_UNKNOWN : static_cast<uint32_t>(read.used);
    }
    return result;
  }
  try {
    memory_istream in(data, size);
    const uint32_t result = decode(in);
    if (result != TYPECRATE_OK) {
      size = 0;
    } else if (in.buffer().met_end()) {
      size = TYPECRATE_USED_UNKNOWN;
    } else {
      size = static_cast<uint32_t>(in.buffer().position());
    }
    return result;
  } catch (const std::exception&) {
    size = 0;
    return TYPECRATE_ERR_NO_MEMORY;
  }
}

}  // namespace tesk::encoding
