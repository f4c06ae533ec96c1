/*
 * Reads and writes a song's lyrics file, a JSON object of lines and optional time windows. One
 * table, kLyricsFile, serves both directions, so a change to it affects reading files already on
 * disk as well as writing new ones. Writing always ends in write_lyrics_json; write_lyrics_lines
 * only builds the record for it.
 */
#include "lyrics/lyrics_file.hpp"

#include "blake3/blake3.hpp"
#include "cache/song_cache_files.hpp"
#include "json/error.hpp"
#include "json/record.hpp"
#include "json/text_decoder.hpp"
#include "platform/file_io.hpp"

namespace quill::core {

namespace {

using P = json::Presence;

constexpr auto kLineWindow =
    json::record("LineWindow", json::field("start", P::Required, &LineWindow::start),
                 json::field("end", P::Required, &LineWindow::end));

// Windows that hold their default are left out, so a file written from lines alone has just the
// "lines" key.
constexpr auto kLyricsFile = json::record(
    "LyricsFile", json::field("lines", P::Required, &LyricsFile::lines),
    json::field("windows", P::Optional, &LyricsFile::windows, kLineWindow).omit_when_default());

LyricsFile decode_lyrics_file(json::Decoder& in) {
  return kLyricsFile.read(in);
}

}  // namespace

void encode_lyrics_file(json::Encoder& out, const LyricsFile& file) {
  kLyricsFile.write(out, file);
}

json::Value lyrics_file_to_value(const LyricsFile& file) {
  return json::encode_value([&](json::Encoder& out) { encode_lyrics_file(out, file); });
}

std::filesystem::path write_lyrics_json(const std::filesystem::path& songs_cache_dir,
                                        std::string_view file_hash, const LyricsFile& file) {
  std::filesystem::path path = lyrics_path(songs_cache_dir, file_hash);
  // The text is encoded in full before the write starts, so a failing encoder leaves the old file
  // as it was.
  write_file_atomically(
      path, json::encode_text([&](json::Encoder& out) { encode_lyrics_file(out, file); },
                              json::Layout::Pretty));
  return path;
}

std::filesystem::path write_lyrics_lines(const std::filesystem::path& songs_cache_dir,
                                         std::string_view file_hash,
                                         const std::vector<std::string>& lines) {
  return write_lyrics_json(songs_cache_dir, file_hash, LyricsFile{.lines = lines});
}

std::optional<LyricsFile> read_lyrics_file(const std::filesystem::path& songs_cache_dir,
                                           std::string_view file_hash) {
  // None stands for a malformed hash, for no text from read_file and for text that does not
  // decode; the caller cannot tell them apart. Only json::Error is caught, so other exceptions
  // pass through.
  if (!is_file_hash(file_hash)) return std::nullopt;
  const std::optional<std::string> text = read_file(lyrics_path(songs_cache_dir, file_hash));
  if (!text) return std::nullopt;
  try {
    return json::decode_text(*text, decode_lyrics_file);
  } catch (const json::Error&) {
    return std::nullopt;
  }
}

}  // namespace quill::core
