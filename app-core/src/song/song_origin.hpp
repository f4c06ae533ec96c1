#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "json/decoder.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace quill::core {

// Index order is fixed: it orders the names in error messages.
enum class SongOriginKind : std::uint8_t { LocalFile, Jellyfin, Navidrome, Plex };

// Where a song comes from. Every kind but LocalFile is an item on a media server.
struct SongOrigin {
  struct LocalFile {
    friend bool operator==(const LocalFile&, const LocalFile&) = default;
  };
  struct Jellyfin {
    std::string item_id;
    std::optional<std::string> container;
    std::optional<std::string> cover_tag;
    friend bool operator==(const Jellyfin&, const Jellyfin&) = default;
  };
  struct Navidrome {
    std::string item_id;
    std::optional<std::string> container;
    std::optional<std::string> cover_tag;
    friend bool operator==(const Navidrome&, const Navidrome&) = default;
  };
  struct Plex {
    std::string item_id;
    std::string part_key;
    std::optional<std::string> container;
    std::optional<std::string> cover_tag;
    friend bool operator==(const Plex&, const Plex&) = default;
  };
  // Alternatives in the order of SongOriginKind.
  using Item = std::variant<LocalFile, Jellyfin, Navidrome, Plex>;

  Item item;

  SongOrigin() = default;
  template <class T>
  requires std::is_constructible_v<Item, T&&> SongOrigin(T&& value)
      : item(std::forward<T>(value)) {}  // NOLINT(google-explicit-constructor)

  SongOriginKind kind() const noexcept { return static_cast<SongOriginKind>(item.index()); }
  bool is_remote() const noexcept { return kind() != SongOriginKind::LocalFile; }
  template <class T>
  const T* as() const noexcept {
    return std::get_if<T>(&item);
  }

  friend bool operator==(const SongOrigin&, const SongOrigin&) = default;
};

// The variant index of a tag text, compared exactly; throws json::Error "unknown variant ...".
std::size_t song_origin_kind_from_str(std::string_view text);

// The file hash of a remote item: the first 32 hex digits of BLAKE3("<kind>:<item id>"), so
// every sync gives an item the same key. Only for remote kinds.
std::string remote_file_hash(SongOriginKind kind, std::string_view item_id);

// Members in declaration order, tag first. Cannot fail.
void encode_song_origin(json::Encoder& out, const SongOrigin& origin);
// Object or array form, tag anywhere in the object.
SongOrigin decode_song_origin(json::Decoder& in);

// Appends the compact text to `buffer`.
void write_song_origin_json(const SongOrigin& origin, std::string& buffer);
json::Value song_origin_to_value(const SongOrigin& origin);
inline SongOrigin read_song_origin_json(json::Decoder& reader) {
  return decode_song_origin(reader);
}
SongOrigin song_origin_from_content(const json::Value& value);

}  // namespace quill::core
