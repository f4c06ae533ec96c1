#include "song/library_listing.hpp"

#include <array>

#include "json/fields.hpp"
#include "json/text_decoder.hpp"

namespace quill::core {

namespace {

constexpr std::array<json::Field, 6> kStoreFields = {{
    {"count", json::Presence::Required},
    {"folder", json::Presence::Required},
    {"processed", json::Presence::Required},
    {"processed_count", json::Presence::Defaulted},
    {"analyzed_count", json::Presence::Defaulted},
    {"analysis_busy_count", json::Presence::Defaulted},
}};

void encode_item_list(json::Encoder& out, std::string_view key,
                      const std::vector<LibraryMenuItem>& items) {
  out.key(key);
  out.begin_array();
  for (const LibraryMenuItem& item : items) encode_library_menu_item(out, item);
  out.end_array();
}

}  // namespace

void encode_songs_meta(json::Encoder& out, const SongsMeta& meta) {
  out.begin_object();
  out.key("count");
  out.u64(meta.count);
  out.key("folder");
  out.string(meta.folder);
  out.key("processed_count");
  out.u64(meta.processed_count);
  out.key("songs_count");
  out.u64(meta.songs_count);
  out.key("videos_count");
  out.u64(meta.videos_count);
  out.key("analyzed_count");
  out.u64(meta.analyzed_count);
  out.end_object();
}

void encode_songs_store(json::Encoder& out, const SongsStore& store) {
  out.begin_object();
  out.key("count");
  out.u64(store.count);
  out.key("folder");
  out.string(store.folder);
  out.key("processed");
  out.begin_array();
  for (const Song& song : store.processed) encode_song(out, song);
  out.end_array();
  out.key("processed_count");
  out.u64(store.processed_count);
  out.key("analyzed_count");
  out.u64(store.analyzed_count);
  out.key("analysis_busy_count");
  out.u64(store.analysis_busy_count);
  out.end_object();
}

void encode_library_menu_item(json::Encoder& out, const LibraryMenuItem& item) {
  out.begin_object();
  out.key("value");
  out.string(item.value);
  out.key("label");
  out.string(item.label);
  out.key("analysedCount");
  out.u64(item.analysed_count);
  out.key("queuedCount");
  out.u64(item.queued_count);
  out.key("analysingCount");
  out.u64(item.analysing_count);
  out.key("count");
  out.u64(item.count);
  if (item.depth) {
    out.key("depth");
    out.u64(*item.depth);
  }
  out.end_object();
}

void encode_library_menu_items(json::Encoder& out, const LibraryMenuItems& items) {
  out.begin_object();
  encode_item_list(out, "hot", items.hot);
  encode_item_list(out, "no_metadata", items.no_metadata);
  encode_item_list(out, "artists", items.artists);
  encode_item_list(out, "albums", items.albums);
  encode_item_list(out, "playlists", items.playlists);
  encode_item_list(out, "folders", items.folders);
  out.end_object();
}

SongsStore decode_songs_store(json::Decoder& in) {
  SongsStore store;
  json::read_record(in, json::RecordShape{"SongsStore", kStoreFields},
                    [&](std::size_t i, json::Decoder& d) {
                      switch (i) {
                        case 0:
                          store.count = json::read_u64(d);
                          break;
                        case 1:
                          store.folder = json::read_text(d);
                          break;
                        case 2:
                          store.processed = json::read_list(d, decode_song);
                          break;
                        case 3:
                          store.processed_count = json::read_u64(d);
                          break;
                        case 4:
                          store.analyzed_count = json::read_u64(d);
                          break;
                        case 5:
                          store.analysis_busy_count = json::read_u64(d);
                          break;
                      }
                    });
  return store;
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
