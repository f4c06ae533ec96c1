#include "song/library_filters.hpp"

#include <array>

#include "json/fields.hpp"
#include "json/format.hpp"
#include "json/value_decoder.hpp"

namespace quill::core {

namespace {

using json::Presence;

// Positions 0 to 3 must stand in the array form; the later ones may be missing.
constexpr std::array<json::Field, 8> kFilterFields = {{
    {"artist", Presence::Optional},
    {"album", Presence::Optional},
    {"playlist", Presence::Optional},
    {"query", Presence::Optional},
    {"status", Presence::Defaulted},
    {"transcript_source", Presence::Defaulted},
    {"search", Presence::Defaulted},
    {"folder", Presence::Defaulted},
}};

// sort may be missing at the end of an array only because skip, required, then fails first.
constexpr std::array<json::Field, 5> kParamsFields = {{
    {"search", Presence::Optional},
    {"filters", Presence::Required},
    {"sort", Presence::Defaulted},
    {"skip", Presence::Required},
    {"take", Presence::Required},
}};

std::optional<std::string> read_optional_text(json::Decoder& d) {
  return json::read_optional(d, json::read_text);
}

std::optional<std::string>& filter_field(LibraryMenuFilters& filters, std::size_t index) {
  switch (index) {
    case 0:
      return filters.artist;
    case 1:
      return filters.album;
    case 2:
      return filters.playlist;
    case 3:
      return filters.query;
    case 4:
      return filters.status;
    case 5:
      return filters.transcript_source;
    case 6:
      return filters.search;
    default:
      return filters.folder;
  }
}

}  // namespace

LibraryMenuFilters decode_library_menu_filters(json::Decoder& in, SurplusElements surplus) {
  LibraryMenuFilters filters;
  const auto read_field = [&](std::size_t i, json::Decoder& d) {
    filter_field(filters, i) = read_optional_text(d);
  };
  if (surplus == SurplusElements::Record || in.peek() != json::Kind::Array) {
    json::read_record(in, json::RecordShape{"LibraryMenuFilters", kFilterFields}, read_field);
    return filters;
  }

  // The same positional rules; only the message for surplus elements differs.
  in.begin_array();
  std::size_t count = 0;
  while (count < kFilterFields.size() && in.next_element()) read_field(count++, in);
  if (count < 4) {
    in.end_array();
    throw in.error(
        json::invalid_length_message(count, "struct LibraryMenuFilters with 8 elements"));
  }
  if (count == kFilterFields.size()) {
    while (in.next_element()) {
      in.skip_value();
      ++count;
    }
    if (count > kFilterFields.size()) {
      throw in.error(json::invalid_length_message(count, "8 elements in sequence"));
    }
  }
  in.end_array();
  return filters;
}

LoadSongsParams decode_load_songs_params(json::Decoder& in) {
  LoadSongsParams params;
  json::read_record(in, json::RecordShape{"LoadSongsParams", kParamsFields},
                    [&](std::size_t i, json::Decoder& d) {
                      switch (i) {
                        case 0:
                          params.search = read_optional_text(d);
                          break;
                        case 1:
                          params.filters = decode_library_menu_filters(d);
                          break;
                        case 2:
                          params.sort = json::read_optional(d, decode_song_sort_list);
                          break;
                        case 3:
                          params.skip = json::read_usize(d);
                          break;
                        case 4:
                          params.take = json::read_usize(d);
                          break;
                      }
                    });
  return params;
}

LibraryMenuFilters library_menu_filters_from_value(const json::Value& value) {
  return json::decode_value(value, [](json::Decoder& d) { return decode_library_menu_filters(d); });
}

LoadSongsParams load_songs_params_from_value(const json::Value& value) {
  return json::decode_value(value, decode_load_songs_params);
}

}  // namespace quill::core
