#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "json/decoder.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace quill::core {

// Declaration orders are fixed: they order the names in error messages.
enum class SongSortColumn : std::uint8_t { Title, Artist, Album, Duration, Status };
enum class SortDirection : std::uint8_t { Ascending, Descending };

std::string_view song_sort_column_name(SongSortColumn column) noexcept;
std::string_view sort_direction_name(SortDirection direction) noexcept;

// One sort key of a song listing.
struct SongSort {
  SongSortColumn column = SongSortColumn::Title;
  SortDirection direction = SortDirection::Ascending;

  friend bool operator==(const SongSort&, const SongSort&) = default;
};

// Sort keys, the first key first. Where a record holds an optional list, none and an empty list
// are different values.
using SongSortList = std::vector<SongSort>;

// {"column":...,"direction":...}; cannot fail.
void encode_song_sort(json::Encoder& out, const SongSort& sort);
// A JSON array of sort keys in list order.
void encode_song_sort_list(json::Encoder& out, const SongSortList& list);
json::Value song_sort_to_value(const SongSort& sort);

// Throws json::Error "unknown variant ..." for any other text.
SongSortColumn song_sort_column_from_str(std::string_view text);

// A name string or {"name":null}.
SongSortColumn decode_song_sort_column(json::Decoder& in);
SortDirection decode_sort_direction(json::Decoder& in);
// Object or two-element array.
SongSort decode_song_sort(json::Decoder& in);
// An array of sort keys, each in either form ("a sequence" for anything else).
SongSortList decode_song_sort_list(json::Decoder& in);
// The stored `song_list_sort` setting: null is none; otherwise a single key (becoming a list of
// one) or a list, tried in that order.
std::optional<SongSortList> decode_persisted_song_sort(json::Decoder& in);

SongSortColumn song_sort_column_from_content(const json::Value& value);
SortDirection sort_direction_from_content(const json::Value& value);
SongSort song_sort_from_content(const json::Value& value);
SongSortList song_sort_list_from_array(const json::Value& value);
std::optional<SongSortList> persisted_song_sort_from_value(const json::Value& value);

}  // namespace quill::core
