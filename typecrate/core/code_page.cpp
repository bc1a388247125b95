#include "typecrate/core/code_page.h"

#include <atomic>

#include "typecrate/core/utf.h"

namespace tesk::encoding {
namespace {

std::atomic<const gbk_code_page*> g_replacement{nullptr};

}  // namespace

const gbk_code_page& gbk_code_page_in_use() noexcept {
  const gbk_code_page* replacement = g_replacement.load(std::memory_order_acquire);
  return replacement != nullptr ? *replacement : system_gbk_code_page();
}

const gbk_code_page* replace_gbk_code_page(const gbk_code_page* converter) noexcept {
  return g_replacement.exchange(converter, std::memory_order_acq_rel);
}

bool utf8_to_gbk(std::string_view text, std::string& out) {
  return gbk_code_page_in_use().from_utf16(utf8_to_utf16(text), out);
}

}  // namespace tesk::encoding
