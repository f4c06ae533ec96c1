#include "kvx_format/bundle_reader.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/text_decoder.hpp"
#include "library_db/library_connection.hpp"
#include "library_db/records/song_records.hpp"
#include "library_db/store/connection.hpp"
#include "support/bundle_builder.hpp"
#include "support/temp_dir.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;
using test::BundleDraft;
using test::ZipItem;

std::string bytes_at(const fs::path& path, std::uint64_t offset, std::uint64_t length) {
  return test::read_file(path).substr(offset, length);
}

TEST(BundleReader, ReadsVerifiesAndLocatesTheEntriesOfAValidBundle) {
  test::TempDir dir;
  const fs::path path = dir / "song.kvx";
  const BundleDraft draft = test::importable_draft();
  test::write_zip(path, draft.archive());

  const Bundle bundle = read_bundle_manifest(path);
  EXPECT_EQ(bundle.path, path);
  EXPECT_EQ(bundle.manifest, draft.manifest());
  EXPECT_NO_THROW(verify_bundle(bundle));

  for (const ZipItem& item : draft.files) {
    SCOPED_TRACE(item.name);
    EXPECT_EQ(test::as_text(read_bundle_entry(bundle, item.name)), item.content);
    // vocals.mp3 has a longer local header than its central one.
    const StoredEntry stored = find_stored_entry(bundle, item.name);
    EXPECT_EQ(stored.length, item.content.size());
    EXPECT_EQ(bytes_at(path, stored.data_offset, stored.length), item.content);

    const fs::path copy = dir / ("copy-" + item.name);
    copy_bundle_entry(bundle, item.name, OutputFile::create(copy));
    EXPECT_EQ(test::read_file(copy), item.content);
  }
}

TEST(BundleReader, AcceptsTheArrayFormsAndAnUpperCaseSourceHash) {
  test::TempDir dir;
  const fs::path path = dir / "song.kvx";
  BundleDraft draft = test::importable_draft();
  draft.file_hash = "0123456789ABCDEF0123456789ABCDEF";
  const Manifest expected = draft.manifest();
  std::string entries;
  for (const ManifestEntry& e : expected.entries) {
    entries += (entries.empty() ? "" : ",") + std::string("[\"") + e.name + "\"," +
               std::to_string(e.length) + ",\"" + e.blake3 + "\"]";
  }
  std::vector<ZipItem> items = draft.archive();
  items[0] = test::manifest_item("[1,\"" + draft.file_hash + "\"," + json::to_text(draft.metadata) +
                                 ",[" + entries + "]]");
  test::write_zip(path, items);

  const Bundle bundle = read_bundle_manifest(path);
  EXPECT_EQ(bundle.manifest, expected);
  EXPECT_NO_THROW(verify_bundle(bundle));
}

TEST(BundleReader, ReadsZip64Records) {
  test::TempDir dir;
  const fs::path path = dir / "song.kvx";
  const BundleDraft draft = test::importable_draft();
  test::write_zip64(path, draft.archive());

  const Bundle bundle = read_bundle_manifest(path);
  EXPECT_NO_THROW(verify_bundle(bundle));
  const StoredEntry stored = find_stored_entry(bundle, "vocals.mp3");
  EXPECT_EQ(bytes_at(path, stored.data_offset, stored.length), "vocal bytes");
}

TEST(BundleReader, SizeLimitsTakeTheirBoundaryValue) {
  test::TempDir dir;
  const fs::path path = dir / "song.kvx";
  BundleDraft draft = test::importable_draft();
  draft.files = {{"video.mp4", std::string(kMaxInMemoryEntryBytes, 'v')}};
  // Pad the metadata so that manifest.json is exactly at its limit.
  draft.metadata = json::Object();
  draft.metadata.as_object().insert_or_assign("pad", "");
  const std::size_t unpadded = test::manifest_item(draft.manifest()).content.size();
  draft.metadata.as_object().insert_or_assign("pad",
                                              std::string(kMaxManifestBytes - unpadded, 'p'));
  ASSERT_EQ(test::manifest_item(draft.manifest()).content.size(), kMaxManifestBytes);
  test::write_zip(path, draft.archive());

  const Bundle bundle = read_bundle_manifest(path);
  EXPECT_NO_THROW(verify_bundle(bundle));
  EXPECT_EQ(read_bundle_entry(bundle, "video.mp4").size(), kMaxInMemoryEntryBytes);
}

Song library_song(fs::path path, char hash_digit) {
  Song song;
  song.path = std::move(path);
  song.file_hash = std::string(32, hash_digit);
  return song;
}

TEST(BundleReader, OpenBundleEntryResolvesOnlyBundleSongs) {
  test::TempDir dir;
  install_library_connection(open_library_db(dir / "songs.db"));
  const fs::path bundle_path = dir / "Song.KVX";
  test::write_zip(bundle_path, test::importable_draft().archive());
  insert_songs_batch(
      std::vector<Song>{library_song(bundle_path, 'b'), library_song(dir / "song.mp3", 'c')});

  const auto location = open_bundle_entry(std::string(32, 'b'), "vocals.mp3");
  ASSERT_TRUE(location);
  EXPECT_EQ(location->path, bundle_path);
  EXPECT_EQ(location->length, 11u);
  EXPECT_EQ(bytes_at(bundle_path, location->data_offset, location->length), "vocal bytes");

  EXPECT_EQ(open_bundle_entry(std::string(32, 'c'), "vocals.mp3"), std::nullopt);
  EXPECT_EQ(open_bundle_entry(std::string(32, 'd'), "vocals.mp3"), std::nullopt);
}

}  // namespace
}  // namespace quill::core
