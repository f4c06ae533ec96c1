/*
 * Maps a library source to and from its tagged JSON form and gives access to the secret it may
 * hold. One constant table drives both reading and writing, so the field names cannot drift apart.
 * The credential passes through as it stands; callers encrypt, decrypt or redact it through
 * credential().
 */
#include "config/library_source.hpp"

#include <array>
#include <string_view>

#include "json/record.hpp"

namespace quill::core {

namespace {

// Same order as the records in kSource; a new kind takes the same position in both.
constexpr std::array<std::string_view, 4> kKindNames = {"folder", "jellyfin", "navidrome", "plex"};

using P = json::Presence;
using json::field;
using Source = LibrarySource;

// Only library_ids is Defaulted. A new Required field would make sources saved without it fail to
// read.
constexpr auto kSource =
    json::tagged("kind", "LibrarySource", kKindNames,
                 json::record("Folder", field("path", P::Required, &Source::Folder::path)),
                 json::record("Jellyfin",  //
                              field("base_url", P::Required, &Source::Jellyfin::base_url),
                              field("user_id", P::Required, &Source::Jellyfin::user_id),
                              field("username", P::Required, &Source::Jellyfin::username),
                              field("access_token", P::Required, &Source::Jellyfin::access_token),
                              field("device_id", P::Required, &Source::Jellyfin::device_id),
                              field("library_ids", P::Defaulted, &Source::Jellyfin::library_ids)),
                 json::record("Navidrome",  //
                              field("base_url", P::Required, &Source::Navidrome::base_url),
                              field("username", P::Required, &Source::Navidrome::username),
                              field("password", P::Required, &Source::Navidrome::password)),
                 json::record("Plex",  //
                              field("base_url", P::Required, &Source::Plex::base_url),
                              field("server_name", P::Required, &Source::Plex::server_name),
                              field("machine_id", P::Required, &Source::Plex::machine_id),
                              field("username", P::Required, &Source::Plex::username),
                              field("access_token", P::Required, &Source::Plex::access_token),
                              field("client_id", P::Required, &Source::Plex::client_id),
                              field("section_ids", P::Required, &Source::Plex::section_ids)));

}  // namespace

// Points into the source itself, so callers change the secret by writing through it. Null means
// the kind has none, as with a folder; an empty string means it is not set.
std::string* LibrarySource::credential() noexcept {
  if (auto* jellyfin = as<Jellyfin>()) return &jellyfin->access_token;
  if (auto* navidrome = as<Navidrome>()) return &navidrome->password;
  if (auto* plex = as<Plex>()) return &plex->access_token;
  return nullptr;
}

// The cast only shares the lookup above; nothing is written, and the result is const again.
const std::string* LibrarySource::credential() const noexcept {
  return const_cast<LibrarySource*>(this)->credential();
}

void encode_library_source(json::Encoder& e, const LibrarySource& source) {
  kSource.write(e, source.item);
}

LibrarySource decode_library_source(json::Decoder& d) {
  LibrarySource out;
  out.item = kSource.read(d);
  return out;
}

}  // namespace quill::core
