#include "kvx_format/bundle_reader.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core_error/core_error.hpp"
#include "json/text_decoder.hpp"
#include "kvx_format/bundle_builder.hpp"
#include "support/temp_dir.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;
using test::BundleDraft;
using test::ZipItem;

BundleDraft stems_draft() {
  BundleDraft draft;
  draft.metadata = json::parse(R"({"title":"T","artist":"A","album":"B","duration_secs":1.5})");
  draft.files = {
      {"instrumental.mp3", std::string(40'000, 'i')},
      {"vocals.mp3", "vocal bytes", false, 100},
      {"transcript.json", R"({"segments":[]})"},
  };
  return draft;
}

std::string bytes_at(const fs::path& path, std::uint64_t offset, std::uint64_t length) {
  return test::read_file(path).substr(offset, length);
}

TEST(BundleReader, ReadsVerifiesAndLocatesTheEntriesOfAValidBundle) {
  test::TempDir dir;
  const fs::path path = dir / "song.kvx";
  const BundleDraft draft = stems_draft();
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
  BundleDraft draft = stems_draft();
  draft.file_hash = "0123456789ABCDEF0123456789ABCDEF";
  const Manifest expected = draft.manifest();
  std::string entries;
  for (const ManifestEntry& e : expected.entries) {
    entries += (entries.empty() ? "" : ",") + std::string("[\"") + e.name + "\"," +
               std::to_string(e.length) + ",\"" + e.blake3 + "\"]";
  }
  std::vector<ZipItem> items = draft.archive();
  items[0] = test::manifest_item("[1,\"" + draft.file_hash + "\"," +
                                 json::to_text(draft.metadata) + ",[" + entries + "]]");
  test::write_zip(path, items);

  const Bundle bundle = read_bundle_manifest(path);
  EXPECT_EQ(bundle.manifest, expected);
  EXPECT_NO_THROW(verify_bundle(bundle));
}

TEST(BundleReader, ReadsZip64Records) {
  test::TempDir dir;
  const fs::path path = dir / "song.kvx";
  const BundleDraft draft = stems_draft();
  test::write_zip64(path, draft.archive());

  const Bundle bundle = read_bundle_manifest(path);
  EXPECT_NO_THROW(verify_bundle(bundle));
  const StoredEntry stored = find_stored_entry(bundle, "vocals.mp3");
  EXPECT_EQ(bytes_at(path, stored.data_offset, stored.length), "vocal bytes");
}

TEST(BundleReader, SizeLimitsTakeTheirBoundaryValue) {
  test::TempDir dir;
  const fs::path path = dir / "song.kvx";
  BundleDraft draft = stems_draft();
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

TEST(BundleReader, OpenBundleEntryResolvesOnlyBundleSongs) {
  test::TempDir dir;
  const fs::path bundle_path = dir / "Song.KVX";
  test::write_zip(bundle_path, stems_draft().archive());
  const std::string bundle_hash(32, 'b');
  const std::string mp3_hash(32, 'c');
  const SongPathByHash library = [&](std::string_view hash) -> std::optional<fs::path> {
    if (hash == bundle_hash) return bundle_path;
    if (hash == mp3_hash) return dir / "song.mp3";
    return std::nullopt;
  };

  const auto location = open_bundle_entry(bundle_hash, "vocals.mp3", library);
  ASSERT_TRUE(location);
  EXPECT_EQ(location->path, bundle_path);
  EXPECT_EQ(location->length, 11u);
  EXPECT_EQ(bytes_at(bundle_path, location->data_offset, location->length), "vocal bytes");

  EXPECT_EQ(open_bundle_entry(mp3_hash, "vocals.mp3", library), std::nullopt);
  EXPECT_EQ(open_bundle_entry(std::string(32, 'd'), "vocals.mp3", library), std::nullopt);
}

// --- refusals ---

using Writer = std::function<void(const fs::path&)>;
using Operation = std::function<void(const fs::path&)>;

Writer zip_of(std::function<std::vector<ZipItem>(BundleDraft&)> build) {
  return [build](const fs::path& path) {
    BundleDraft draft = stems_draft();
    test::write_zip(path, build(draft));
  };
}

// The draft's manifest, changed before it is written.
Writer with_manifest(std::function<void(Manifest&)> change) {
  return zip_of([change](BundleDraft& draft) {
    Manifest m = draft.manifest();
    change(m);
    return draft.archive(m);
  });
}

Writer with_manifest_text(std::string text) {
  return zip_of([text](BundleDraft& draft) {
    std::vector<ZipItem> items = draft.archive();
    items[0].content = text;
    return items;
  });
}

Writer renamed(std::string name) {
  return with_manifest([name](Manifest& m) { m.entries[1].name = name; });
}

Operation read_manifest() {
  return [](const fs::path& path) { read_bundle_manifest(path); };
}
Operation verify() {
  return [](const fs::path& path) { verify_bundle(read_bundle_manifest(path)); };
}
Operation find_stored(std::string name) {
  return [name](const fs::path& path) { find_stored_entry(read_bundle_manifest(path), name); };
}
Operation read_entry(std::string name) {
  return [name](const fs::path& path) { read_bundle_entry(read_bundle_manifest(path), name); };
}
Operation copy_entry(std::string name) {
  return [name](const fs::path& path) {
    copy_bundle_entry(read_bundle_manifest(path), name,
                      OutputFile::create(path.parent_path() / "out.part"));
  };
}
Operation open_entry(std::string hash, std::string name) {
  return [hash, name](const fs::path& path) {
    open_bundle_entry(hash, name, [&](std::string_view) { return std::optional(path); });
  };
}

struct Refusal {
  const char* label;
  Writer write;
  Operation operation;
  CoreError::Kind kind;
  std::string message;
};

const Writer kValid = zip_of([](BundleDraft& d) { return d.archive(); });
constexpr auto kMessage = CoreError::Kind::Message;
constexpr auto kJson = CoreError::Kind::Json;
constexpr auto kIo = CoreError::Kind::Io;

std::vector<Refusal> refusals() {
  return {
      {"missing file", [](const fs::path&) {}, read_manifest(), kIo,
       "No such file or directory (os error 2)"},
      {"not a zip archive", [](const fs::path& p) { test::write_file(p, "just text"); },
       read_manifest(), kMessage, "kvx: Not a zip archive"},
      {"cut short after export",
       [](const fs::path& p) {
         kValid(p);
         const std::string bytes = test::read_file(p);
         test::write_file(p, bytes.substr(0, bytes.size() - 30));
       },
       read_manifest(), kMessage, "kvx: Not a zip archive"},
      {"no manifest", zip_of([](BundleDraft& d) { return d.files; }), read_manifest(), kMessage,
       "kvx: specified file not found in archive"},
      {"compressed manifest",
       zip_of([](BundleDraft& d) {
         auto items = d.archive();
         items[0].deflate = true;
         return items;
       }),
       read_manifest(), kMessage, "kvx: Compression method not supported"},
      {"manifest one byte too long", with_manifest_text(std::string(kMaxManifestBytes + 1, ' ')),
       read_manifest(), kMessage, "kvx: manifest is too large"},
      {"manifest not JSON", with_manifest_text("manifest"), read_manifest(), kJson,
       "expected value at line 1 column 1"},
      {"manifest with a repeated key",
       with_manifest_text(R"({"version":1,"version":1,"file_hash":"","metadata":0,"entries":[]})"),
       read_manifest(), kJson, "duplicate field `version` at line 1 column 22"},
      {"manifest without entries",
       with_manifest_text(R"({"version":1,"file_hash":"","metadata":0})"), read_manifest(), kJson,
       "missing field `entries` at line 1 column 41"},
      {"negative version",
       with_manifest_text(R"({"version":-1,"file_hash":"","metadata":0,"entries":[]})"),
       read_manifest(), kJson, "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {"version 2", with_manifest([](Manifest& m) { m.version = 2; }), read_manifest(), kMessage,
       "kvx: unsupported manifest version 2"},
      {"33 entries before any other check",
       with_manifest([](Manifest& m) {
         m.file_hash = "bad";
         m.entries.resize(33, m.entries[0]);
       }),
       verify(), kMessage, "kvx: too many entries"},
      {"31-digit source hash", with_manifest([](Manifest& m) { m.file_hash.pop_back(); }),
       verify(), kMessage, "kvx: invalid source file hash"},
      {"source hash with a non-hex digit", with_manifest([](Manifest& m) { m.file_hash[0] = 'g'; }),
       verify(), kMessage, "kvx: invalid source file hash"},
      {"empty name", renamed(""), verify(), kMessage, "kvx: invalid or duplicate entry name "},
      {"65-byte name", renamed(std::string(65, 'a')), verify(), kMessage,
       "kvx: invalid or duplicate entry name " + std::string(65, 'a')},
      {"name with a space", renamed("a b"), verify(), kMessage,
       "kvx: invalid or duplicate entry name a b"},
      {"name with a slash", renamed("../a"), verify(), kMessage,
       "kvx: invalid or duplicate entry name ../a"},
      {"non-ASCII name", renamed("vocäls.mp3"), verify(), kMessage,
       "kvx: invalid or duplicate entry name vocäls.mp3"},
      {"duplicate name",
       with_manifest([](Manifest& m) { m.entries.push_back(m.entries[1]); }), verify(), kMessage,
       "kvx: invalid or duplicate entry name vocals.mp3"},
      {"digest of the wrong form", with_manifest([](Manifest& m) { m.entries[1].blake3 += "0"; }),
       verify(), kMessage, "kvx: invalid hash for vocals.mp3"},
      {"listed entry missing from the archive",
       zip_of([](BundleDraft& d) {
         auto items = d.archive();
         items.pop_back();
         return items;
       }),
       verify(), kMessage, "kvx: specified file not found in archive"},
      {"compressed entry",
       zip_of([](BundleDraft& d) {
         d.files[0].deflate = true;
         return d.archive();
       }),
       verify(), kMessage, "kvx: instrumental.mp3 must be stored without compression"},
      {"recorded size differs from the listed length",
       with_manifest([](Manifest& m) { m.entries[1].length += 1; }), verify(), kMessage,
       "kvx: length mismatch for vocals.mp3"},
      {"content altered in place",
       zip_of([](BundleDraft& d) {
         const Manifest m = d.manifest();
         d.files[1].content[0] = 'V';
         return d.archive(m);
       }),
       verify(), kMessage, "kvx: content mismatch for vocals.mp3"},
      {"upper-case digest",
       with_manifest([](Manifest& m) {
         for (char& c : m.entries[1].blake3) c = static_cast<char>(std::toupper(c));
       }),
       verify(), kMessage, "kvx: content mismatch for vocals.mp3"},
      {"one archive entry more than listed",
       zip_of([](BundleDraft& d) {
         auto items = d.archive();
         items.push_back({"extra.bin", "x"});
         return items;
       }),
       verify(), kMessage, "kvx: archive entries do not match the manifest"},
      {"local header pointing past the end of the file",
       [](const fs::path& p) {
         kValid(p);
         std::string bytes = test::read_file(p);
         // The last entry's local header: its extra-field length made the largest possible.
         const std::size_t header = bytes.rfind(std::string("PK\x03\x04", 4));
         bytes[header + 28] = '\xFF';
         bytes[header + 29] = '\xFF';
         test::write_file(p, bytes);
       },
       find_stored("transcript.json"), kMessage, "kvx: invalid bounds for transcript.json"},
      {"stored entry of an unlisted name", kValid, find_stored("lyrics.json"), kMessage,
       "kvx: no entry named lyrics.json"},
      {"read of an unlisted name", kValid, read_entry("lyrics.json"), kMessage,
       "kvx: no entry named lyrics.json"},
      {"read of an entry above 16 MiB",
       with_manifest([](Manifest& m) { m.entries[0].length = kMaxInMemoryEntryBytes + 1; }),
       read_entry("instrumental.mp3"), kMessage,
       "kvx: instrumental.mp3 is too large to load into memory"},
      {"read of altered content",
       zip_of([](BundleDraft& d) {
         const Manifest m = d.manifest();
         d.files[2].content[0] = '[';
         return d.archive(m);
       }),
       read_entry("transcript.json"), kMessage, "kvx: content mismatch for transcript.json"},
      {"copy of altered content",
       zip_of([](BundleDraft& d) {
         const Manifest m = d.manifest();
         d.files[0].content.back() = 'x';
         return d.archive(m);
       }),
       copy_entry("instrumental.mp3"), kMessage, "kvx: content mismatch for instrumental.mp3"},
      {"copy of an unlisted name", kValid, copy_entry("audio.mp3"), kMessage,
       "kvx: no entry named audio.mp3"},
      {"address with a 31-digit hash", kValid, open_entry(std::string(31, 'a'), "vocals.mp3"),
       kMessage, "kvx: invalid source file hash"},
      {"address with a slash in the name", kValid, open_entry(std::string(32, 'a'), "a/b"),
       kMessage, "kvx: invalid entry name"},
      {"address of an unlisted name", kValid, open_entry(std::string(32, 'a'), "video.mp4"),
       kMessage, "kvx: no entry named video.mp4"},
  };
}

TEST(BundleReader, Refusals) {
  for (const Refusal& row : refusals()) {
    SCOPED_TRACE(row.label);
    test::TempDir dir;
    const fs::path path = dir / "song.kvx";
    row.write(path);
    try {
      row.operation(path);
      ADD_FAILURE() << "no error";
    } catch (const CoreError& error) {
      EXPECT_EQ(error.what(), row.message);
      EXPECT_EQ(error.kind(), row.kind);
    }
  }
}

}  // namespace
}  // namespace quill::core
