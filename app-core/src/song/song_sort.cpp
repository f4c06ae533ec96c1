/*
 * Reads and writes the column and direction of a song sort, alone or as a list. Both are stored as
 * names taken from two arrays indexed by the enum values. The functions taking a JSON value run it
 * through the matching decoder, and decode_persisted_song_sort relies on two of them to accept
 * null, a single sort or a list of sorts in the same place.
 */
#include "song/song_sort.hpp"

#include <array>

#include "json/error.hpp"
#include "json/format.hpp"
#include "json/record.hpp"
#include "json/value_decoder.hpp"

namespace quill::core {

namespace {

// The position is the enum value, so a new column goes in at the same place in both: "duration"
// sits at 3 and is read as the SongSortColumn of value 3.
constexpr std::array<std::string_view, 5> kColumnNames = {"title", "artist", "album", "duration",
                                                          "status"};
constexpr std::array<std::string_view, 2> kDirectionNames = {"ascending", "descending"};

constexpr auto kSongSort =
    json::record("SongSort",  //
                 json::field("column", json::Presence::Required, &SongSort::column,
                             json::codec::unit_enum<SongSortColumn>(kColumnNames)),
                 json::field("direction", json::Presence::Required, &SongSort::direction,
                             json::codec::unit_enum<SortDirection>(kDirectionNames)));

constexpr std::string_view kNoPersistedVariant =
    "data did not match any variant of untagged enum PersistedSongSort";

}  // namespace

std::string_view song_sort_column_name(SongSortColumn column) noexcept {
  return kColumnNames[static_cast<std::size_t>(column)];
}

std::string_view sort_direction_name(SortDirection direction) noexcept {
  return kDirectionNames[static_cast<std::size_t>(direction)];
}

void encode_song_sort(json::Encoder& out, const SongSort& sort) {
  kSongSort.write(out, sort);
}

void encode_song_sort_list(json::Encoder& out, const SongSortList& list) {
  out.begin_array();
  for (const SongSort& sort : list) encode_song_sort(out, sort);
  out.end_array();
}

json::Value song_sort_to_value(const SongSort& sort) {
  return json::encode_value([&](json::Encoder& out) { encode_song_sort(out, sort); });
}

SongSortColumn song_sort_column_from_str(std::string_view text) {
  for (std::size_t i = 0; i < kColumnNames.size(); ++i) {
    if (kColumnNames[i] == text) return static_cast<SongSortColumn>(i);
  }
  throw json::Error(json::unknown_variant_message(text, kColumnNames));
}

SongSortColumn decode_song_sort_column(json::Decoder& in) {
  return json::read_unit_enum<SongSortColumn>(in, kColumnNames);
}

SortDirection decode_sort_direction(json::Decoder& in) {
  return json::read_unit_enum<SortDirection>(in, kDirectionNames);
}

SongSort decode_song_sort(json::Decoder& in) {
  return kSongSort.read(in);
}

SongSortList decode_song_sort_list(json::Decoder& in) {
  return json::read_list(in, decode_song_sort);
}

std::optional<SongSortList> decode_persisted_song_sort(json::Decoder& in) {
  // Peeking leaves the null in place, so read_null has to consume it before the return. The empty
  // optional stays distinct from an empty list.
  if (in.peek() == json::Kind::Null) {
    in.read_null();
    return std::nullopt;
  }
  // The value is held whole so that the second alternative can start over; the errors of the
  // two trials are replaced by the one message below.
  const json::Value value = in.capture_value();
  // A single sort becomes a list of one: {"column":"artist","direction":"descending"} ends here.
  // The record's array form, ["artist","descending"], also belongs to this trial, which is why it
  // comes before the list.
  try {
    return SongSortList{song_sort_from_content(value)};
  } catch (const json::Error&) {
  }
  // An array of sorts gets this far because its first element is a sort, not a column name. One
  // bad element fails the whole list.
  try {
    return song_sort_list_from_array(value);
  } catch (const json::Error&) {
  }
  // Reached for a value such as 5, which is neither a sort nor a list. The trials swallow
  // json::Error alone; other exceptions pass through to the caller.
  throw in.error(std::string(kNoPersistedVariant));
}

SongSortColumn song_sort_column_from_content(const json::Value& value) {
  return json::decode_value(value, decode_song_sort_column);
}

SortDirection sort_direction_from_content(const json::Value& value) {
  return json::decode_value(value, decode_sort_direction);
}

SongSort song_sort_from_content(const json::Value& value) {
  return json::decode_value(value, decode_song_sort);
}

SongSortList song_sort_list_from_array(const json::Value& value) {
  return json::decode_value(value, decode_song_sort_list);
}

std::optional<SongSortList> persisted_song_sort_from_value(const json::Value& value) {
  return json::decode_value(value, decode_persisted_song_sort);
}

}  // namespace quill::core
