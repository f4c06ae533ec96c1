/*
 * Converts custom backgrounds, the background selection and the video download event to and from
 * JSON through constant tables, one per record or tagged union. Each public function hands its
 * encoder or decoder to one table, so the member names and their presence rules are set in the
 * tables alone. Nothing here changes at run time.
 */
#include "backgrounds/background_records.hpp"

#include <array>
#include <string_view>

#include "json/record.hpp"

namespace quill::core {

namespace {

using P = json::Presence;
using json::field;

// Names pair with the records of kSource by position, so "managed" selects the first record and
// "url" the second; reordering one list alone would mislabel the data.
constexpr std::array<std::string_view, 2> kSourceKinds = {"managed", "url"};
// Same pairing with kSelection: a CustomSelection is the third alternative and so carries the
// third name, "custom".
constexpr std::array<std::string_view, 3> kSelectionKinds = {"built_in_shader", "pixabay",
                                                             "custom"};

// No fallback variant is named, unlike in the analyzer's event table, which maps unknown types to
// one.
constexpr auto kSource = json::tagged(
    "kind", "CustomBackgroundSource", kSourceKinds,
    json::record("Managed", field("file_name", P::Required, &ManagedBackgroundFile::file_name)),
    json::record("Url", field("url", P::Required, &LinkedBackgroundUrl::url)));

// Must stand before kBackground, which takes it as the codec of `background_type`.
constexpr auto kKind = json::codec::unit_enum<CustomBackgroundKind>(kCustomBackgroundKindNames);

constexpr auto kBackground =
    json::record("CustomBackground",  //
                 field("id", P::Required, &CustomBackground::id),
                 field("name", P::Required, &CustomBackground::name),
                 field("background_type", P::Required, &CustomBackground::background_type, kKind),
                 field("source", P::Required, &CustomBackground::source, kSource));

// Pixabay has no members of its own, but its array form must still end after the name.
constexpr auto kSelection = json::tagged(
    "kind", "BackgroundSelection", kSelectionKinds,
    json::record("BuiltInShader", field("id", P::Required, &BuiltInShaderSelection::id)),
    json::record<PixabaySelection>("Pixabay"),
    json::record("Custom", field("id", P::Required, &CustomSelection::id)));

// Used for writing only.
constexpr auto kVideoDownloaded =
    json::record("PixabayVideoDownloaded",  //
                 field("flavor", P::Required, &PixabayVideoDownloaded::flavor),
                 field("path", P::Required, &PixabayVideoDownloaded::path),
                 field("evicted_path", P::Optional, &PixabayVideoDownloaded::evicted_path));

}  // namespace

void encode_pixabay_video_downloaded(json::Encoder& e, const PixabayVideoDownloaded& event) {
  kVideoDownloaded.write(e, event);
}

// Reads a source on its own with the table that kBackground nests, so both places take the same
// form.
CustomBackgroundSource decode_custom_background_source(json::Decoder& d) {
  return kSource.read(d);
}

void encode_custom_background(json::Encoder& e, const CustomBackground& background) {
  kBackground.write(e, background);
}

CustomBackground decode_custom_background(json::Decoder& d) {
  return kBackground.read(d);
}

void encode_background_selection(json::Encoder& e, const BackgroundSelection& selection) {
  kSelection.write(e, selection);
}

// Shares its table with the encoder, so renaming a kind there also changes which existing text can
// be read.
BackgroundSelection decode_background_selection(json::Decoder& d) {
  return kSelection.read(d);
}

}  // namespace quill::core
