#include "config/library_source.hpp"

#include <array>
#include <string_view>

#include "json/fields.hpp"

namespace quill::core {

namespace {

constexpr std::array<std::string_view, 4> kKindNames = {"folder", "jellyfin", "navidrome", "plex"};

constexpr json::Field kFolderFields[] = {{"path", json::Presence::Required}};

constexpr json::Field kJellyfinFields[] = {
    {"base_url", json::Presence::Required},  {"user_id", json::Presence::Required},
    {"username", json::Presence::Required},  {"access_token", json::Presence::Required},
    {"device_id", json::Presence::Required}, {"library_ids", json::Presence::Defaulted},
};

constexpr json::Field kNavidromeFields[] = {
    {"base_url", json::Presence::Required},
    {"username", json::Presence::Required},
    {"password", json::Presence::Required},
};

constexpr json::Field kPlexFields[] = {
    {"base_url", json::Presence::Required},     {"server_name", json::Presence::Required},
    {"machine_id", json::Presence::Required},   {"username", json::Presence::Required},
    {"access_token", json::Presence::Required}, {"client_id", json::Presence::Required},
    {"section_ids", json::Presence::Required},
};

std::vector<std::string> read_texts(json::Decoder& d) {
  return json::read_list(d, json::read_text);
}

void write_texts(json::Encoder& e, const std::vector<std::string>& texts) {
  e.begin_array();
  for (const std::string& text : texts) e.string(text);
  e.end_array();
}

void write_member(json::Encoder& e, std::string_view key, const std::string& text) {
  e.key(key);
  e.string(text);
}

}  // namespace

std::string* LibrarySource::credential() noexcept {
  if (auto* jellyfin = as<Jellyfin>()) return &jellyfin->access_token;
  if (auto* navidrome = as<Navidrome>()) return &navidrome->password;
  if (auto* plex = as<Plex>()) return &plex->access_token;
  return nullptr;
}

const std::string* LibrarySource::credential() const noexcept {
  return const_cast<LibrarySource*>(this)->credential();
}

void encode_library_source(json::Encoder& e, const LibrarySource& source) {
  e.begin_object();
  e.key("kind");
  e.string(kKindNames[source.item.index()]);
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, LibrarySource::Folder>) {
          e.key("path");
          e.path(v.path);
        } else if constexpr (std::is_same_v<T, LibrarySource::Jellyfin>) {
          write_member(e, "base_url", v.base_url);
          write_member(e, "user_id", v.user_id);
          write_member(e, "username", v.username);
          write_member(e, "access_token", v.access_token);
          write_member(e, "device_id", v.device_id);
          e.key("library_ids");
          write_texts(e, v.library_ids);
        } else if constexpr (std::is_same_v<T, LibrarySource::Navidrome>) {
          write_member(e, "base_url", v.base_url);
          write_member(e, "username", v.username);
          write_member(e, "password", v.password);
        } else {
          write_member(e, "base_url", v.base_url);
          write_member(e, "server_name", v.server_name);
          write_member(e, "machine_id", v.machine_id);
          write_member(e, "username", v.username);
          write_member(e, "access_token", v.access_token);
          write_member(e, "client_id", v.client_id);
          e.key("section_ids");
          write_texts(e, v.section_ids);
        }
      },
      source.item);
  e.end_object();
}

LibrarySource decode_library_source(json::Decoder& d) {
  LibrarySource out;
  json::read_tagged(
      d, json::TaggedShape{"kind", "LibrarySource", kKindNames},
      [&](std::size_t variant, const json::TaggedFields& fields) {
        switch (static_cast<LibrarySourceKind>(variant)) {
          case LibrarySourceKind::Folder: {
            LibrarySource::Folder v;
            fields.read("Folder", kFolderFields,
                        [&](std::size_t, json::Decoder& f) { v.path = json::read_path(f); });
            out.item = std::move(v);
            break;
          }
          case LibrarySourceKind::Jellyfin: {
            LibrarySource::Jellyfin v;
            std::string* texts[] = {&v.base_url, &v.user_id, &v.username, &v.access_token,
                                    &v.device_id};
            fields.read("Jellyfin", kJellyfinFields, [&](std::size_t i, json::Decoder& f) {
              if (i < std::size(texts)) {
                *texts[i] = json::read_text(f);
              } else {
                v.library_ids = read_texts(f);
              }
            });
            out.item = std::move(v);
            break;
          }
          case LibrarySourceKind::Navidrome: {
            LibrarySource::Navidrome v;
            std::string* texts[] = {&v.base_url, &v.username, &v.password};
            fields.read("Navidrome", kNavidromeFields,
                        [&](std::size_t i, json::Decoder& f) { *texts[i] = json::read_text(f); });
            out.item = std::move(v);
            break;
          }
          case LibrarySourceKind::Plex: {
            LibrarySource::Plex v;
            std::string* texts[] = {&v.base_url, &v.server_name,  &v.machine_id,
                                    &v.username, &v.access_token, &v.client_id};
            fields.read("Plex", kPlexFields, [&](std::size_t i, json::Decoder& f) {
              if (i < std::size(texts)) {
                *texts[i] = json::read_text(f);
              } else {
                v.section_ids = read_texts(f);
              }
            });
            out.item = std::move(v);
            break;
          }
        }
      });
  return out;
}

}  // namespace quill::core
