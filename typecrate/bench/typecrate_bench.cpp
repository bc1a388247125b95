// Throughput of Typecrate's codecs against reference libraries on the same data.
//
//   typecrate_bench [--quick] [--min-seconds S]
//   typecrate_bench --profile CASE DOCUMENT SECONDS [--reference]
//
// --profile runs one case on one document for the given seconds and nothing
// else, for a profiler (perf record, callgrind) to look at; with --reference
// it runs the reference library's side of the case instead. CASE is one of
// bin-encode, bin-decode, json-encode, json-decode, xml-strict, xml-free;
// DOCUMENT one of small, records, mixed.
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
// Memory is counted by this program's own operator new: the bytes one run
// takes from the allocator (its usable sizes), and for decodes the bytes the
// decoded tree still holds per node.
#include <expat.h>
#include <json/json.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "typecrate/core/typecrate.h"

using tesk::encoding::typecrate;
using tesk::encoding::typed_vector;
namespace te = tesk::encoding;

namespace {

// ------------------------------------------------------------------ memory

// Counted only while a measurement runs, so timed runs pay one branch per call.
bool g_counting = false;
size_t g_allocated = 0;  // bytes handed out since counting started
size_t g_freed = 0;      // bytes given back since counting started

void* counted_alloc(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  if (g_counting) g_allocated += malloc_usable_size(block);
  return block;
}

void counted_free(void* block) noexcept {
  if (block == nullptr) return;
  if (g_counting) g_freed += malloc_usable_size(block);
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_free(p); }

namespace {

// The allocator traffic of one call of body.
struct memory_use {
  size_t allocated = 0;  // bytes taken during the call
  size_t held = 0;       // of those, bytes still held when it returned
};

template <typename Body>
memory_use measure_memory(Body body) {
  g_allocated = 0;
  g_freed = 0;
  g_counting = true;
  body();
  g_counting = false;
  return {g_allocated, g_allocated - std::min(g_freed, g_allocated)};
}

size_t count_nodes(const typecrate& node) {
  size_t count = 1;
  if (const typed_vector* items = node.list()) {
    for (uint32_t i = 0; i < items->size(); ++i) count += count_nodes((*items)[i]);
  } else if (const te::typed_map* entries = node.map()) {
    for (const std::string& key : entries->keys()) count += count_nodes(*entries->find(key));
  }
  return count;
}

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
  typecrate json_source;        // node in the JSON format, for its encode
};

constexpr const char* kDocumentIds[] = {"small", "records", "mixed"};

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

// One timed pair: Typecrate's side and the reference's on the same document.
// Decodes leave their result in out, so the tree's memory can be told.
struct bench_case {
  const char* id;    // the --profile name
  const char* what;  // the row's label
  size_t ours_bytes;
  size_t theirs_bytes;
  std::function<void(typecrate& out)> ours;
  std::function<void()> theirs;
  bool decodes;
};

// The --profile loop, a function of its own so a profiler can collect only
// inside it (callgrind --collect-atstart=no --toggle-collect='*profile_runs*').
[[gnu::noinline]] double profile_runs(const bench_case& c, double seconds, bool reference) {
  size_t runs = 0;
  const double per_run = time_per_run(seconds, [&] {
    if (reference) {
      c.theirs();
    } else {
      typecrate out;
      c.ours(out);
      g_sink = g_sink + out.size();
    }
    ++runs;
  });
  std::printf("%zu runs\n", runs);
  return per_run;
}

// MB/s of each side over its own bytes, the time ratio and the memory columns:
// bytes one run takes from the allocator on each side, and for decodes the
// bytes the decoded tree holds per node.
void report(const std::string& document, const bench_case& c, double min_seconds) {
  const double ours_seconds = time_per_run(min_seconds, [&] {
    typecrate out;
    c.ours(out);
    g_sink = g_sink + out.size();
  });
  const double theirs_seconds = time_per_run(min_seconds, c.theirs);
  typecrate out;
  const memory_use ours_memory = measure_memory([&] { c.ours(out); });
  const memory_use theirs_memory = measure_memory(c.theirs);
  char per_node[32] = "-";
  if (c.decodes) std::snprintf(per_node, sizeof(per_node), "%.1f", static_cast<double>(ours_memory.held) /
                                                                       static_cast<double>(count_nodes(out)));
  const double mb = 1024.0 * 1024.0;
  std::printf("%-14s %-13s %10.1f %10.1f %10.0f %10.0f %7.2f %11zu %11zu %8s\n", document.c_str(), c.what,
              static_cast<double>(c.ours_bytes) / ours_seconds / mb,
              static_cast<double>(c.theirs_bytes) / theirs_seconds / mb, 1.0 / ours_seconds, 1.0 / theirs_seconds,
              ours_seconds / theirs_seconds, ours_memory.allocated, theirs_memory.allocated, per_node);
}

void print_header(const char* mode, const char* ours, const char* theirs) {
  std::printf("\n%-14s %-13s %7s MB/s %7s MB/s %5s doc/s %5s doc/s %7s %6s B/doc %6s B/doc %8s\n", "document", mode,
              ours, theirs, ours, theirs, "ratio", ours, theirs, "B/node");
}

}  // namespace

int main(int argc, char** argv) {
  double min_seconds = 1.0;
  const char* profile_case = nullptr;
  const char* profile_document = nullptr;
  bool profile_reference = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      min_seconds = 0.02;
    } else if (std::strcmp(argv[i], "--min-seconds") == 0 && i + 1 < argc) {
      min_seconds = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--reference") == 0) {
      profile_reference = true;
    } else if (std::strcmp(argv[i], "--profile") == 0 && i + 3 < argc) {
      profile_case = argv[++i];
      profile_document = argv[++i];
      min_seconds = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--quick] [--min-seconds S]\n       %s --profile CASE DOCUMENT SECONDS [--reference]\n",
                   argv[0], argv[0]);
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
    doc.json_source = doc.node;
    doc.json_source.set_format(te::TYPECRATE_FORMAT_JSON);
  }

  // The timed cases of each document, in the order they are printed.
  const auto cases_of = [&json](const document& doc) {
    std::vector<bench_case> cases;
    cases.push_back({"bin-encode", "encode", doc.bin_bytes.size(), doc.json_bytes.size(),
                     [&doc, buffer = std::string(doc.bin_bytes.size(), '\0')](typecrate&) mutable {
                       uint32_t size = static_cast<uint32_t>(buffer.size());
                       doc.node.encode_to_buffer(buffer.data(), size);
                       g_sink = g_sink + size;
                     },
                     [&] { g_sink = g_sink + json.write(doc.json).size(); }, false});
    cases.push_back({"bin-decode", "decode", doc.bin_bytes.size(), doc.json_bytes.size(),
                     [&doc](typecrate& out) { bin_decode(doc.shape, doc.bin_bytes, out); },
                     [&] {
                       Json::Value out;
                       json.read(doc.json_bytes, out);
                       g_sink = g_sink + out.size();
                     },
                     true});
    cases.push_back({"xml-strict", "decode strict", doc.strict_xml.size(), doc.strict_xml.size(),
                     [&doc](typecrate& out) { text_decode(doc.strict_xml, te::TYPECRATE_FORMAT_XML, 0, out); },
                     [&doc] { g_sink = g_sink + expat_parse(doc.strict_xml); }, true});
    cases.push_back({"xml-free", "decode free", doc.free_xml.size(), doc.free_xml.size(),
                     [&doc](typecrate& out) {
                       text_decode(doc.free_xml, te::TYPECRATE_FORMAT_XML, te::TYPECRATE_XML_FREE, out);
                     },
                     [&doc] { g_sink = g_sink + expat_parse(doc.free_xml); }, true});
    cases.push_back({"json-encode", "encode", doc.typecrate_json.size(), doc.json_bytes.size(),
                     [&doc, buffer = std::string(doc.typecrate_json.size(), '\0')](typecrate&) mutable {
                       uint32_t size = static_cast<uint32_t>(buffer.size());
                       doc.json_source.encode_to_buffer(buffer.data(), size);
                       g_sink = g_sink + size;
                     },
                     [&] { g_sink = g_sink + json.write(doc.json).size(); }, false});
    cases.push_back({"json-decode", "decode", doc.typecrate_json.size(), doc.typecrate_json.size(),
                     [&doc](typecrate& out) { text_decode(doc.typecrate_json, te::TYPECRATE_FORMAT_JSON, 0, out); },
                     [&] {
                       Json::Value out;
                       json.read(doc.typecrate_json, out);
                       g_sink = g_sink + out.size();
                     },
                     true});
    return cases;
  };

  if (profile_case != nullptr) {
    const document* doc = nullptr;
    for (size_t i = 0; i < docs.size(); ++i) {
      if (std::strcmp(profile_document, kDocumentIds[i]) == 0) doc = &docs[i];
    }
    const std::vector<bench_case> cases = doc != nullptr ? cases_of(*doc) : std::vector<bench_case>();
    for (const bench_case& c : cases) {
      if (std::strcmp(c.id, profile_case) != 0) continue;
      const double seconds = profile_runs(c, min_seconds, profile_reference);
      std::printf("%s%s on %s: %.0f runs/s, %.1f MB/s\n", c.id, profile_reference ? " (reference)" : "",
                  doc->name.c_str(), 1.0 / seconds,
                  static_cast<double>(profile_reference ? c.theirs_bytes : c.ours_bytes) / seconds / (1024.0 * 1024.0));
      return 0;
    }
    std::fprintf(stderr, "unknown case or document: %s %s\n", profile_case, profile_document);
    return 2;
  }

  std::printf("Typecrate vs jsoncpp %s and expat %d.%d.%d, at least %.2f s per case%s\n", JSONCPP_VERSION_STRING,
              XML_MAJOR_VERSION, XML_MINOR_VERSION, XML_MICRO_VERSION, min_seconds,
              min_seconds < 0.1 ? " (quick mode: figures are rough)" : "");
  std::printf("Not timed: building the documents, their templates and the checks.\n"
              "ratio = Typecrate time per document / the reference's; B/doc = bytes one run takes from the\n"
              "allocator; B/node = bytes the decoded tree holds per node.\n");

  std::printf("\nBIN vs jsoncpp: BIN encode_to_buffer into a buffer of the right size / jsoncpp writeString\n"
              "(compact) into a new std::string; BIN decode = copy of the empty template + decode_from_buffer /\n"
              "jsoncpp CharReader::parse into a new Json::Value. MB/s counts each format's own bytes.\n");
  for (const document& doc : docs) {
    std::printf("%-14s BIN %zu bytes, JSON %zu bytes\n", doc.name.c_str(), doc.bin_bytes.size(), doc.json_bytes.size());
  }
  print_header("dir", "BIN", "JSON");
  for (const document& doc : docs) {
    const std::vector<bench_case> cases = cases_of(doc);
    report(doc.name, cases[0], min_seconds);
    report(doc.name, cases[1], min_seconds);
  }

  std::printf("\nXML decode_from_buffer into a new node / a bare expat XML_Parse of the whole text with element\n"
              "and text handlers that do nothing (parser creation included in both). The free document is the\n"
              "same data with one root element and an element per list item.\n");
  for (const document& doc : docs) {
    std::printf("%-14s strict XML %zu bytes, free XML %zu bytes\n", doc.name.c_str(), doc.strict_xml.size(),
                doc.free_xml.size());
  }
  print_header("mode", "TC", "expat");
  for (const document& doc : docs) {
    const std::vector<bench_case> cases = cases_of(doc);
    report(doc.name, cases[2], min_seconds);
    report(doc.name, cases[3], min_seconds);
  }

  std::printf("\nJSON: encode_to_buffer into a buffer of the right size / jsoncpp writeString (compact); decode =\n"
              "both read Typecrate's text: decode_from_buffer into a new node / CharReader::parse into a new\n"
              "Json::Value. MB/s counts each side's own text.\n");
  for (const document& doc : docs) {
    std::printf("%-14s Typecrate JSON %zu bytes, jsoncpp JSON %zu bytes\n", doc.name.c_str(), doc.typecrate_json.size(),
                doc.json_bytes.size());
  }
  print_header("dir", "TC", "jsoncpp");
  for (const document& doc : docs) {
    const std::vector<bench_case> cases = cases_of(doc);
    report(doc.name, cases[4], min_seconds);
    report(doc.name, cases[5], min_seconds);
  }
  return 0;
}
