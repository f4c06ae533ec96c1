// Fuzz target for the UltraStar text reader.
//
// For every input: decode_song_text gives valid UTF-8; parse_usdx_text either refuses the text
// with one of its four messages or gives a song that keeps the parser's promises (the four
// required values set, BPM above 0, no empty line, no negative duration, no empty optional
// text); the transcript built from it is an object whose pretty text parses back to it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "common/utf8.hpp"
#include "core_error/core_error.hpp"
#include "json/text_decoder.hpp"
#include "json/writer.hpp"
#include "usdx/song_text.hpp"
#include "usdx/usdx_parser.hpp"
#include "usdx/usdx_transcript.hpp"

namespace core = quill::core;

namespace {

constexpr std::size_t kMaxInput = 4096;

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "usdx_parser_fuzz: %s\n%.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

bool is_parse_message(std::string_view message) {
  return message == "Missing #TITLE tag" || message == "Missing #ARTIST tag" ||
         message == "Missing #AUDIO/#MP3 tag" || message == "Missing or invalid #BPM tag";
}

void check_optional(const std::optional<std::string>& value, const char* name) {
  if (value && value->empty()) fail("empty optional text", name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return -1;
  const std::string text =
      core::decode_song_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!quill::core::is_valid_utf8(text)) fail("decoded text is not UTF-8", text);

  core::UsdxSong song;
  try {
    song = core::parse_usdx_text(text);
  } catch (const core::CoreError& error) {
    if (!is_parse_message(error.what())) fail("unexpected error", error.what());
    return 0;
  }
  if (song.title.empty() || song.artist.empty() || song.audio.empty()) fail("missing tag");
  if (!(song.bpm > 0)) fail("BPM not above 0");
  for (const auto& line : song.lines) {
    if (line.empty()) fail("empty line");
    for (const core::UsdxNote& note : line) {
      if (note.duration < 0) fail("negative duration", note.text);
    }
  }
  check_optional(song.vocals, "vocals");
  check_optional(song.instrumental, "instrumental");
  check_optional(song.video, "video");
  check_optional(song.cover, "cover");
  check_optional(song.language, "language");
  check_optional(song.edition, "edition");

  const quill::json::Value transcript = core::build_usdx_transcript(song);
  const std::string pretty = quill::json::to_text(transcript, quill::json::Layout::Pretty);
  try {
    if (!(quill::json::parse(pretty) == transcript)) fail("transcript changes through its text");
  } catch (const quill::json::Error&) {
    fail("transcript text does not parse", pretty);
  }
  return 0;
}
