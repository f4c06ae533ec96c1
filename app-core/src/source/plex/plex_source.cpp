#include "source/plex/plex_source.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "blake3/blake3.hpp"
#include "core_error/core_error.hpp"
#include "library_db/remote_songs.hpp"
#include "log/log.hpp"
#include "platform/file_io.hpp"
#include "song/song.hpp"
#include "text/white_space.hpp"

namespace quill::core {

namespace {

// The real format of an image, by its first bytes; none for anything but JPEG, PNG and WebP.
std::optional<std::string_view> image_extension(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xD8\xFF")) return "jpg";
  if (bytes.starts_with("\x89PNG\r\n\x1A\n")) return "png";
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") {
    return "webp";
  }
  return std::nullopt;
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A text trimmed of white space, or `fallback` when nothing is left.
std::string text_or(const std::optional<std::string>& text, std::string_view fallback) {
  const std::string_view trimmed = text ? trim_unicode_white_space(*text) : std::string_view();
  return std::string(trimmed.empty() ? fallback : trimmed);
}

bool is_regular_file(const std::optional<std::filesystem::path>& path) {
  std::error_code ec;
  return path && std::filesystem::is_regular_file(*path, ec);
}

std::optional<std::string> safe_thumb(const PlexMetadata& item) {
  if (item.thumb && is_safe_plex_media_path(*item.thumb)) return item.thumb;
  return std::nullopt;
}

}  // namespace

PlexSource::PlexSource(PlexSourceConfig config, const PlexNetwork& network)
    : config_(std::move(config)),
      api_(new_plex_api_client(config_.base_url, config_.access_token, config_.client_id, network)),
      media_(new_plex_media_client(config_.base_url, config_.access_token, config_.client_id,
                                   network)) {}

std::string PlexSource::label() const {
  return "Plex: " + config_.server_name + " (" +
         (config_.machine_id.empty() ? config_.base_url : config_.machine_id) + ")";
}

void PlexSource::check_reachable() const {
  plex_get_json(api_, "verify server", "/identity", {}, read_identity_envelope);
}

std::optional<Song> plex_item_to_song(const PlexSource& source, const PlexMetadata& item,
                                      const std::filesystem::path& songs_cache_dir,
                                      const std::optional<std::filesystem::path>& existing_cover) {
  if (item.rating_key.empty()) return std::nullopt;
  if (item.type != "track" && item.type != "clip") return std::nullopt;
  const PlexPart* part = nullptr;
  for (const PlexMedia& media : item.media) {
    for (const PlexPart& candidate : media.part) {
      if (!candidate.key.empty()) {
        part = &candidate;
        break;
      }
    }
    if (part != nullptr) break;
  }
  if (part == nullptr) return std::nullopt;
  if (!is_safe_plex_media_path(part->key)) {
    log_warn("[plex] skipping item with unsafe media path");
    return std::nullopt;
  }

  Song song;
  song.file_hash = remote_file_hash(SongOriginKind::Plex, item.rating_key);
  std::optional<std::string> container = part->container;
  if (!container && !item.media.empty()) container = item.media.front().container;
  const std::optional<std::string> cover_tag = safe_thumb(item);
  std::optional<std::filesystem::path> cover = existing_cover;
  if (cover_tag && !cover) cover = download_plex_cover(source, songs_cache_dir, *cover_tag);

  song.path = plex_source_file_path(songs_cache_dir, song.file_hash, container);
  song.title = text_or(item.title, "Unknown");
  song.artist = text_or(item.grandparent_title ? item.grandparent_title : item.original_title,
                        "Unknown Artist");
  song.album = text_or(item.parent_title, "Unknown Album");
  song.duration_secs = item.duration ? static_cast<double>(*item.duration) / 1000.0 : 0.0;
  song.is_video = item.type == "clip";
  song.album_art_path = std::move(cover);
  song.origin = SongOrigin::Plex{item.rating_key, part->key, std::move(container), cover_tag};
  normalize_song(song);
  return song;
}

std::optional<std::filesystem::path> download_plex_cover(
    const PlexSource& source, const std::filesystem::path& songs_cache_dir,
    std::string_view thumb) {
  if (!is_safe_plex_media_path(thumb)) return std::nullopt;
  std::string bytes;
  try {
    bytes = plex_get_bytes(source.api(), "download cover", thumb, kPlexCoverLimit);
  } catch (const CoreError&) {
    return std::nullopt;
  }
  const std::optional<std::string_view> extension = image_extension(bytes);
  if (bytes.empty() || !extension) return std::nullopt;
  const std::filesystem::path path =
      songs_cache_dir /
      (hex_prefix_32(blake3_hash(std::string_view(bytes))) + "_cover." + std::string(*extension));
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return path;
  try {
    // Two writers of one name write the same bytes: whichever comes first stays.
    create_file_exclusively(path, bytes, 0644);
  } catch (const CoreError&) {
    return std::nullopt;
  }
  return path;
}

std::filesystem::path plex_source_file_path(const std::filesystem::path& songs_cache_dir,
                                            std::string_view file_hash,
                                            const std::optional<std::string>& container) {
  const std::filesystem::path folder = songs_cache_dir / "sources";
  std::error_code ignored;  // a later write reports it
  std::filesystem::create_directories(folder, ignored);
  const bool usable = container && !container->empty() &&
                      std::all_of(container->begin(), container->end(), is_ascii_alnum);
  return folder / (std::string(file_hash) + "." + (usable ? *container : std::string("bin")));
}

void PlexSource::refresh_song(Song& song, const std::filesystem::path& songs_cache_dir) {
  const auto* origin = song.origin.as<SongOrigin::Plex>();
  if (origin == nullptr) throw CoreError::message("Plex source asked to refresh a non-Plex song");
  const std::string& item_id = origin->item_id;
  const MetadataEnvelope answer =
      plex_get_json(api_, "get item", "/library/metadata/" + plex_path_segment(item_id), {},
                    read_metadata_envelope);
  const std::vector<PlexMetadata>& items = answer.media_container.metadata;
  if (items.empty()) throw CoreError::message("Plex item " + item_id + " not found");
  const PlexMetadata& item = items.front();

  const std::optional<std::string> fresh_tag = safe_thumb(item);
  std::optional<std::filesystem::path> existing;
  const bool same_tag = fresh_tag && fresh_tag == origin->cover_tag;
  if ((same_tag || (!fresh_tag && !origin->cover_tag)) && is_regular_file(song.album_art_path)) {
    existing = song.album_art_path;
  }
  std::optional<Song> fresh = plex_item_to_song(*this, item, songs_cache_dir, existing);
  if (!fresh) throw CoreError::message("Plex item " + item_id + " has no usable metadata");
  if (fresh_tag && !fresh->album_art_path) {
    throw CoreError::message("failed fetching Plex cover for " + item_id);
  }
  merge_refreshed_song(song, std::move(*fresh));
}

std::filesystem::path PlexSource::download_source(const Song& song,
                                                  const std::filesystem::path& songs_cache_dir) {
  if (is_regular_file(song.path)) return song.path;
  const auto* origin = song.origin.as<SongOrigin::Plex>();
  if (origin == nullptr) {
    throw CoreError::message("Plex source asked to download a non-Plex song");
  }
  if (!is_safe_plex_media_path(origin->part_key)) {
    throw CoreError::message("Plex returned an unsafe media path");
  }
  const std::filesystem::path destination =
      plex_source_file_path(songs_cache_dir, song.file_hash, origin->container);
  log_info("[plex] Downloading source for " + origin->item_id);
  return plex_download_to_file(media_, "download source", origin->part_key, destination);
}

std::optional<RemoteStream> PlexSource::stream_video(const Song& song,
                                                     const std::optional<std::string>& range) {
  const auto* origin = song.origin.as<SongOrigin::Plex>();
  if (!song.is_video || origin == nullptr) return std::nullopt;
  if (!is_safe_plex_media_path(origin->part_key)) {
    throw CoreError::message("Plex returned an unsafe media path");
  }
  return plex_open_stream(media_, "stream video", origin->part_key, range);
}

}  // namespace quill::core
