/*
 * Translates a decoded Jellyfin item into the MediaItem and Song that the sync works with, and
 * fetches cover images. The conversion needs no network: it picks the container and cover tag,
 * fills gaps with placeholder texts and derives the cache path. The cover tag it records is the
 * kind of value that download_jellyfin_cover later asks for.
 */
#include "source/jellyfin/jellyfin_items.hpp"

#include <array>
#include <utility>

#include "source/remote/remote_files.hpp"

namespace quill::core {

namespace {

// An absent value equals none of these texts, so an item of type "Episode" without a media type
// still counts as video.
bool is_video_item(const JellyfinItem& item) {
  if (item.media_type == "Video") return true;
  return item.type == "Movie" || item.type == "Episode" || item.type == "MusicVideo";
}

std::optional<std::string> artist_text(const JellyfinItem& item) {
  if (item.album_artist) return item.album_artist;
  if (item.artists && !item.artists->empty()) return item.artists->front();
  return std::nullopt;
}

}  // namespace

std::optional<std::string> jellyfin_container(const JellyfinItem& item) {
  if (item.container) return item.container;
  if (item.media_sources && !item.media_sources->empty()) {
    return item.media_sources->front().container;
  }
  return std::nullopt;
}

std::optional<std::string> jellyfin_cover_tag(const JellyfinItem& item) {
  if (item.image_tags && item.image_tags->primary && !item.image_tags->primary->empty()) {
    return item.image_tags->primary;
  }
  return std::nullopt;
}

MediaItem jellyfin_media_item(const JellyfinItem& item,
                              const std::filesystem::path& songs_cache_dir) {
  MediaItem out{item.id, std::nullopt, jellyfin_cover_tag(item)};
  if (item.id.empty()) return out;
  Song song;
  song.file_hash = remote_file_hash(SongOriginKind::Jellyfin, item.id);
  song.title = non_blank_or(item.name, "Unknown");
  song.artist = non_blank_or(artist_text(item), "Unknown Artist");
  song.album = non_blank_or(item.album, "Unknown Album");
  // Ten million ticks of 100 ns make one second, so 2150000000 ticks give 215.0; an absent run
  // time gives 0.
  song.duration_secs =
      item.run_time_ticks ? static_cast<double>(*item.run_time_ticks) / 10000000.0 : 0.0;
  song.is_video = is_video_item(item);
  std::optional<std::string> container = jellyfin_container(item);
  // The path is built from the hash and the container, so both must be set by now; the container
  // is moved away only on the next line.
  song.path = remote_source_file_path(songs_cache_dir, song.file_hash, container);
  song.origin = SongOrigin::Jellyfin{item.id, std::move(container), out.cover_tag};
  out.song = std::move(song);
  return out;
}

std::string download_jellyfin_cover(const JellyfinClient& api, std::string_view item_id,
                                    std::string_view tag) {
  const std::array<QueryPair, 3> query = {QueryPair{"fillWidth", "300"},
                                          QueryPair{"fillHeight", "300"},
                                          QueryPair{"tag", std::string(tag)}};
  return jellyfin_get_bytes(api, "download cover",
                            "/Items/" + jellyfin_path_segment(item_id) + "/Images/Primary", query);
}

}  // namespace quill::core
