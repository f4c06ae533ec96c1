#include "song/song_origin.hpp"

#include <array>

#include "blake3/blake3.hpp"
#include "json/error.hpp"
#include "json/fields.hpp"
#include "json/format.hpp"
#include "json/value_decoder.hpp"

namespace quill::core {

namespace {

constexpr std::array<std::string_view, 4> kKindNames = {"local_file", "jellyfin", "navidrome",
                                                        "plex"};

constexpr std::array<json::Field, 3> kServerItemFields = {{
    {"item_id", json::Presence::Required},
    {"container", json::Presence::Defaulted},
    {"cover_tag", json::Presence::Defaulted},
}};

constexpr std::array<json::Field, 4> kPlexFields = {{
    {"item_id", json::Presence::Required},
    {"part_key", json::Presence::Required},
    {"container", json::Presence::Defaulted},
    {"cover_tag", json::Presence::Defaulted},
}};

std::optional<std::string> read_optional_text(json::Decoder& d) {
  return json::read_optional(d, json::read_text);
}

// Jellyfin and Navidrome items have the same three fields.
template <class Item>
Item read_server_item(const json::TaggedFields& fields, std::string_view variant_name) {
  Item item;
  fields.read(variant_name, kServerItemFields, [&](std::size_t i, json::Decoder& d) {
    switch (i) {
      case 0:
        item.item_id = json::read_text(d);
        break;
      case 1:
        item.container = read_optional_text(d);
        break;
      case 2:
        item.cover_tag = read_optional_text(d);
        break;
    }
  });
  return item;
}

}  // namespace

std::string_view song_origin_kind_name(SongOriginKind kind) noexcept {
  return kKindNames[static_cast<std::size_t>(kind)];
}

std::size_t song_origin_kind_from_str(std::string_view text) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == text) return i;
  }
  throw json::Error(json::unknown_variant_message(text, kKindNames));
}

std::string remote_file_hash(SongOriginKind kind, std::string_view item_id) {
  std::string text(song_origin_kind_name(kind));
  text.push_back(':');
  text.append(item_id);
  return hex_prefix_32(blake3_hash(text));
}

void encode_song_origin(json::Encoder& out, const SongOrigin& origin) {
  out.begin_object();
  out.key("kind");
  out.string(song_origin_kind_name(origin.kind()));
  std::visit(
      [&](const auto& item) {
        using T = std::decay_t<decltype(item)>;
        if constexpr (!std::is_same_v<T, SongOrigin::LocalFile>) {
          out.key("item_id");
          out.string(item.item_id);
          if constexpr (std::is_same_v<T, SongOrigin::Plex>) {
            out.key("part_key");
            out.string(item.part_key);
          }
          out.key("container");
          out.optional_string(item.container);
          out.key("cover_tag");
          out.optional_string(item.cover_tag);
        }
      },
      origin.item);
  out.end_object();
}

SongOrigin decode_song_origin(json::Decoder& in) {
  SongOrigin origin;
  json::read_tagged(in, json::TaggedShape{"kind", "SongOrigin", kKindNames},
                    [&](std::size_t variant, const json::TaggedFields& fields) {
                      switch (static_cast<SongOriginKind>(variant)) {
                        case SongOriginKind::LocalFile:
                          fields.read("LocalFile", {}, [](std::size_t, json::Decoder&) {});
                          origin = SongOrigin::LocalFile{};
                          break;
                        case SongOriginKind::Jellyfin:
                          origin = read_server_item<SongOrigin::Jellyfin>(fields, "Jellyfin");
                          break;
                        case SongOriginKind::Navidrome:
                          origin = read_server_item<SongOrigin::Navidrome>(fields, "Navidrome");
                          break;
                        case SongOriginKind::Plex: {
                          SongOrigin::Plex plex;
                          fields.read("Plex", kPlexFields, [&](std::size_t i, json::Decoder& d) {
                            switch (i) {
                              case 0:
                                plex.item_id = json::read_text(d);
                                break;
                              case 1:
                                plex.part_key = json::read_text(d);
                                break;
                              case 2:
                                plex.container = read_optional_text(d);
                                break;
                              case 3:
                                plex.cover_tag = read_optional_text(d);
                                break;
                            }
                          });
                          origin = std::move(plex);
                          break;
                        }
                      }
                    });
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
