#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/decoder.hpp"
#include "json/value.hpp"
#include "song/song_sort.hpp"

namespace quill::core {

// The library menu's selection. An absent text and an empty one are kept apart; both select
// everything, as the library database reads them.
struct LibraryMenuFilters {
  std::optional<std::string> artist;
  std::optional<std::string> album;  // "<artist>\x1F<album>", or "unknown_album"
  std::optional<std::string> playlist;
  std::optional<std::string> query;
  std::optional<std::string> status;
  std::optional<std::string> transcript_source;
  std::optional<std::string> search;
  std::optional<std::string> folder;

  friend bool operator==(const LibraryMenuFilters&, const LibraryMenuFilters&) = default;
};

// One page of the song list.
struct LoadSongsParams {
  std::optional<std::string> search;
  LibraryMenuFilters filters;
  std::optional<SongSortList> sort;
  std::uint64_t skip = 0;
  std::uint64_t take = 0;

  friend bool operator==(const LoadSongsParams&, const LoadSongsParams&) = default;
};

// How an array form longer than eight elements is refused: as a record of its own ("fewer
// elements in array"), or as a field of a tagged record, whose set-aside value reports the
// surplus as "8 elements in sequence".
enum class SurplusElements : std::uint8_t { Record, TaggedField };

LibraryMenuFilters decode_library_menu_filters(json::Decoder& in,
                                               SurplusElements surplus = SurplusElements::Record);
LoadSongsParams decode_load_songs_params(json::Decoder& in);

LibraryMenuFilters library_menu_filters_from_value(const json::Value& value);
LoadSongsParams load_songs_params_from_value(const json::Value& value);

}  // namespace quill::core
