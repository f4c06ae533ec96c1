#include "song/song_target.hpp"

#include <array>

#include "blake3/blake3.hpp"
#include "json/format.hpp"
#include "json/record.hpp"
#include "json/value_decoder.hpp"

namespace quill::core {

namespace {

constexpr std::array<std::string_view, 2> kTargetKinds = {"hashes", "filter"};

std::string read_file_hash(json::Decoder& d) {
  std::string hash = json::read_text(d);
  if (!is_file_hash(hash)) {
    throw d.error(json::invalid_value_message(json::describe_string(hash),
                                              "a file hash of 32 lower-case hex digits"));
  }
  return hash;
}

LibraryMenuFilters read_filters(json::Decoder& d) {
  return decode_library_menu_filters(d, SurplusElements::TaggedField);
}

constexpr auto kTarget =
    json::tagged("kind", "SongTarget", kTargetKinds,
                 json::record("Hashes", json::field("hashes", json::Presence::Required,
                                                    &SongTarget::Hashes::hashes,
                                                    json::codec::reader(read_file_hash))),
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
