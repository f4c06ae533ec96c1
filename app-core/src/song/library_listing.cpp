/*
 * Turns the library's counts, a page of songs and the library menu into JSON, and reads a page of
 * songs back. Constant tables tie each key to a struct member, and the encode and decode functions
 * are thin calls on them; the value and text functions run those same encoders. Menu entries have
 * a second route that appends their text by hand. That route and the kMenuItem table have to agree
 * byte for byte, so a change to an entry's keys must be made in both.
 */
#include "song/library_listing.hpp"

#include <array>
#include <charconv>

#include "json/format.hpp"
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
                 field("analyzed_count", P::Required, &SongsMeta::analyzed_count),
                 field("scanning", P::Required, &SongsMeta::scanning),
                 field("unreadable_count", P::Required, &SongsMeta::unreadable_count),
                 field("scan_error", P::Defaulted, &SongsMeta::scan_error).omit_when_default());

// The one table here that is also read. Each song goes through encode_song and decode_song, so a
// page holds its songs in the same form as a stored payload. A zero count is still written, since
// none of the counts is marked omit_when_default.
constexpr auto kStore =
    json::record("SongsStore",  //
                 field("count", P::Required, &SongsStore::count),
                 field("folder", P::Required, &SongsStore::folder),
                 field("processed", P::Required, &SongsStore::processed,
                       json::codec::with(encode_song, decode_song)),
                 field("processed_count", P::Defaulted, &SongsStore::processed_count),
                 field("analyzed_count", P::Defaulted, &SongsStore::analyzed_count),
                 field("analysis_busy_count", P::Defaulted, &SongsStore::analysis_busy_count));

// The menu is answered as text written ahead (library_db/menu/library_menu.hpp): its keys are in
// ascending byte order, as the JSON layer writes the menu's value, so that the text and the value
// are the same bytes.
constexpr auto kMenuItem =
    json::record("LibraryMenuItem",  //
                 field("analysedCount", P::Required, &LibraryMenuItem::analysed_count),
                 field("analysingCount", P::Required, &LibraryMenuItem::analysing_count),
                 field("count", P::Required, &LibraryMenuItem::count),
                 field("depth", P::Defaulted, &LibraryMenuItem::depth).omit_when_default(),
                 field("label", P::Required, &LibraryMenuItem::label),
                 field("queuedCount", P::Required, &LibraryMenuItem::queued_count),
                 field("value", P::Required, &LibraryMenuItem::value));

// The keys are sorted here too, unlike the members of LibraryMenuItems, where hot comes first. A
// new group has to go in at its sorted place, not at the end.
constexpr auto kMenuItems =
    json::record("LibraryMenuItems",  //
                 field("albums", P::Required, &LibraryMenuItems::albums, kMenuItem),
                 field("artists", P::Required, &LibraryMenuItems::artists, kMenuItem),
                 field("folders", P::Required, &LibraryMenuItems::folders, kMenuItem),
                 field("hot", P::Required, &LibraryMenuItems::hot, kMenuItem),
                 field("no_metadata", P::Required, &LibraryMenuItems::no_metadata, kMenuItem),
                 field("playlists", P::Required, &LibraryMenuItems::playlists, kMenuItem));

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

namespace {

// The longest 64-bit value, -9223372036854775808, takes 20 characters, so with 24 the conversion
// cannot run out of room. Nothing terminates the digits; the end pointer marks where they stop.
void append_number(std::string& out, std::int64_t n) {
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, end);
}

// The keys in the order of kMenuItem; `string(out, text)` writes the value and the label.
template <class Text, class WriteString>
void append_entry(std::string& out, Text value, Text label, const MenuItemCounts& c,
                  std::optional<std::uint32_t> depth, WriteString string) {
  // With analysed 5, analysing 1, count 12, queued 2, no depth and Pop as both value and label,
  // the result is
  // {"analysedCount":5,"analysingCount":1,"count":12,"label":"Pop","queuedCount":2,"value":"Pop"}.
  out += "{\"analysedCount\":";
  append_number(out, c.analysed);
  out += ",\"analysingCount\":";
  append_number(out, c.analysing);
  out += ",\"count\":";
  append_number(out, c.count);
  // Presence decides, not the number: a depth of 0 is written as "depth":0, and an absent one
  // leaves out the key together with its comma.
  if (depth) {
    out += ",\"depth\":";
    append_number(out, *depth);
  }
  out += ",\"label\":";
  string(out, label);
  out += ",\"queuedCount\":";
  append_number(out, c.queued);
  out += ",\"value\":";
  string(out, value);
  out += '}';
}

}  // namespace

void append_menu_item_text(std::string& out, const LibraryMenuItem& item) {
  // The initialiser goes by position: count, analysed, queued, analysing, which is not the key
  // order of the text. Swapping two would still compile and exchange the numbers. Each count must
  // fit a signed 64-bit integer to keep its value.
  const MenuItemCounts counts{static_cast<std::int64_t>(item.count),
                              static_cast<std::int64_t>(item.analysed_count),
                              static_cast<std::int64_t>(item.queued_count),
                              static_cast<std::int64_t>(item.analysing_count)};
  append_entry(out, std::string_view(item.value), std::string_view(item.label), counts, item.depth,
               json::write_json_escaped_str);
}

void append_menu_item_text(std::string& out, std::string_view escaped_value,
                           std::string_view escaped_label, const MenuItemCounts& counts,
                           std::optional<std::uint32_t> depth) {
  append_entry(out, escaped_value, escaped_label, counts, depth,
               [](std::string& text, std::string_view escaped) {
                 // The text is pasted between quotes as it stands, because escaping it again would
                 // double its backslashes. A raw quote passed in by a caller would end the string
                 // early and break the entry.
                 text += '"';
                 text += escaped;
                 text += '"';
               });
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
