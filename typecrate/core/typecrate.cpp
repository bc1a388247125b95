#include "typecrate/core/typecrate.h"

#include <cstring>
#include <istream>
#include <limits>
#include <new>
#include <ostream>
#include <stdexcept>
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

// Codecs report in codes: no exception leaves an entry point.
template <typename Codec>
uint32_t run_codec(Codec codec) noexcept {
  try {
    return codec();
  } catch (const std::bad_alloc&) {
    return TYPECRATE_ERR_NO_MEMORY;
  } catch (const std::length_error&) {
    return TYPECRATE_ERR_NO_MEMORY;
  } catch (...) {
    return TYPECRATE_ERR_STREAM;  // a stream set to throw on failure
  }
}

}  // namespace

// ---------------------------------------------------------------- heap_obj

heap_obj::heap_obj() : block_(new heap_block()) {}

heap_obj::heap_obj(const typecrate& model) : block_(new heap_block(model)) {}

heap_obj::heap_obj(const typecrate& model, shape_copy_t shape) : block_(new heap_block(model, shape)) {}

heap_obj::heap_obj(const heap_obj& other) : block_(other.block_ ? new heap_block(other.block_->node) : nullptr) {}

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
  if (block_ != nullptr && block_->uses.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block_;
  block_ = nullptr;
}

heap_obj heap_obj::share(typecrate& node) noexcept {
  heap_count* link = node.use_count_link();
  if (link == nullptr) return heap_obj(static_cast<heap_block*>(nullptr));
  link->uses.fetch_add(1, std::memory_order_relaxed);
  return heap_obj(static_cast<heap_block*>(link));
}

heap_obj heap_obj::share() const noexcept {
  if (block_ != nullptr) block_->uses.fetch_add(1, std::memory_order_relaxed);
  return heap_obj(block_);
}

int32_t heap_obj::use_count() const noexcept {
  return block_ ? block_->uses.load(std::memory_order_relaxed) : 0;
}

// ---------------------------------------------------------------- typed_vector

typed_vector::typed_vector() = default;

typed_vector::typed_vector(const typed_vector& other)
    : items_(other.items_),
      template_(other.items_.empty() ? heap_obj(*other.template_)
                                     : heap_obj(*other.items_.front(), shape_copy_t{})) {}

typed_vector::typed_vector(const typed_vector& other, shape_copy_t shape)
    : template_(other.items_.empty() ? heap_obj(*other.template_, shape) : heap_obj()) {
  items_.reserve(other.items_.size());
  for (const heap_obj& item : other.items_) items_.emplace_back(*item, shape);
}

typed_vector& typed_vector::operator=(const typed_vector& other) {
  if (this != &other) {
    typed_vector copy(other);
    *this = std::move(copy);
  }
  return *this;
}

typecrate& typed_vector::emplace_back() { return *items_.emplace_back(); }

typecrate& typed_vector::push_back_copy(const typecrate& model) { return *items_.emplace_back(model); }

typecrate* typed_vector::insert(uint32_t index) {
  if (index > items_.size()) return nullptr;
  heap_obj item;
  return &**items_.insert(items_.begin() + index, std::move(item));
}

bool typed_vector::erase(uint32_t index) {
  if (index >= items_.size()) return false;
  items_.erase(items_.begin() + index);
  return true;
}

void typed_vector::resize(uint32_t count) { items_.resize(count); }

void typed_vector::truncate(uint32_t count) noexcept {
  if (count < items_.size()) items_.erase(items_.begin() + count, items_.end());
}

// ---------------------------------------------------------------- typed_map

typed_map::typed_map(const typed_map& other, shape_copy_t shape) : order_(other.order_) {
  for (const auto& [key, child] : other.table_) table_.emplace_hint(table_.end(), key, heap_obj(*child, shape));
}

typed_map& typed_map::operator=(const typed_map& other) {
  if (this != &other) {
    typed_map copy(other);
    *this = std::move(copy);
  }
  return *this;
}

typecrate* typed_map::find(std::string_view key) noexcept {
  heap_obj* holder = find_holder(key);
  return holder ? holder->get() : nullptr;
}

const typecrate* typed_map::find(std::string_view key) const noexcept {
  auto it = table_.find(key);
  return it == table_.end() ? nullptr : it->second.get();
}

heap_obj* typed_map::find_holder(std::string_view key) noexcept {
  auto it = table_.find(key);
  return it == table_.end() ? nullptr : &it->second;
}

typecrate& typed_map::item(std::string_view key) {
  if (typecrate* existing = find(key)) return *existing;
  return *insert_at(size(), key);
}

typecrate* typed_map::insert_at(uint32_t index, std::string_view key) {
  if (index > order_.size() || contains(key)) return nullptr;
  // Everything that can throw happens before the first change: the key copy
  // for the order list, room in it, and the table entry; the order insert then
  // only moves strings.
  std::string order_key(key);
  if (order_.size() == order_.capacity()) order_.reserve(order_.empty() ? 4 : order_.size() * 2);  // geometric growth
  auto inserted = table_.emplace(std::string(key), heap_obj()).first;
  order_.insert(order_.begin() + index, std::move(order_key));
  return inserted->second.get();
}

bool typed_map::erase(std::string_view key) {
  auto it = table_.find(key);
  if (it == table_.end()) return false;
  for (auto pos = order_.begin(); pos != order_.end(); ++pos) {
    if (*pos == key) {
      order_.erase(pos);
      break;
    }
  }
  table_.erase(it);
  return true;
}

const std::string* typed_map::key_at(uint32_t index) const noexcept {
  return index < order_.size() ? &order_[index] : nullptr;
}

void typed_map::clear() noexcept {
  table_.clear();
  order_.clear();
}

bool typed_map::consistent() const {
  if (table_.size() != order_.size()) return false;
  // Equal sizes and every listed key in the table, listed once: the sets are equal.
  std::map<std::string_view, int> seen;
  for (const std::string& key : order_) {
    if (!contains(key) || ++seen[key] > 1) return false;
  }
  return true;
}

// ---------------------------------------------------------------- typecrate

typecrate::typecrate(const typecrate& other)
    : value_(other.value_),
      sub_type_(other.sub_type_),
      flags_(other.type() == TYPECRATE_NONE ? 0 : other.flags_),
      format_(other.type() == TYPECRATE_NONE ? TYPECRATE_FORMAT_XML : other.format_) {}

typecrate::typecrate(const typecrate& other, shape_copy_t shape)
    : value_(std::visit(
          [shape](const auto& value) -> value_type {
            using kind = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<kind, typed_vector> || std::is_same_v<kind, typed_map>) {
              return value_type(std::in_place_type<kind>, value, shape);
            } else {
              return value;
            }
          },
          other.value_)),
      sub_type_(other.sub_type_),
      flags_(other.type() == TYPECRATE_NONE ? 0 : other.flags_),
      format_(other.type() == TYPECRATE_NONE ? TYPECRATE_FORMAT_XML : other.format_) {}

typecrate& typecrate::operator=(const typecrate& other) {
  if (this == &other) return *this;
  if (other.type() == TYPECRATE_NONE) {
    clear();
    return *this;
  }
  typecrate copy(other);
  swap_contents(copy);
  return *this;
}

typecrate::~typecrate() = default;

void typecrate::swap_contents(typecrate& other) noexcept {
  value_.swap(other.value_);
  std::swap(sub_type_, other.sub_type_);
  std::swap(flags_, other.flags_);
  std::swap(format_, other.format_);
}

template <typename T>
T& typecrate::become() {
  // Built first, then moved in (the moves cannot throw), so a failed
  // allocation leaves the node as it was.
  T fresh{};
  value_ = std::move(fresh);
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
  if (this == &other) return true;
  if (type() != other.type()) return false;
  switch (type()) {
    case TYPECRATE_STR: return std::get<std::string>(value_) == std::get<std::string>(other.value_);
    case TYPECRATE_INT: return std::get<int64_t>(value_) == std::get<int64_t>(other.value_);
    case TYPECRATE_LIST: {
      const typed_vector& a = std::get<typed_vector>(value_);
      const typed_vector& b = std::get<typed_vector>(other.value_);
      if (a.size() != b.size()) return false;
      for (uint32_t i = 0; i < a.size(); ++i) {
        if (!a[i].is_equal(b[i])) return false;
      }
      return true;
    }
    case TYPECRATE_MAP: {
      // Walk both lookup tables in key order; the insertion order does not matter.
      const auto& a = std::get<typed_map>(value_).table();
      const auto& b = std::get<typed_map>(other.value_).table();
      if (a.size() != b.size()) return false;
      for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
        if (ia->first != ib->first || !ia->second->is_equal(*ib->second)) return false;
      }
      return true;
    }
    default:
      return false;  // two different NONE nodes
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
  return run_codec([&] { return codec->read(in, *this); });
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
