#include "typecrate/core/codecs.h"

#include "typecrate/core/typecrate_constants.h"

namespace tesk::encoding {
namespace {

constexpr codec_entry kCodecs[] = {
    {TYPECRATE_FORMAT_BIN, write_bin, read_bin, TYPECRATE_ERR_LIMIT, TYPECRATE_BIN_BYTES_PER_NODE, read_bin_memory},
    {TYPECRATE_FORMAT_XML, write_xml, read_xml, TYPECRATE_ERR_XML_SYNTAX, TYPECRATE_TEXT_BYTES_PER_NODE, read_xml_memory},
    {TYPECRATE_FORMAT_BEN, write_ben, read_ben, TYPECRATE_ERR_BEN_SYNTAX, TYPECRATE_TEXT_BYTES_PER_NODE},
    {TYPECRATE_FORMAT_JSON, write_json, read_json, TYPECRATE_ERR_SYNTAX, TYPECRATE_TEXT_BYTES_PER_NODE},
    {TYPECRATE_FORMAT_HTTP, write_http, read_http, TYPECRATE_ERR_SYNTAX, TYPECRATE_TEXT_BYTES_PER_NODE},
    {TYPECRATE_FORMAT_INI, write_ini, read_ini, TYPECRATE_ERR_SYNTAX, TYPECRATE_TEXT_BYTES_PER_NODE},
    {TYPECRATE_FORMAT_LOG, write_log, nullptr, TYPECRATE_ERR_INVALID, TYPECRATE_TEXT_BYTES_PER_NODE},
};

}  // namespace

const codec_entry* find_codec(uint32_t format) noexcept {
  for (const codec_entry& entry : kCodecs) {
    if (entry.format == format) return &entry;
  }
  return nullptr;
}

}  // namespace tesk::encoding
