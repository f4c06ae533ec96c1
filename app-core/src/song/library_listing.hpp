#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/decoder.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "song/song.hpp"

namespace quill::core {

// The library's counts and label. The zero value is what a failed lookup answers.
struct SongsMeta {
  std::uint64_t count = 0;
  std::string folder;
  std::uint64_t processed_count = 0;
  std::uint64_t songs_count = 0;
  std::uint64_t videos_count = 0;
  std::uint64_t analyzed_count = 0;
  // Whether the library is still being filled (the newest scan of the library source is under
  // way, or the legacy song store is being imported), how many song files the newest scan could
  // not read once it has ended, and why it failed when it did, until the next scan starts: what
  // tells a scan that found nothing, or one that failed, from one that has not stored anything
  // yet. Filled by the scanner (songs_meta_with_scan_state).
  bool scanning = false;
  std::uint64_t unreadable_count = 0;
  std::optional<std::string> scan_error;

  friend bool operator==(const SongsMeta&, const SongsMeta&) = default;
};

// One page of a song listing with the counts of the whole filtered listing; also the form of the
// legacy songs.json. The empty value is what a failed page query answers.
struct SongsStore {
  std::uint64_t count = 0;
  std::string folder;
  std::vector<Song> processed;
  std::uint64_t processed_count = 0;
  std::uint64_t analyzed_count = 0;
  std::uint64_t analysis_busy_count = 0;

  friend bool operator==(const SongsStore&, const SongsStore&) = default;
};

// One library menu entry. Counts are camelCase in JSON, unlike SongsMeta's.
struct LibraryMenuItem {
  std::string value;
  std::string label;
  std::uint64_t analysed_count = 0;
  std::uint64_t queued_count = 0;
  std::uint64_t analysing_count = 0;
  std::uint64_t count = 0;
  std::optional<std::uint32_t> depth;  // folder entries only; the key is left out otherwise

  friend bool operator==(const LibraryMenuItem&, const LibraryMenuItem&) = default;
};

struct LibraryMenuItems {
  std::vector<LibraryMenuItem> hot;
  std::vector<LibraryMenuItem> no_metadata;
  std::vector<LibraryMenuItem> artists;
  std::vector<LibraryMenuItem> albums;
  std::vector<LibraryMenuItem> playlists;
  std::vector<LibraryMenuItem> folders;

  friend bool operator==(const LibraryMenuItems&, const LibraryMenuItems&) = default;
};

void encode_songs_meta(json::Encoder& out, const SongsMeta& meta);
// Throws json::Error when a song of the page has a path without a text form.
void encode_songs_store(json::Encoder& out, const SongsStore& store);
void encode_library_menu_item(json::Encoder& out, const LibraryMenuItem& item);
void encode_library_menu_items(json::Encoder& out, const LibraryMenuItems& items);

// The menu is answered as JSON text written ahead, and brought up to date as text without
// decoding it (library_db/menu/library_menu.hpp). These write an entry of that text: the bytes the
// JSON layer writes for the entry's value, keys in ascending byte order. The one writer of the
// menu's entries.
void append_menu_item_text(std::string& out, const LibraryMenuItem& item);
// An entry from its parts, value and label as they stand between a JSON string's quotes
// (escaped); the counts must not be negative.
struct MenuItemCounts {
  std::int64_t count = 0;
  std::int64_t analysed = 0;
  std::int64_t queued = 0;
  std::int64_t analysing = 0;
};
void append_menu_item_text(std::string& out, std::string_view escaped_value,
                           std::string_view escaped_label, const MenuItemCounts& counts,
                           std::optional<std::uint32_t> depth);

// Object or array form (count, folder and processed required; the other counts default to 0).
SongsStore decode_songs_store(json::Decoder& in);

json::Value songs_meta_to_value(const SongsMeta& meta);
// Compact text, for the page global injected at start-up.
std::string songs_meta_to_json(const SongsMeta& meta);
json::Value songs_store_to_value(const SongsStore& store);
json::Value library_menu_items_to_value(const LibraryMenuItems& items);
// The legacy songs.json text; only whitespace may follow the value.
SongsStore read_songs_store_json(std::string_view text);

}  // namespace quill::core
