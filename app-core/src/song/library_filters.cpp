#include "song/library_filters.hpp"

#include <array>

#include "json/format.hpp"
#include "json/record.hpp"
#include "json/value_decoder.hpp"

namespace quill::core {

namespace {

using P = json::Presence;
using json::field;
using Filters = LibraryMenuFilters;

// Positions 0 to 3 must stand in the array form; the later ones may be missing.
constexpr auto kFilters = json::record(
    "LibraryMenuFilters",  //
    field("artist", P::Optional, &Filters::artist), field("album", P::Optional, &Filters::album),
    field("playlist", P::Optional, &Filters::playlist),
    field("query", P::Optional, &Filters::query), field("status", P::Defaulted, &Filters::status),
    field("transcript_source", P::Defaulted, &Filters::transcript_source),
    field("search", P::Defaulted, &Filters::search),
    field("folder", P::Defaulted, &Filters::folder));

// sort may be missing at the end of an array only because skip, required, then fails first.
constexpr auto kParams = json::record(
    "LoadSongsParams",  //
    field("search", P::Optional, &LoadSongsParams::search),
    field("filters", P::Required, &LoadSongsParams::filters, kFilters),
    field("sort", P::Defaulted, &LoadSongsParams::sort, json::codec::reader(decode_song_sort_list)),
    field("skip", P::Required, &LoadSongsParams::skip, json::codec::usize),
    field("take", P::Required, &LoadSongsParams::take, json::codec::usize));

// The number of leading fields the array form must hold.
constexpr std::size_t required_positions() {
  std::size_t count = kFilters.size();
  while (count > 0 && kFilters.fields()[count - 1].presence == P::Defaulted) --count;
  return count;
}

}  // namespace

LibraryMenuFilters decode_library_menu_filters(json::Decoder& in, SurplusElements surplus) {
  if (surplus == SurplusElements::Record || in.peek() != json::Kind::Array)
    return kFilters.read(in);

  // The same positional rules; only the message for surplus elements differs.
  LibraryMenuFilters filters;
  in.begin_array();
  std::size_t count = 0;
  while (count < kFilters.size() && in.next_element()) kFilters.read_field(count++, in, filters);
  if (count < required_positions()) {
    in.end_array();
    throw in.error(
        json::invalid_length_message(count, "struct LibraryMenuFilters with 8 elements"));
  }
  if (count == kFilters.size()) {
    while (in.next_element()) {
      in.skip_value();
      ++count;
    }
    if (count > kFilters.size()) {
      throw in.error(json::invalid_length_message(count, "8 elements in sequence"));
    }
  }
  in.end_array();
  return filters;
}

LoadSongsParams decode_load_songs_params(json::Decoder& in) {
  return kParams.read(in);
}

LibraryMenuFilters library_menu_filters_from_value(const json::Value& value) {
  return json::decode_value(value, [](json::Decoder& d) { return decode_library_menu_filters(d); });
}

LoadSongsParams load_songs_params_from_value(const json::Value& value) {
  return json::decode_value(value, decode_load_songs_params);
}

}  // namespace quill::core
