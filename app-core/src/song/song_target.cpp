#include "song/song_target.hpp"

#include <array>

#include "blake3/blake3.hpp"
#include "json/fields.hpp"
#include "json/format.hpp"
#include "json/value_decoder.hpp"

namespace quill::core {

namespace {

constexpr std::array<std::string_view, 2> kTargetKinds = {"hashes", "filter"};
constexpr std::array<json::Field, 1> kHashesFields = {{{"hashes", json::Presence::Required}}};
constexpr std::array<json::Field, 1> kFilterFields = {{{"filters", json::Presence::Required}}};

std::string read_file_hash(json::Decoder& d) {
  std::string hash = json::read_text(d);
  if (!is_file_hash(hash)) {
    throw d.error(json::invalid_value_message(json::describe_string(hash),
                                              "a file hash of 32 lower-case hex digits"));
  }
  return hash;
}

}  // namespace

SongTarget decode_song_target(json::Decoder& in) {
  SongTarget target;
  json::read_tagged(in, json::TaggedShape{"kind", "SongTarget", kTargetKinds},
                    [&](std::size_t variant, const json::TaggedFields& fields) {
                      if (variant == 0) {
                        SongTarget::Hashes hashes;
                        fields.read("Hashes", kHashesFields, [&](std::size_t, json::Decoder& d) {
                          hashes.hashes = json::read_list(d, read_file_hash);
                        });
                        target.target = std::move(hashes);
                      } else {
                        SongTarget::Filter filter;
                        fields.read("Filter", kFilterFields, [&](std::size_t, json::Decoder& d) {
                          filter.filters =
                              decode_library_menu_filters(d, SurplusElements::TaggedField);
                        });
                        target.target = std::move(filter);
                      }
                    });
  return target;
}

SongTarget song_target_from_content(const json::Value& value) {
  return json::decode_value(value, decode_song_target);
}

}  // namespace quill::core
