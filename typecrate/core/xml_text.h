// What an XML 1.0 document can carry, and the escaping the XML writer uses.
#pragma once

#include <string>
#include <string_view>

namespace tesk::encoding {

// Well-formed UTF-8 made only of characters XML 1.0 allows (TAB, LF, CR,
// U+0020-U+D7FF, U+E000-U+FFFD, U+10000-U+10FFFF).
bool is_xml_text(std::string_view text) noexcept;

// A Name the XML reader accepts as an element or attribute name.
bool is_xml_name(std::string_view name);

// Appends text with "<", ">", "&", "'" and the double quote escaped, and CR as
// a character reference (a raw CR would read back as LF). In an attribute
// value TAB and LF become references too (raw, they read back as spaces).
void append_xml_escaped(std::string& out, std::string_view text, bool attribute);

}  // namespace tesk::encoding
