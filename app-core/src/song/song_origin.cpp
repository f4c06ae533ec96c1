/*
 * Converts a song's origin to and from JSON as a record tagged by its kind, and derives the file
 * hash of items held on a media server. One list of kind names serves the tags, the lookup of a
 * kind by text and the hashed text. The number of a kind is at once its enum value, its place in
 * that list and its index in the variant.
 */
#include "song/song_origin.hpp"

#include <array>

#include "blake3/blake3.hpp"
#include "json/error.hpp"
#include "json/format.hpp"
#include "json/record.hpp"
#include "json/value_decoder.hpp"

namespace quill::core {

namespace {

// Renaming an entry changes more than the tag: remote_file_hash mixes the name in, so the items of
// that kind would get new hashes.
constexpr std::array<std::string_view, 4> kKindNames = {"local_file", "jellyfin", "navidrome",
                                                        "plex"};

using P = json::Presence;

// Jellyfin and Navidrome items have the same three fields.
template <class Item>
constexpr auto server_item(std::string_view variant_name) {
  return json::record(variant_name,  //
                      json::field("item_id", P::Required, &Item::item_id),
                      json::field("container", P::Defaulted, &Item::container),
                      json::field("cover_tag", P::Defaulted, &Item::cover_tag));
}

// The records must stand in the order of kKindNames and of the alternatives in SongOrigin::Item.
// LocalFile has no fields, so its object holds just the tag.
constexpr auto kOrigin = json::tagged(
    "kind", "SongOrigin", kKindNames,  //
    json::record<SongOrigin::LocalFile>("LocalFile"),
    server_item<SongOrigin::Jellyfin>("Jellyfin"),  //
    server_item<SongOrigin::Navidrome>("Navidrome"),
    json::record("Plex",  //
                 json::field("item_id", P::Required, &SongOrigin::Plex::item_id),
                 json::field("part_key", P::Required, &SongOrigin::Plex::part_key),
                 json::field("container", P::Defaulted, &SongOrigin::Plex::container),
                 json::field("cover_tag", P::Defaulted, &SongOrigin::Plex::cover_tag)));

// "local_file", "jellyfin", "navidrome", "plex": the `kind` tag, also stored lookups match on it.
std::string_view song_origin_kind_name(SongOriginKind kind) noexcept {
  return kKindNames[static_cast<std::size_t>(kind)];
}

}  // namespace

std::size_t song_origin_kind_from_str(std::string_view text) {
  // "navidrome" gives 2, while "Navidrome" matches nothing and ends in the throw.
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == text) return i;
  }
  throw json::Error(json::unknown_variant_message(text, kKindNames));
}

std::string remote_file_hash(SongOriginKind kind, std::string_view item_id) {
  // For Plex and item 42 the hashed text is plex:42. The prefix keeps equal ids on different kinds
  // of server apart, as jellyfin:42 is another text.
  std::string text(song_origin_kind_name(kind));
  text.push_back(':');
  text.append(item_id);
  return hex_prefix_32(blake3_hash(text));
}

void encode_song_origin(json::Encoder& out, const SongOrigin& origin) {
  kOrigin.write(out, origin.item);
}

SongOrigin decode_song_origin(json::Decoder& in) {
  SongOrigin origin;
  origin.item = kOrigin.read(in);
  return origin;
}

void write_song_origin_json(const SongOrigin& origin, std::string& buffer) {
  json::append_encoded(buffer, [&](json::Encoder& out) { encode_song_origin(out, origin); });
}

json::Value song_origin_to_value(const SongOrigin& origin) {
  return json::encode_value([&](json::Encoder& out) { encode_song_origin(out, origin); });
}

SongOrigin song_origin_from_content(const json::Value& value) {
  return json::decode_value(value, decode_song_origin);
}

}  // namespace quill::core
