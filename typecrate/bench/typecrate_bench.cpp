// Throughput of Typecrate's codecs against reference libraries on the same data.
//
//   typecrate_bench [--quick] [--min-seconds S]
//
// Three documents are made with a fixed seed: a small record, a list of about a
// thousand records of integers and short strings, and a mixed tree of about
// 1 MB. Each is compared three ways:
//   - BIN (decoding into a template of the document's shape) against jsoncpp
//     (the same data as a Json::Value, written compact and parsed back);
//   - XML decode, strict and free, against a bare expat parse of the same
//     document with handlers that do nothing;
//   - Typecrate JSON encode and decode against jsoncpp (the documents hold no
//     character that needs an escape, so both read the same text alike).
// Every decode is checked once against its source before anything is timed.
#include <expat.h>
#include <json/json.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "typecrate/core/typecrate.h"

using tesk::encoding::typecrate;
using tesk::encoding::typed_vector;
namespace te = tesk::encoding;

namespace {

// ------------------------------------------------------------------ documents

class generator {
 public:
  explicit generator(uint64_t seed) : rng_(seed) {}

  int64_t number(int64_t low, int64_t high) { return std::uniform_int_distribution<int64_t>(low, high)(rng_); }

  std::string word(size_t min_length, size_t max_length) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _-";
    std::string out(static_cast<size_t>(number(static_cast<int64_t>(min_length), static_cast<int64_t>(max_length))), ' ');
    for (char& c : out) c = kLetters[number(0, sizeof(kLetters) - 2)];
    return out;
  }

  void record(typecrate& node) {
    node.map_item("id").set_int(number(1, 1000000000), te::TYPECRATE_SI64);
    node.map_item("name").set_text(word(4, 16).c_str());
    node.map_item("level").set_int(number(1, 99), te::TYPECRATE_UI8);
    node.map_item("score").set_int(number(-100000, 100000), te::TYPECRATE_SI32);
    node.map_item("region").set_text(word(2, 6).c_str());
    node.map_item("flags").set_int(number(0, 65535), te::TYPECRATE_UI16);
  }

  void mixed_tree(typecrate& node, size_t target_bytes) {
    size_t estimate = 0;
    for (int section = 0; estimate < target_bytes; ++section) {
      typecrate& part = node.map_item("section" + std::to_string(section));
      part.map_item("title").set_text(word(8, 40).c_str());
      typecrate& stats = part.map_item("stats");
      stats.map_item("count").set_int(number(0, 1 << 20), te::TYPECRATE_UI32);
      stats.map_item("total").set_int(number(0, INT64_C(1) << 40), te::TYPECRATE_SI64);
      stats.map_item("ratio").set_int(number(0, 1000), te::TYPECRATE_UI16);
      typecrate& entries = part.map_item("entries");
      const int64_t count = number(20, 60);
      for (int64_t i = 0; i < count; ++i) {
        typecrate& entry = entries.as_list().emplace_back();
        record(entry);
        estimate += 60;
      }
      typecrate& notes = part.map_item("notes");
      for (int64_t i = number(2, 8); i > 0; --i) {
        const std::string text = word(100, 2000);
        notes.as_list().emplace_back().set_text(text.c_str());
        estimate += text.size() + 4;
      }
    }
  }

 private:
  std::mt19937_64 rng_;
};

// The same data as a Json::Value.
Json::Value to_json(const typecrate& node) {
  switch (node.type()) {
    case te::TYPECRATE_STR: return Json::Value(std::string(node.str()));
    case te::TYPECRATE_INT: return Json::Value(static_cast<Json::Int64>(node.get_int64()));
    case te::TYPECRATE_LIST: {
      Json::Value array(Json::arrayValue);
      for (uint32_t i = 0; i < node.list()->size(); ++i) array.append(to_json((*node.list())[i]));
      return array;
    }
    case te::TYPECRATE_MAP: {
      Json::Value object(Json::objectValue);
      for (const std::string& key : node.map()->keys()) object[key] = to_json(*node.map_find(key));
      return object;
    }
    default: return Json::Value();
  }
}

// The document's shape: every list emptied, its item template a copy of its first item.
void make_template(typecrate& node) {
  if (node.type() == te::TYPECRATE_MAP) {
    for (const std::string& key : node.map()->keys()) make_template(*node.map_find(key));
  } else if (node.type() == te::TYPECRATE_LIST) {
    typed_vector& items = node.as_list();
    if (!items.empty()) items.item_template() = items[0];
    make_template(items.item_template());
    items.clear();
  }
}

// The same data shaped for free XML: one root element, each list item an
// element "item" of its own.
void to_free_shape(const typecrate& node, typecrate& out) {
  if (const typed_vector* items = node.list()) {
    for (uint32_t i = 0; i < items->size(); ++i) to_free_shape((*items)[i], out.as_list().emplace_back().map_item("item"));
  } else if (const te::typed_map* entries = node.map()) {
    for (const std::string& key : entries->keys()) to_free_shape(*entries->find(key), out.map_item(key));
  } else {
    out = node;
  }
}

struct document {
  std::string name;
  typecrate node;
  typecrate shape;
  Json::Value json;
  std::string bin_bytes;
  std::string json_bytes;       // jsoncpp's text
  std::string strict_xml;
  std::string free_xml;
  std::string typecrate_json;   // Typecrate's text, read by both JSON readers
};

// ------------------------------------------------------------------ codecs

class json_codec {
 public:
  json_codec() : reader_(reader_builder_.newCharReader()) {
    writer_builder_["indentation"] = "";
    writer_builder_["commentStyle"] = "None";
  }
  std::string write(const Json::Value& value) const { return Json::writeString(writer_builder_, value); }
  bool read(const std::string& text, Json::Value& value) const {
    std::string errors;
    return reader_->parse(text.data(), text.data() + text.size(), &value, &errors);
  }

 private:
  Json::StreamWriterBuilder writer_builder_;
  Json::CharReaderBuilder reader_builder_;
  std::unique_ptr<Json::CharReader> reader_;
};

std::string bin_encode(const typecrate& node) {
  uint32_t size = 0;
  node.encode_to_buffer(nullptr, size);
  std::string out(size, '\0');
  if (node.encode_to_buffer(out.data(), size) != te::TYPECRATE_OK) return {};
  return out;
}

bool bin_decode(const typecrate& shape, const std::string& bytes, typecrate& out) {
  out = shape;
  uint32_t size = static_cast<uint32_t>(bytes.size());
  return out.decode_from_buffer(bytes.data(), size) == te::TYPECRATE_OK;
}

std::string text_encode(const typecrate& source, uint8_t format, uint32_t flags) {
  typecrate node(source);
  node.set_format(format);
  node.set_flag(te::TYPECRATE_FLAG_ALL, false);
  node.set_flag(flags, true);
  uint32_t size = 0;
  node.encode_to_buffer(nullptr, size);
  std::string out(size, '\0');
  if (node.encode_to_buffer(out.data(), size) != te::TYPECRATE_OK) return {};
  return out;
}

bool text_decode(const std::string& text, uint8_t format, uint32_t flags, typecrate& out) {
  out.set_format(format);
  out.set_flag(flags, true);
  uint32_t size = static_cast<uint32_t>(text.size());
  return out.decode_from_buffer(text.data(), size) == te::TYPECRATE_OK;
}

// expat doing its whole job on a document: every event is delivered, to
// handlers that do nothing.
void XMLCALL ignore_start(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL ignore_end(void*, const XML_Char*) {}
void XMLCALL ignore_text(void*, const XML_Char*, int) {}

bool expat_parse(const std::string& text) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (parser == nullptr) return false;
  XML_SetElementHandler(parser, ignore_start, ignore_end);
  XML_SetCharacterDataHandler(parser, ignore_text);
  const bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok;
}

// ------------------------------------------------------------------ timing

volatile size_t g_sink = 0;

// Runs body until min_seconds have passed; returns seconds per run.
template <typename Body>
double time_per_run(double min_seconds, Body body) {
  using clock = std::chrono::steady_clock;
  body();  // warm-up
  size_t runs = 0;
  const auto start = clock::now();
  double elapsed = 0;
  do {
    body();
    ++runs;
    elapsed = std::chrono::duration<double>(clock::now() - start).count();
  } while (elapsed < min_seconds);
  return elapsed / static_cast<double>(runs);
}

// One comparison: MB/s of each side over its own bytes, and the time ratio.
void report_pair(const std::string& name, const char* what, size_t ours_bytes, double ours_seconds, size_t theirs_bytes,
                 double theirs_seconds) {
  const double mb = 1024.0 * 1024.0;
  std::printf("%-14s %-13s %12.1f %12.1f %12.0f %12.0f %9.2f\n", name.c_str(), what,
              static_cast<double>(ours_bytes) / ours_seconds / mb, static_cast<double>(theirs_bytes) / theirs_seconds / mb,
              1.0 / ours_seconds, 1.0 / theirs_seconds, ours_seconds / theirs_seconds);
}

void report(const document& doc, const char* direction, double bin_seconds, double json_seconds) {
  const double mb = 1024.0 * 1024.0;
  std::printf("%-14s %-7s %12.1f %12.1f %12.0f %12.0f %9.2f\n", doc.name.c_str(), direction,
              static_cast<double>(doc.bin_bytes.size()) / bin_seconds / mb,
              static_cast<double>(doc.json_bytes.size()) / json_seconds / mb, 1.0 / bin_seconds,
              1.0 / json_seconds, bin_seconds / json_seconds);
}

}  // namespace

int main(int argc, char** argv) {
  double min_seconds = 1.0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      min_seconds = 0.02;
    } else if (std::strcmp(argv[i], "--min-seconds") == 0 && i + 1 < argc) {
      min_seconds = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--quick] [--min-seconds S]\n", argv[0]);
      return 2;
    }
  }

  generator gen(20240917);
  std::vector<document> docs(3);
  docs[0].name = "small record";
  gen.record(docs[0].node);
  docs[1].name = "1000 records";
  for (int i = 0; i < 1000; ++i) gen.record(docs[1].node.as_list().emplace_back());
  docs[2].name = "mixed ~1 MB";
  gen.mixed_tree(docs[2].node, (1 << 20) + (1 << 17));

  json_codec json;
  for (document& doc : docs) {
    doc.node.set_format(te::TYPECRATE_FORMAT_BIN);
    doc.shape = doc.node;
    make_template(doc.shape);
    doc.json = to_json(doc.node);
    doc.bin_bytes = bin_encode(doc.node);
    doc.json_bytes = json.write(doc.json);
    // Each decode gives the source back before anything is timed.
    typecrate bin_back;
    Json::Value json_back;
    if (doc.bin_bytes.empty() || !bin_decode(doc.shape, doc.bin_bytes, bin_back) || !bin_back.is_equal(doc.node)) {
      std::fprintf(stderr, "%s: BIN round trip failed\n", doc.name.c_str());
      return 1;
    }
    if (!json.read(doc.json_bytes, json_back) || json_back != doc.json) {
      std::fprintf(stderr, "%s: JSON round trip failed\n", doc.name.c_str());
      return 1;
    }

    typecrate free_shape;
    to_free_shape(doc.node, free_shape.map_item("doc"));
    doc.strict_xml = text_encode(doc.node, te::TYPECRATE_FORMAT_XML, 0);
    doc.free_xml = text_encode(free_shape, te::TYPECRATE_FORMAT_XML, te::TYPECRATE_XML_FREE);
    doc.typecrate_json = text_encode(doc.node, te::TYPECRATE_FORMAT_JSON, 0);
    typecrate strict_back, free_back, json_text_back;
    Json::Value jsoncpp_back;
    // Free XML reads integers back as text, which writes the same document again.
    if (!text_decode(doc.strict_xml, te::TYPECRATE_FORMAT_XML, 0, strict_back) || !strict_back.is_equal(doc.node) ||
        !text_decode(doc.free_xml, te::TYPECRATE_FORMAT_XML, te::TYPECRATE_XML_FREE, free_back) ||
        text_encode(free_back, te::TYPECRATE_FORMAT_XML, te::TYPECRATE_XML_FREE) != doc.free_xml ||
        !expat_parse(doc.strict_xml) || !expat_parse(doc.free_xml)) {
      std::fprintf(stderr, "%s: XML round trip failed\n", doc.name.c_str());
      return 1;
    }
    if (!text_decode(doc.typecrate_json, te::TYPECRATE_FORMAT_JSON, 0, json_text_back) ||
        !json_text_back.is_equal(doc.node) || !json.read(doc.typecrate_json, jsoncpp_back) || jsoncpp_back != doc.json) {
      std::fprintf(stderr, "%s: Typecrate JSON round trip failed\n", doc.name.c_str());
      return 1;
    }
  }

  std::printf("Typecrate BIN vs jsoncpp %s, at least %.2f s per case%s\n", JSONCPP_VERSION_STRING, min_seconds,
              min_seconds < 0.1 ? " (quick mode: figures are rough)" : "");
  std::printf("Timed: encode = Typecrate encode_to_buffer into a caller buffer of the right size /\n"
              "       jsoncpp writeString (compact) into a new std::string;\n"
              "       decode = Typecrate copy of the empty template + decode_from_buffer /\n"
              "       jsoncpp CharReader::parse into a new Json::Value.\n"
              "Not timed: building the documents, their templates and the checks.\n"
              "MB/s counts each format's own bytes; ratio = BIN time per document / jsoncpp time.\n\n");
  for (const document& doc : docs) {
    std::printf("%-14s BIN %zu bytes, JSON %zu bytes\n", doc.name.c_str(), doc.bin_bytes.size(), doc.json_bytes.size());
  }
  std::printf("\n%-14s %-7s %12s %12s %12s %12s %9s\n", "document", "dir", "BIN MB/s", "JSON MB/s", "BIN docs/s",
              "JSON docs/s", "ratio");

  for (const document& doc : docs) {
    std::vector<char> buffer(doc.bin_bytes.size());
    const double bin_encode_s = time_per_run(min_seconds, [&] {
      uint32_t size = static_cast<uint32_t>(buffer.size());
      doc.node.encode_to_buffer(buffer.data(), size);
      g_sink = g_sink + size;
    });
    const double json_encode_s = time_per_run(min_seconds, [&] { g_sink = g_sink + json.write(doc.json).size(); });
    report(doc, "encode", bin_encode_s, json_encode_s);

    const double bin_decode_s = time_per_run(min_seconds, [&] {
      typecrate out;
      bin_decode(doc.shape, doc.bin_bytes, out);
      g_sink = g_sink + out.size();
    });
    const double json_decode_s = time_per_run(min_seconds, [&] {
      Json::Value out;
      json.read(doc.json_bytes, out);
      g_sink = g_sink + out.size();
    });
    report(doc, "decode", bin_decode_s, json_decode_s);
  }

  std::printf("\nTypecrate XML decode vs a bare expat %d.%d.%d parse of the same document\n", XML_MAJOR_VERSION,
              XML_MINOR_VERSION, XML_MICRO_VERSION);
  std::printf("Timed: Typecrate decode_from_buffer into a new node / expat XML_Parse of the whole text\n"
              "       with element and text handlers that do nothing (parser creation included in both).\n"
              "The free document is the same data with one root element and an element per list item.\n"
              "ratio = Typecrate time per document / expat time.\n\n");
  for (const document& doc : docs) {
    std::printf("%-14s strict XML %zu bytes, free XML %zu bytes\n", doc.name.c_str(), doc.strict_xml.size(),
                doc.free_xml.size());
  }
  std::printf("\n%-14s %-13s %12s %12s %12s %12s %9s\n", "document", "mode", "TC MB/s", "expat MB/s", "TC docs/s",
              "expat docs/s", "ratio");
  for (const document& doc : docs) {
    const struct {
      const char* mode;
      const std::string& text;
      uint32_t flags;
    } modes[] = {{"decode strict", doc.strict_xml, 0}, {"decode free", doc.free_xml, te::TYPECRATE_XML_FREE}};
    for (const auto& m : modes) {
      const double ours = time_per_run(min_seconds, [&] {
        typecrate out;
        text_decode(m.text, te::TYPECRATE_FORMAT_XML, m.flags, out);
        g_sink = g_sink + out.size();
      });
      const double theirs = time_per_run(min_seconds, [&] { g_sink = g_sink + expat_parse(m.text); });
      report_pair(doc.name, m.mode, m.text.size(), ours, m.text.size(), theirs);
    }
  }

  std::printf("\nTypecrate JSON vs jsoncpp %s on the same documents\n", JSONCPP_VERSION_STRING);
  std::printf("Timed: encode = Typecrate encode_to_buffer into a caller buffer of the right size /\n"
              "       jsoncpp writeString (compact) into a new std::string;\n"
              "       decode = both read Typecrate's text: decode_from_buffer into a new node /\n"
              "       CharReader::parse into a new Json::Value.\n"
              "MB/s counts each side's own text; ratio = Typecrate time per document / jsoncpp time.\n\n");
  for (const document& doc : docs) {
    std::printf("%-14s Typecrate JSON %zu bytes, jsoncpp JSON %zu bytes\n", doc.name.c_str(), doc.typecrate_json.size(),
                doc.json_bytes.size());
  }
  std::printf("\n%-14s %-13s %12s %12s %12s %12s %9s\n", "document", "dir", "TC MB/s", "jsoncpp MB/s", "TC docs/s",
              "jsoncpp docs/s", "ratio");
  for (const document& doc : docs) {
    typecrate source(doc.node);
    source.set_format(te::TYPECRATE_FORMAT_JSON);
    std::vector<char> buffer(doc.typecrate_json.size());
    const double ours_encode = time_per_run(min_seconds, [&] {
      uint32_t size = static_cast<uint32_t>(buffer.size());
      source.encode_to_buffer(buffer.data(), size);
      g_sink = g_sink + size;
    });
    const double theirs_encode = time_per_run(min_seconds, [&] { g_sink = g_sink + json.write(doc.json).size(); });
    report_pair(doc.name, "encode", doc.typecrate_json.size(), ours_encode, doc.json_bytes.size(), theirs_encode);

    const double ours_decode = time_per_run(min_seconds, [&] {
      typecrate out;
      text_decode(doc.typecrate_json, te::TYPECRATE_FORMAT_JSON, 0, out);
      g_sink = g_sink + out.size();
    });
    const double theirs_decode = time_per_run(min_seconds, [&] {
      Json::Value out;
      json.read(doc.typecrate_json, out);
      g_sink = g_sink + out.size();
    });
    report_pair(doc.name, "decode", doc.typecrate_json.size(), ours_decode, doc.typecrate_json.size(), theirs_decode);
  }
  return 0;
}
