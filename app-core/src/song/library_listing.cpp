#include "song/library_listing.hpp"

#include <array>

#include "json/record.hpp"
#include "json/text_decoder.hpp"

namespace quill::core {

namespace {

using P = json::Presence;
using json::field;

// Written only: presence rules are those a reader would need.
constexpr auto kMeta =
    json::record("SongsMeta",  //
                 field("count", P::Required, &SongsMeta::count),
                 field("folder", P::Required, &SongsMeta::folder),
                 field("processed_count", P::Required, &SongsMeta::processed_count),
                 field("songs_count", P::Required, &SongsMeta::songs_count),
                 field("videos_count", P::Required, &SongsMeta::videos_count),
                 field("analyzed_count", P::Required, &SongsMeta::analyzed_count));

constexpr auto kStore =
    json::record("SongsStore",  //
                 field("count", P::Required, &SongsStore::count),
                 field("folder", P::Required, &SongsStore::folder),
                 field("processed", P::Required, &SongsStore::processed,
                       json::codec::with(encode_song, decode_song)),
                 field("processed_count", P::Defaulted, &SongsStore::processed_count),
                 field("analyzed_count", P::Defaulted, &SongsStore::analyzed_count),
                 field("analysis_busy_count", P::Defaulted, &SongsStore::analysis_busy_count));

constexpr auto kMenuItem =
    json::record("LibraryMenuItem",  //
                 field("value", P::Required, &LibraryMenuItem::value),
                 field("label", P::Required, &LibraryMenuItem::label),
                 field("analysedCount", P::Required, &LibraryMenuItem::analysed_count),
                 field("queuedCount", P::Required, &LibraryMenuItem::queued_count),
                 field("analysingCount", P::Required, &LibraryMenuItem::analysing_count),
                 field("count", P::Required, &LibraryMenuItem::count),
                 field("depth", P::Defaulted, &LibraryMenuItem::depth).omit_when_default());

constexpr auto kMenuItems =
    json::record("LibraryMenuItems",  //
                 field("hot", P::Required, &LibraryMenuItems::hot, kMenuItem),
                 field("no_metadata", P::Required, &LibraryMenuItems::no_metadata, kMenuItem),
                 field("artists", P::Required, &LibraryMenuItems::artists, kMenuItem),
                 field("albums", P::Required, &LibraryMenuItems::albums, kMenuItem),
                 field("playlists", P::Required, &LibraryMenuItems::playlists, kMenuItem),
                 field("folders", P::Required, &LibraryMenuItems::folders, kMenuItem));

}  // namespace

void encode_songs_meta(json::Encoder& out, const SongsMeta& meta) {
  kMeta.write(out, meta);
}

void encode_songs_store(json::Encoder& out, const SongsStore& store) {
  kStore.write(out, store);
}

void encode_library_menu_item(json::Encoder& out, const LibraryMenuItem& item) {
  kMenuItem.write(out, item);
}

void encode_library_menu_items(json::Encoder& out, const LibraryMenuItems& items) {
  kMenuItems.write(out, items);
}

SongsStore decode_songs_store(json::Decoder& in) {
  return kStore.read(in);
}

json::Value songs_meta_to_value(const SongsMeta& meta) {
  return json::encode_value([&](json::Encoder& out) { encode_songs_meta(out, meta); });
}

std::string songs_meta_to_json(const SongsMeta& meta) {
  return json::encode_text([&](json::Encoder& out) { encode_songs_meta(out, meta); });
}

json::Value songs_store_to_value(const SongsStore& store) {
  return json::encode_value([&](json::Encoder& out) { encode_songs_store(out, store); });
}

json::Value library_menu_items_to_value(const LibraryMenuItems& items) {
  return json::encode_value([&](json::Encoder& out) { encode_library_menu_items(out, items); });
}

SongsStore read_songs_store_json(std::string_view text) {
  return json::decode_text(text, decode_songs_store);
}

}  // namespace quill::core
