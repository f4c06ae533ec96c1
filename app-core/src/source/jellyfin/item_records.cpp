#include "source/jellyfin/item_records.hpp"

#include "json/fields.hpp"
#include "json/text_decoder.hpp"

namespace quill::core {

namespace {

using json::Presence;

constexpr json::Field kMediaSourceFields[] = {{"Container", Presence::Defaulted}};
constexpr json::Field kImageTagsFields[] = {{"Primary", Presence::Defaulted}};

constexpr json::Field kItemFields[] = {
    {"Id", Presence::Defaulted},        {"Name", Presence::Defaulted},
    {"Album", Presence::Defaulted},     {"AlbumArtist", Presence::Defaulted},
    {"Artists", Presence::Defaulted},   {"RunTimeTicks", Presence::Defaulted},
    {"Container", Presence::Defaulted}, {"MediaType", Presence::Defaulted},
    {"Type", Presence::Defaulted},      {"MediaSources", Presence::Defaulted},
    {"ImageTags", Presence::Defaulted}, {"CollectionType", Presence::Defaulted},
};

constexpr json::Field kQueryResultFields[] = {
    {"Items", Presence::Defaulted},
    {"TotalRecordCount", Presence::Defaulted},
};

std::optional<std::string> optional_text(json::Decoder& d) {
  return json::read_optional(d, json::read_text);
}

}  // namespace

JellyfinMediaSource decode_jellyfin_media_source(json::Decoder& d) {
  JellyfinMediaSource out;
  json::read_record(
      d, json::RecordShape{"JellyfinMediaSource", kMediaSourceFields},
      [&](std::size_t, json::Decoder& field) { out.container = optional_text(field); });
  return out;
}

ImageTags decode_image_tags(json::Decoder& d) {
  ImageTags out;
  json::read_record(d, json::RecordShape{"ImageTags", kImageTagsFields},
                    [&](std::size_t, json::Decoder& field) { out.primary = optional_text(field); });
  return out;
}

JellyfinItem decode_jellyfin_item(json::Decoder& d) {
  JellyfinItem out;
  json::read_record(
      d, json::RecordShape{"JellyfinItem", kItemFields}, [&](std::size_t i, json::Decoder& f) {
        switch (i) {
          case 0:
            out.id = json::read_text(f);
            break;
          case 1:
            out.name = optional_text(f);
            break;
          case 2:
            out.album = optional_text(f);
            break;
          case 3:
            out.album_artist = optional_text(f);
            break;
          case 4:
            out.artists = json::read_optional(
                f, [](json::Decoder& list) { return json::read_list(list, json::read_text); });
            break;
          case 5:
            out.run_time_ticks = json::read_optional(f, json::read_u64);
            break;
          case 6:
            out.container = optional_text(f);
            break;
          case 7:
            out.media_type = optional_text(f);
            break;
          case 8:
            out.type = optional_text(f);
            break;
          case 9:
            out.media_sources = json::read_optional(f, [](json::Decoder& list) {
              return json::read_list(list, decode_jellyfin_media_source);
            });
            break;
          case 10:
            out.image_tags = json::read_optional(f, decode_image_tags);
            break;
          default:
            out.collection_type = optional_text(f);
            break;
        }
      });
  return out;
}

ItemQueryResult decode_item_query_result(json::Decoder& d) {
  ItemQueryResult out;
  json::read_record(d, json::RecordShape{"ItemQueryResult", kQueryResultFields},
                    [&](std::size_t i, json::Decoder& field) {
                      if (i == 0) {
                        out.items = json::read_list(field, decode_jellyfin_item);
                      } else {
                        out.total_record_count = json::read_i64(field);
                      }
                    });
  return out;
}

ItemQueryResult read_item_query_result(std::string_view body) {
  return json::decode_text(body, decode_item_query_result);
}

JellyfinItem read_jellyfin_item(std::string_view body) {
  return json::decode_text(body, decode_jellyfin_item);
}

}  // namespace quill::core
