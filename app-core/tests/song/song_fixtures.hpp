#pragma once

#include <string>
#include <utility>

#include "json/error.hpp"
#include "song/song.hpp"

namespace quill::core::test {

// The full text of the error a call throws (message and, from text, its position).
template <class Fn>
std::string error_text(Fn&& fn) {
  try {
    std::forward<Fn>(fn)();
  } catch (const json::Error& error) {
    return error.what();
  }
  return "<no error>";
}

// The message alone, without the position suffix.
template <class Fn>
std::string error_message(Fn&& fn) {
  try {
    std::forward<Fn>(fn)();
  } catch (const json::Error& error) {
    return error.message();
  }
  return "<no error>";
}

inline constexpr const char* kHash = "0123456789abcdef0123456789abcdef";

// A local song with every optional field none and no shift.
inline Song plain_song() {
  return Song{
      .path = "/music/Artist/Song.mp3",
      .file_hash = kHash,
      .title = "Song",
      .artist = "Artist",
      .album = "Album",
      .duration_secs = 200.0,
  };
}

// Every field set, every origin field set but one.
inline Song full_song() {
  return Song{
      .path = "/music/Artist/Song.mp3",
      .file_hash = kHash,
      .title = "Title \"quoted\"",
      .artist = "Artist",
      .album = "Album",
      .duration_secs = 215.34,
      .album_art_path = "/cache/fedcba9876543210fedcba9876543210_cover.jpg",
      .is_analyzed = true,
      .language = "ja",
      .transcript_source = TranscriptSource::Lrc,
      .key = "C#m",
      .override_key = "Dm",
      .tempo = 0.9,
      .key_offset = -3,
      .is_video = true,
      .usdx = UsdxBundle{.txt_path = "/usdx/song.txt",
                         .audio = "/usdx/song.mp3",
                         .vocals = "/usdx/vocals.mp3",
                         .video = "/usdx/video.mp4"},
      .origin =
          SongOrigin::Plex{
              .item_id = "123", .part_key = "/library/parts/9/file.flac", .container = "flac"},
      .no_stems = true,
  };
}

}  // namespace quill::core::test
