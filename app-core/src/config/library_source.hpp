#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/decoder.hpp"
#include "json/writer.hpp"

namespace quill::core {

// Index order is fixed: it is the kind code a source provider reports and the order of the
// names in error messages.
enum class LibrarySourceKind : std::uint8_t { Folder, Jellyfin, Navidrome, Plex };

// The configured music library. Credentials (access_token of Jellyfin and Plex, password of
// Navidrome) are plain text in memory; only config.json holds them encrypted.
struct LibrarySource {
  struct Folder {
    std::filesystem::path path;
    friend bool operator==(const Folder&, const Folder&) = default;
  };
  struct Jellyfin {
    std::string base_url;
    std::string user_id;
    std::string username;
    std::string access_token;
    std::string device_id;
    std::vector<std::string> library_ids;  // empty: every library of the server
    friend bool operator==(const Jellyfin&, const Jellyfin&) = default;
  };
  struct Navidrome {
    std::string base_url;
    std::string username;
    std::string password;
    friend bool operator==(const Navidrome&, const Navidrome&) = default;
  };
  struct Plex {
    std::string base_url;
    std::string server_name;
    std::string machine_id;
    std::string username;
    std::string access_token;
    std::string client_id;
    std::vector<std::string> section_ids;
    friend bool operator==(const Plex&, const Plex&) = default;
  };
  // Alternatives in the order of LibrarySourceKind.
  using Item = std::variant<Folder, Jellyfin, Navidrome, Plex>;

  Item item;

  LibrarySource() = default;
  template <class T>
  requires std::is_constructible_v<Item, T&&> LibrarySource(T&& value)
      : item(std::forward<T>(value)) {}  // NOLINT(google-explicit-constructor)

  LibrarySourceKind kind() const noexcept { return static_cast<LibrarySourceKind>(item.index()); }
  template <class T>
  const T* as() const noexcept {
    return std::get_if<T>(&item);
  }
  template <class T>
  T* as() noexcept {
    return std::get_if<T>(&item);
  }

  // The stored credential of the source; null for a folder, which has none.
  std::string* credential() noexcept;
  const std::string* credential() const noexcept;

  friend bool operator==(const LibrarySource&, const LibrarySource&) = default;
};

// An object with `kind` first, then every member of the kind in declaration order. Fails only
// for a folder path without a Unicode text form.
void encode_library_source(json::Encoder& e, const LibrarySource& source);
// An object with `kind` anywhere (unknown keys skipped) or an array led by the kind. Every
// member is required except Jellyfin's library_ids, which defaults to empty.
LibrarySource decode_library_source(json::Decoder& d);

}  // namespace quill::core
