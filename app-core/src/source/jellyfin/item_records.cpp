/*
 * Maps the JSON keys of Jellyfin items and query results to struct members through constant record
 * tables, then reads with those tables. The tables nest, a query result holding items and an item
 * holding media sources and image tags, so each must be defined before the one that uses it. The
 * decode functions work on a decoder already at hand; the read functions start from a whole body
 * and pass the matching decode function to `json::decode_text`, so both ways share one mapping.
 */
#include "source/jellyfin/item_records.hpp"

#include "json/record.hpp"
#include "json/text_decoder.hpp"

namespace quill::core {

namespace {

using P = json::Presence;
using json::field;

constexpr auto kMediaSource = json::record(
    "JellyfinMediaSource", field("Container", P::Defaulted, &JellyfinMediaSource::container));

constexpr auto kImageTags =
    json::record("ImageTags", field("Primary", P::Defaulted, &ImageTags::primary));

// The last argument of `MediaSources` and `ImageTags` is the record that reads the nested value.
constexpr auto kItem = json::record(
    "JellyfinItem",  //
    field("Id", P::Defaulted, &JellyfinItem::id), field("Name", P::Defaulted, &JellyfinItem::name),
    field("Album", P::Defaulted, &JellyfinItem::album),
    field("AlbumArtist", P::Defaulted, &JellyfinItem::album_artist),
    field("Artists", P::Defaulted, &JellyfinItem::artists),
    field("RunTimeTicks", P::Defaulted, &JellyfinItem::run_time_ticks),
    field("Container", P::Defaulted, &JellyfinItem::container),
    field("MediaType", P::Defaulted, &JellyfinItem::media_type),
    field("Type", P::Defaulted, &JellyfinItem::type),
    field("MediaSources", P::Defaulted, &JellyfinItem::media_sources, kMediaSource),
    field("ImageTags", P::Defaulted, &JellyfinItem::image_tags, kImageTags),
    field("CollectionType", P::Defaulted, &JellyfinItem::collection_type));

constexpr auto kQueryResult =
    json::record("ItemQueryResult",  //
                 field("Items", P::Defaulted, &ItemQueryResult::items, kItem),
                 field("TotalRecordCount", P::Defaulted, &ItemQueryResult::total_record_count));

}  // namespace

JellyfinItem decode_jellyfin_item(json::Decoder& d) {
  return kItem.read(d);
}

ItemQueryResult decode_item_query_result(json::Decoder& d) {
  return kQueryResult.read(d);
}

ItemQueryResult read_item_query_result(std::string_view body) {
  return json::decode_text(body, decode_item_query_result);
}

JellyfinItem read_jellyfin_item(std::string_view body) {
  return json::decode_text(body, decode_jellyfin_item);
}

}  // namespace quill::core
