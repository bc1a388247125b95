// Numbers of the typed value container: node types, integer sub-types, codec
// formats, flag bits, error codes and the limits the codecs share. Kept inside
// the namespace so the type library's global enumerators never clash with them.
#pragma once

#include <cstdint>

namespace tesk::encoding {

// Node types.
constexpr uint32_t TYPECRATE_NONE = 0;
constexpr uint32_t TYPECRATE_STR = 1;
constexpr uint32_t TYPECRATE_INT = 2;
constexpr uint32_t TYPECRATE_LIST = 3;
constexpr uint32_t TYPECRATE_MAP = 4;

// Sub-types: integer widths for INT nodes, DATA/TEXT for STR nodes.
constexpr uint32_t TYPECRATE_SUB_NONE = 0;
constexpr uint32_t TYPECRATE_SI8 = 1;
constexpr uint32_t TYPECRATE_UI8 = 2;
constexpr uint32_t TYPECRATE_SI16 = 3;
constexpr uint32_t TYPECRATE_UI16 = 4;
constexpr uint32_t TYPECRATE_SI32 = 5;
constexpr uint32_t TYPECRATE_UI32 = 6;
constexpr uint32_t TYPECRATE_SINT = 7;
constexpr uint32_t TYPECRATE_UINT = 8;
constexpr uint32_t TYPECRATE_SI64 = 9;
constexpr uint32_t TYPECRATE_UI64 = 10;
constexpr uint32_t TYPECRATE_DATA = 11;
constexpr uint32_t TYPECRATE_TEXT = 12;

// Codec formats.
constexpr uint8_t TYPECRATE_FORMAT_BIN = 0;
constexpr uint8_t TYPECRATE_FORMAT_XML = 1;
constexpr uint8_t TYPECRATE_FORMAT_BEN = 2;
constexpr uint8_t TYPECRATE_FORMAT_JSON = 3;
constexpr uint8_t TYPECRATE_FORMAT_HTTP = 4;
constexpr uint8_t TYPECRATE_FORMAT_INI = 5;
constexpr uint8_t TYPECRATE_FORMAT_LOG = 255;

// Flag bits. "Root" flags are read on the node where encoding or decoding
// starts; the others on each node the codec reaches.
constexpr uint32_t TYPECRATE_BIN_NO_STRUCT_SIZE = 0x1;   // each MAP
constexpr uint32_t TYPECRATE_BIN_HEX_STRING = 0x2;       // each STR
constexpr uint32_t TYPECRATE_BIN_BIG_ENDIAN = 0x4;       // root
constexpr uint32_t TYPECRATE_XML_TRIM = 0x1000;          // root
constexpr uint32_t TYPECRATE_XML_FREE = 0x2000;          // root
constexpr uint32_t TYPECRATE_XML_GBK = 0x4000;           // root
constexpr uint32_t TYPECRATE_LOG_KEEP_TEXT = 0x1000000;  // each STR
constexpr uint32_t TYPECRATE_LOG_IPV4 = 0x2000000;       // each INT
constexpr uint32_t TYPECRATE_HTTP_NO_BODY = 0x10000000;  // root
constexpr uint32_t TYPECRATE_FLAG_ALL = 0xFFFFFFFFu;

// Error codes: 201000xx a call that cannot be carried out as asked,
// 250000xx a value that does not fit the format or data not valid in it.
constexpr uint32_t TYPECRATE_OK = 0;
constexpr uint32_t TYPECRATE_ERR_INVALID = 20100001;
constexpr uint32_t TYPECRATE_ERR_BUFFER_SMALL = 20100006;
constexpr uint32_t TYPECRATE_ERR_JSON_TEXT = 20100007;
constexpr uint32_t TYPECRATE_ERR_XML_STATE = 20100008;
constexpr uint32_t TYPECRATE_ERR_NO_MEMORY = 20100009;
constexpr uint32_t TYPECRATE_ERR_NOT_IMPLEMENTED = 20100013;
constexpr uint32_t TYPECRATE_ERR_TYPE = 25000001;
constexpr uint32_t TYPECRATE_ERR_EMPTY_STRUCT = 25000002;
constexpr uint32_t TYPECRATE_ERR_KEY_MISSING = 25000003;
constexpr uint32_t TYPECRATE_ERR_LIMIT = 25000004;
constexpr uint32_t TYPECRATE_ERR_STREAM = 25000005;
constexpr uint32_t TYPECRATE_ERR_END = 25000006;
constexpr uint32_t TYPECRATE_ERR_LIST_ITEM = 25000007;
constexpr uint32_t TYPECRATE_ERR_XML_SYNTAX = 25000008;
constexpr uint32_t TYPECRATE_ERR_XML_ENCODING = 25000009;
constexpr uint32_t TYPECRATE_ERR_XML_ITEM_PARENT = 25000010;
constexpr uint32_t TYPECRATE_ERR_XML_ITEM_KEY = 25000011;
constexpr uint32_t TYPECRATE_ERR_XML_ELEMENT = 25000012;
constexpr uint32_t TYPECRATE_ERR_BEN_SYNTAX = 25000017;
constexpr uint32_t TYPECRATE_ERR_HEX = 25000020;
constexpr uint32_t TYPECRATE_ERR_SYNTAX = 25000021;
constexpr uint32_t TYPECRATE_ERR_XML_ROOTS = 25000022;

// Limits.
// Deepest node level (the root is level 1) that writers write and readers build.
constexpr uint32_t TYPECRATE_MAX_DEPTH = 512;
// List indexes from here on never grow a list: they reach a detached node.
constexpr uint32_t TYPECRATE_LIST_INDEX_LIMIT = 0x1FFFFFFF;
// BIN reader limits: string and struct-block length, list count.
constexpr uint32_t TYPECRATE_BIN_MAX_LENGTH = 0xA00000;
constexpr uint32_t TYPECRATE_BIN_MAX_COUNT = 0x100000;
// Nodes one decode may create: a fixed allowance, so any small document
// decodes whatever its shape, plus one node per so many bytes of input. Text
// documents whose values take 4 bytes or more each on average (separators,
// quotes and keys included) decode at any size; BIN, whose values take at
// least a byte each, gets one node per byte. Past the budget the decode
// answers its format's bad-data code.
constexpr uint32_t TYPECRATE_DECODE_NODE_ALLOWANCE = 65536;
constexpr uint32_t TYPECRATE_TEXT_BYTES_PER_NODE = 4;
constexpr uint32_t TYPECRATE_BIN_BYTES_PER_NODE = 1;
// Bytes used reported by a decode that met the end of its data.
constexpr uint32_t TYPECRATE_USED_UNKNOWN = 0xFFFFFFFFu;

}  // namespace tesk::encoding
