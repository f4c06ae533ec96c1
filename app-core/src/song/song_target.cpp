/*
 * Decodes the song target of a bulk command from JSON through one constant table, which picks by
 * `kind` between a list of file hashes and a library filter; a parsed value goes through the same
 * decoder as a stream.
 */
#include "song/song_target.hpp"

#include <array>

#include "json/record.hpp"
#include "json/value_decoder.hpp"
#include "song/file_hash_field.hpp"

namespace quill::core {

namespace {

// In the order of the records in kTarget: "hashes" goes with Hashes, "filter" with Filter.
constexpr std::array<std::string_view, 2> kTargetKinds = {"hashes", "filter"};

LibraryMenuFilters read_filters(json::Decoder& d) {
  return decode_library_menu_filters(d, SurplusElements::TaggedField);
}

// The filter's key is plural though its kind is not: {"kind":"filter","filters":{...}}.
constexpr auto kTarget =
    json::tagged("kind", "SongTarget", kTargetKinds,
                 json::record("Hashes", json::field("hashes", json::Presence::Required,
                                                    &SongTarget::Hashes::hashes, kFileHashCodec)),
                 json::record("Filter", json::field("filters", json::Presence::Required,
                                                    &SongTarget::Filter::filters,
                                                    json::codec::reader(read_filters))));

}  // namespace

SongTarget decode_song_target(json::Decoder& in) {
  SongTarget target;
  target.target = kTarget.read(in);
  return target;
}

SongTarget song_target_from_content(const json::Value& value) {
  return json::decode_value(value, decode_song_target);
}

}  // namespace quill::core
