// The text codecs are not built yet: every direction answers "invalid".
#include "typecrate/core/codecs.h"
#include "typecrate/core/typecrate_constants.h"

namespace tesk::encoding {

uint32_t write_xml(std::ostream&, const typecrate&) { return TYPECRATE_ERR_INVALID; }
uint32_t read_xml(std::istream&, typecrate&) { return TYPECRATE_ERR_INVALID; }
uint32_t write_json(std::ostream&, const typecrate&) { return TYPECRATE_ERR_INVALID; }
uint32_t read_json(std::istream&, typecrate&) { return TYPECRATE_ERR_INVALID; }
uint32_t write_http(std::ostream&, const typecrate&) { return TYPECRATE_ERR_INVALID; }
uint32_t read_http(std::istream&, typecrate&) { return TYPECRATE_ERR_INVALID; }
uint32_t write_ini(std::ostream&, const typecrate&) { return TYPECRATE_ERR_INVALID; }
uint32_t read_ini(std::istream&, typecrate&) { return TYPECRATE_ERR_INVALID; }
uint32_t write_log(std::ostream&, const typecrate&) { return TYPECRATE_ERR_INVALID; }

}  // namespace tesk::encoding
