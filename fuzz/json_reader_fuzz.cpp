// Fuzz target for the JSON text reader.
//
// For every input:
//  1. json::parse. When it succeeds, the compact and the pretty text of the value must parse
//     back to an equal value, and writing that value again must give the same compact text.
//  2. The input is decoded through the library's own record codecs: a song (the stored payload
//     of the songs table, with its tagged origin, optional USDX bundle and unit enumeration) and
//     the legacy songs store (counts and a list of songs). When that succeeds, the record must
//     survive its own encoders (text and value), and the value decoder must read the parsed
//     input to the same record.
// json::Error is the expected way for an input to fail, and every text reader error carries a
// position. Anything else (a crash, a sanitizer report, another exception, a broken round trip)
// aborts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.hpp"
#include "json/text_decoder.hpp"
#include "json/value_decoder.hpp"
#include "json/writer.hpp"
#include "song/library_listing.hpp"
#include "song/song.hpp"

namespace core = quill::core;
namespace json = quill::json;

namespace {

constexpr std::size_t kMaxInput = 4096;

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "json_reader_fuzz: %s\n%.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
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
  check_typed<core::Song>(input, core::decode_song, core::encode_song);
  check_typed<core::SongsStore>(input, core::decode_songs_store, core::encode_songs_store);
  return 0;
}
