#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/decoder.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "song/song_origin.hpp"

namespace quill::core {

// Where the timed lyrics of a transcript come from. Declaration order is fixed: it orders the
// names in error messages. The names are the JSON names.
enum class TranscriptSource : std::uint8_t { Lyrics, Generated, Usdx, Lrc };
inline constexpr std::array<std::string_view, 4> kTranscriptSourceNames = {"Lyrics", "Generated",
                                                                           "Usdx", "Lrc"};

// The component files of an imported UltraStar song.
struct UsdxBundle {
  std::filesystem::path txt_path;
  std::filesystem::path audio;
  std::optional<std::filesystem::path> vocals;
  std::optional<std::filesystem::path> instrumental;
  std::optional<std::filesystem::path> video;

  friend bool operator==(const UsdxBundle&, const UsdxBundle&) = default;
};

// One song of the library. Fields in declaration order: the order of the stored payload's keys
// and of the array form's elements. Build with designated initialisers and pass the result
// through normalize_song.
struct Song {
  std::filesystem::path path;
  std::string file_hash;
  std::string title;
  std::string artist;
  std::string album;
  double duration_secs = 0.0;
  std::optional<std::filesystem::path> album_art_path;
  bool is_analyzed = false;
  std::optional<std::string> language;
  std::optional<TranscriptSource> transcript_source;
  std::optional<std::string> key;
  std::optional<std::string> override_key;
  double tempo = 1.0;
  std::int32_t key_offset = 0;
  bool is_video = false;
  std::optional<UsdxBundle> usdx;
  SongOrigin origin;
  bool no_stems = false;

  friend bool operator==(const Song&, const Song&) = default;
};

// A non-finite duration or tempo is written as null, which no decoder takes back: a stored song
// holding one would drop out of the library. Every song is normalised where it is built or
// changed: a non-finite duration becomes 0, a non-finite tempo 1.0.
void normalize_song(Song& song) noexcept;

// Every field, in declaration order (the UltraStar bundle's too). Throws json::Error "path
// contains invalid UTF-8 characters" for a path without a text form.
void encode_song(json::Encoder& out, const Song& song);
Song decode_song(json::Decoder& in);

// The compact payload text of the songs table.
std::string write_song_json(const Song& song);
json::Value song_to_value(const Song& song);
// One song; only whitespace may follow it.
Song read_song_json(std::string_view text);
Song song_from_value(const json::Value& value);

}  // namespace quill::core
