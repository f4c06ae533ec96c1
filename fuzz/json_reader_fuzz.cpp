// Fuzz target for the JSON text reader.
//
// For every input:
//  1. json::parse. When it succeeds, the compact and the pretty text of the value must parse
//     back to an equal value, and writing that value again must give the same compact text.
//  2. The input is decoded as a small record (and as a list of them) through decode_text. When
//     that succeeds, the record must survive its own encoders (text and value), and the value
//     decoder must read the parsed input to the same record.
// json::Error is the expected way for an input to fail, and every text reader error carries a
// position. Anything else (a crash, a sanitizer report, another exception, a broken round trip)
// aborts.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.hpp"
#include "json/fields.hpp"
#include "json/text_decoder.hpp"
#include "json/value_decoder.hpp"
#include "json/writer.hpp"

namespace json = quill::json;

namespace {

constexpr std::size_t kMaxInput = 4096;

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "json_reader_fuzz: %s\n%.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

// --- a small record with one field of every kind the record codecs use ---

// Tagged by "kind": {"kind":"local_file"} or {"kind":"plex","item_id":...,"part_key":...}.
struct Origin {
  enum class Kind : std::uint8_t { LocalFile, Plex };
  Kind kind = Kind::LocalFile;
  std::string item_id;
  std::string part_key;
  std::optional<std::string> container;
  std::optional<std::string> cover_tag;

  bool operator==(const Origin&) const = default;
};

enum class Source : std::uint8_t { Lyrics, Generated, Usdx, Lrc };
constexpr std::array<std::string_view, 4> kSourceNames = {"Lyrics", "Generated", "Usdx", "Lrc"};

struct Sample {
  std::string title;
  std::optional<std::string> language;
  std::vector<std::string> tags;
  double duration = 0;
  std::uint64_t plays = 0;
  std::int32_t offset = 0;
  std::optional<Source> source;
  Origin origin;

  bool operator==(const Sample&) const = default;
};

constexpr std::array<json::Field, 8> kSampleFields = {{
    {"title", json::Presence::Required},
    {"language", json::Presence::Optional},
    {"tags", json::Presence::Defaulted},
    {"duration", json::Presence::Required},
    {"plays", json::Presence::Defaulted},
    {"offset", json::Presence::Required},
    {"source", json::Presence::Optional},
    {"origin", json::Presence::Defaulted},
}};
constexpr json::RecordShape kSampleShape{"Sample", kSampleFields};

constexpr std::array<std::string_view, 2> kOriginKinds = {"local_file", "plex"};
constexpr json::TaggedShape kOriginShape{"kind", "SampleOrigin", kOriginKinds};
constexpr std::array<json::Field, 4> kPlexFields = {{
    {"item_id", json::Presence::Required},
    {"part_key", json::Presence::Required},
    {"container", json::Presence::Optional},
    {"cover_tag", json::Presence::Optional},
}};

Origin read_origin(json::Decoder& d) {
  Origin origin;
  json::read_tagged(d, kOriginShape, [&](std::size_t variant, const json::TaggedFields& fields) {
    origin.kind = static_cast<Origin::Kind>(variant);
    if (origin.kind == Origin::Kind::LocalFile) return;
    fields.read("Plex", kPlexFields, [&](std::size_t index, json::Decoder& f) {
      switch (index) {
        case 0:
          origin.item_id = json::read_text(f);
          break;
        case 1:
          origin.part_key = json::read_text(f);
          break;
        case 2:
          origin.container = json::read_optional(f, json::read_text);
          break;
        default:
          origin.cover_tag = json::read_optional(f, json::read_text);
          break;
      }
    });
  });
  return origin;
}

Sample read_sample(json::Decoder& d) {
  Sample s;
  json::read_record(d, kSampleShape, [&](std::size_t index, json::Decoder& f) {
    switch (index) {
      case 0:
        s.title = json::read_text(f);
        break;
      case 1:
        s.language = json::read_optional(f, json::read_text);
        break;
      case 2:
        s.tags = json::read_list(f, json::read_text);
        break;
      case 3:
        s.duration = json::read_f64(f);
        break;
      case 4:
        s.plays = json::read_u64(f);
        break;
      case 5:
        s.offset = json::read_i32(f);
        break;
      case 6:
        s.source = json::read_optional(
            f, [](json::Decoder& e) { return json::read_unit_enum<Source>(e, kSourceNames); });
        break;
      default:
        s.origin = read_origin(f);
        break;
    }
  });
  return s;
}

std::vector<Sample> read_samples(json::Decoder& d) {
  return json::read_list(d, read_sample);
}

void write_origin(json::Encoder& e, const Origin& origin) {
  e.begin_object();
  e.key("kind");
  e.string(kOriginKinds[static_cast<std::size_t>(origin.kind)]);
  if (origin.kind == Origin::Kind::Plex) {
    e.key("item_id");
    e.string(origin.item_id);
    e.key("part_key");
    e.string(origin.part_key);
    e.key("container");
    e.optional_string(origin.container);
    e.key("cover_tag");
    e.optional_string(origin.cover_tag);
  }
  e.end_object();
}

void write_sample(json::Encoder& e, const Sample& s) {
  e.begin_object();
  e.key("title");
  e.string(s.title);
  e.key("language");
  e.optional_string(s.language);
  e.key("tags");
  e.begin_array();
  for (const std::string& tag : s.tags) e.string(tag);
  e.end_array();
  e.key("duration");
  e.f64(s.duration);
  e.key("plays");
  e.u64(s.plays);
  e.key("offset");
  e.i64(s.offset);
  e.key("source");
  if (s.source) {
    e.string(kSourceNames[static_cast<std::size_t>(*s.source)]);
  } else {
    e.null();
  }
  e.key("origin");
  write_origin(e, s.origin);
  e.end_object();
}

void write_samples(json::Encoder& e, const std::vector<Sample>& samples) {
  e.begin_array();
  for (const Sample& s : samples) write_sample(e, s);
  e.end_array();
}

// --- checks ---

// Parses text this program wrote; failing to read our own output is a finding.
json::Value reparse(const std::string& text, const char* what) {
  try {
    return json::parse(text);
  } catch (const json::Error& e) {
    fail(what, text + "\n" + e.what());
  }
}

// Runs a text reader; a json::Error must carry its position. Returns whether it succeeded.
template <class Fn>
bool expect_only_positioned_errors(Fn&& run) {
  try {
    run();
    return true;
  } catch (const json::Error& e) {
    if (!e.has_position()) fail("text reader error without a position", e.what());
    return false;
  }
}

void check_value_round_trip(std::string_view input) {
  json::Value value;
  if (!expect_only_positioned_errors([&] { value = json::parse(input); })) return;

  const std::string compact = json::to_text(value);
  const std::string pretty = json::to_text(value, json::Layout::Pretty);
  const json::Value from_compact = reparse(compact, "compact text does not parse");
  const json::Value from_pretty = reparse(pretty, "pretty text does not parse");
  if (!(from_compact == value)) fail("compact text parses to another value", compact);
  if (!(from_pretty == value)) fail("pretty text parses to another value", pretty);
  // Equality cannot see the sign of a zero; the text can.
  if (json::to_text(from_compact) != compact) fail("compact text is not stable", compact);
  if (json::to_text(from_pretty) != compact) fail("pretty text reads back differently", pretty);
}

template <class T, class Read, class Write>
void check_typed(std::string_view input, Read read, Write write) {
  std::optional<T> decoded;
  if (!expect_only_positioned_errors([&] { decoded = json::decode_text(input, read); })) return;

  auto encode = [&](json::Encoder& e) { write(e, *decoded); };
  const std::string text = json::encode_text(encode);
  std::optional<T> again;
  try {
    again = json::decode_text(text, read);
  } catch (const json::Error& e) {
    fail("encoded record does not decode", text + "\n" + e.what());
  }
  if (!(*again == *decoded)) fail("record changes through its text", text);
  // The pretty encoding holds the same members, laid out differently.
  const std::string pretty = json::encode_text(encode, json::Layout::Pretty);
  if (!(reparse(pretty, "pretty record text does not parse") ==
        reparse(text, "record text does not parse"))) {
    fail("pretty and compact encodings differ", pretty);
  }

  const json::Value value = json::encode_value(encode);
  try {
    if (!(json::decode_value(value, read) == *decoded)) {
      fail("record changes through its value", json::to_text(value));
    }
  } catch (const json::Error& e) {
    fail("built value does not decode", json::to_text(value) + "\n" + e.what());
  }

  // The value reader accepts whatever the text reader accepts, with the same result (the text
  // reader is the stricter one: it refuses repeated keys).
  json::Value parsed;
  try {
    parsed = json::parse(input);
  } catch (const json::Error& e) {
    // Only nesting beyond the limit inside a skipped member, which the text reader passes over.
    if (e.message() != "recursion limit exceeded") {
      fail("parse refuses what the text reader took", std::string(input) + "\n" + e.what());
    }
    return;
  }
  try {
    if (!(json::decode_value(parsed, read) == *decoded)) {
      fail("value reader decodes the input differently", input);
    }
  } catch (const json::Error& e) {
    fail("value reader refuses what the text reader took", std::string(input) + "\n" + e.what());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return -1;  // keep out of the corpus
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  check_value_round_trip(input);
  check_typed<Sample>(input, read_sample, write_sample);
  check_typed<std::vector<Sample>>(input, read_samples, write_samples);
  return 0;
}
