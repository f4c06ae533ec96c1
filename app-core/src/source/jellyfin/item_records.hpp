#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/decoder.hpp"

namespace quill::core {

// Records read from a Jellyfin server's answers. Keys match exactly (case-sensitive); unknown
// keys are skipped; a key met twice, a wrong type or a null where none is allowed makes the
// whole answer unreadable. Every record may also come as an array read by position, members
// beyond its end taking their defaults. Each member bears its JSON key's name.

// One media source of an item.
struct JellyfinMediaSource {
  std::optional<std::string> container;  // "Container"

  friend bool operator==(const JellyfinMediaSource&, const JellyfinMediaSource&) = default;
};

// The image tags of an item.
struct ImageTags {
  std::optional<std::string> primary;  // "Primary": the cover tag; "" stays ""

  friend bool operator==(const ImageTags&, const ImageTags&) = default;
};

// An audio or video item, a library view, a playlist or a playlist entry.
struct JellyfinItem {
  std::string id;  // "Id": empty when absent; null is refused
  std::optional<std::string> name;
  std::optional<std::string> album;
  std::optional<std::string> album_artist;
  std::optional<std::vector<std::string>> artists;
  std::optional<std::uint64_t> run_time_ticks;  // units of 100 ns
  std::optional<std::string> container;
  std::optional<std::string> media_type;
  std::optional<std::string> type;
  std::optional<std::vector<JellyfinMediaSource>> media_sources;
  std::optional<ImageTags> image_tags;
  std::optional<std::string> collection_type;

  friend bool operator==(const JellyfinItem&, const JellyfinItem&) = default;
};

// One answer that lists items.
struct ItemQueryResult {
  std::vector<JellyfinItem> items;      // "Items": empty when absent; null is refused
  std::int64_t total_record_count = 0;  // "TotalRecordCount": 0 when absent; may be negative

  friend bool operator==(const ItemQueryResult&, const ItemQueryResult&) = default;
};

JellyfinItem decode_jellyfin_item(json::Decoder& d);
ItemQueryResult decode_item_query_result(json::Decoder& d);

// A whole answer body; only white space may follow the value. Throws json::Error.
ItemQueryResult read_item_query_result(std::string_view body);
JellyfinItem read_jellyfin_item(std::string_view body);

}  // namespace quill::core
