#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core_error/core_error.hpp"
#include "json/text_decoder.hpp"
#include "kvx_format/bundle_reader.hpp"
#include "kvx_format/song_from_bundle.hpp"
#include "library_db/library_connection.hpp"
#include "library_db/records/song_records.hpp"
#include "library_db/store/connection.hpp"
#include "support/bundle_builder.hpp"
#include "support/temp_dir.hpp"

// Every refusal of the bundle readers and of the song import: one bundle written per row.
namespace quill::core {
namespace {

namespace fs = std::filesystem;
using test::BundleDraft;
using test::ZipItem;

using Writer = std::function<void(const fs::path&)>;
using Operation = std::function<void(const fs::path&)>;

Writer zip_of(std::function<std::vector<ZipItem>(BundleDraft&)> build) {
  return [build](const fs::path& path) {
    BundleDraft draft = test::importable_draft();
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

Writer with_metadata(std::function<void(json::Object&)> change) {
  return zip_of([change](BundleDraft& draft) {
    change(draft.metadata.as_object());
    return draft.archive();
  });
}

Writer with_metadata_text(std::string text) {
  return zip_of([text](BundleDraft& draft) {
    draft.metadata = json::parse(text);
    return draft.archive();
  });
}

Writer with_files(std::function<void(json::Object&, std::vector<ZipItem>&)> change) {
  return zip_of([change](BundleDraft& draft) {
    change(draft.metadata.as_object(), draft.files);
    return draft.archive();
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
// The bundle is a library song whose hash is 32 times 'a'.
Operation open_entry(std::string hash, std::string name) {
  return [hash, name](const fs::path& path) {
    install_library_connection(open_library_db(path.parent_path() / "songs.db"));
    Song song;
    song.path = path;
    song.file_hash = std::string(32, 'a');
    insert_songs_batch(std::vector<Song>{song});
    open_bundle_entry(hash, name);
  };
}

// A refused bundle leaves nothing in the songs cache.
Operation import_song() {
  return [](const fs::path& path) {
    const fs::path cache = path.parent_path() / "cache";
    fs::create_directory(cache);
    try {
      song_from_bundle(path, cache);
    } catch (...) {
      EXPECT_TRUE(fs::is_empty(cache));
      throw;
    }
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
      {"compressed manifest", zip_of([](BundleDraft& d) {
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
      {"33 entries before any other check", with_manifest([](Manifest& m) {
         m.file_hash = "bad";
         m.entries.resize(33, m.entries[0]);
       }),
       verify(), kMessage, "kvx: too many entries"},
      {"31-digit source hash", with_manifest([](Manifest& m) { m.file_hash.pop_back(); }), verify(),
       kMessage, "kvx: invalid source file hash"},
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
      {"duplicate name", with_manifest([](Manifest& m) { m.entries.push_back(m.entries[1]); }),
       verify(), kMessage, "kvx: invalid or duplicate entry name vocals.mp3"},
      {"digest of the wrong form", with_manifest([](Manifest& m) { m.entries[1].blake3 += "0"; }),
       verify(), kMessage, "kvx: invalid hash for vocals.mp3"},
      {"listed entry missing from the archive", zip_of([](BundleDraft& d) {
         auto items = d.archive();
         items.pop_back();
         return items;
       }),
       verify(), kMessage, "kvx: specified file not found in archive"},
      {"compressed entry", zip_of([](BundleDraft& d) {
         d.files[0].deflate = true;
         return d.archive();
       }),
       verify(), kMessage, "kvx: instrumental.mp3 must be stored without compression"},
      {"recorded size differs from the listed length",
       with_manifest([](Manifest& m) { m.entries[1].length += 1; }), verify(), kMessage,
       "kvx: length mismatch for vocals.mp3"},
      {"content altered in place", zip_of([](BundleDraft& d) {
         const Manifest m = d.manifest();
         d.files[1].content[0] = 'V';
         return d.archive(m);
       }),
       verify(), kMessage, "kvx: content mismatch for vocals.mp3"},
      {"upper-case digest", with_manifest([](Manifest& m) {
         for (char& c : m.entries[1].blake3) c = static_cast<char>(std::toupper(c));
       }),
       verify(), kMessage, "kvx: content mismatch for vocals.mp3"},
      {"one archive entry more than listed", zip_of([](BundleDraft& d) {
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
      {"read of altered content", zip_of([](BundleDraft& d) {
         const Manifest m = d.manifest();
         d.files[2].content[0] = '[';
         return d.archive(m);
       }),
       read_entry("transcript.json"), kMessage, "kvx: content mismatch for transcript.json"},
      {"copy of altered content", zip_of([](BundleDraft& d) {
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
      {"import of a bundle that fails verification", zip_of([](BundleDraft& d) {
         auto items = d.archive();
         items.push_back({"extra.bin", "x"});
         return items;
       }),
       import_song(), kMessage, "kvx: archive entries do not match the manifest"},
      {"metadata that is not a record", with_metadata_text(R"("song")"), import_song(), kJson,
       "invalid type: string \"song\", expected struct KvxSongMeta"},
      {"metadata without duration",
       with_metadata([](json::Object& m) { m.erase("duration_secs"); }), import_song(), kJson,
       "missing field `duration_secs`"},
      {"metadata array of 14 values",
       with_metadata_text(R"(["T","A","B",1.0,true,null,null,null,null,1.0,0,false,false,1])"),
       import_song(), kJson, "invalid length 14, expected fewer elements in array"},
      {"tempo 1.25", with_metadata([](json::Object& m) { m.insert_or_assign("tempo", 1.25); }),
       import_song(), kMessage, "kvx: invalid base song metadata"},
      {"key offset -1",
       with_metadata([](json::Object& m) { m.insert_or_assign("key_offset", -1); }), import_song(),
       kMessage, "kvx: invalid base song metadata"},
      {"override key",
       with_metadata([](json::Object& m) { m.insert_or_assign("override_key", "Am"); }),
       import_song(), kMessage, "kvx: invalid base song metadata"},
      {"negative duration",
       with_metadata([](json::Object& m) { m.insert_or_assign("duration_secs", -1.0); }),
       import_song(), kMessage, "kvx: invalid base song metadata"},
      {"no stems with two audio entries",
       with_files([](json::Object& m, std::vector<ZipItem>& files) {
         m.insert_or_assign("no_stems", true);
         files.push_back({"audio.mp3", "mix"});
         files.push_back({"audio.ogg", "mix"});
       }),
       import_song(), kMessage, "kvx: audio entries do not match the metadata"},
      {"no stems with only the stems",
       with_metadata([](json::Object& m) { m.insert_or_assign("no_stems", true); }), import_song(),
       kMessage, "kvx: audio entries do not match the metadata"},
      {"stems without the instrumental",
       with_files([](json::Object&, std::vector<ZipItem>& files) { files.erase(files.begin()); }),
       import_song(), kMessage, "kvx: audio entries do not match the metadata"},
      {"vocals entry in the wrong case",
       with_files([](json::Object&, std::vector<ZipItem>& files) { files[1].name = "Vocals.mp3"; }),
       import_song(), kMessage, "kvx: audio entries do not match the metadata"},
      {"video without video.mp4", with_files([](json::Object& m, std::vector<ZipItem>& files) {
         m.insert_or_assign("is_video", true);
         files.push_back({"video.mkv", "film"});
       }),
       import_song(), kMessage, "kvx: video metadata requires video.mp4"},
      {"analysed by default without a transcript",
       with_files([](json::Object&, std::vector<ZipItem>& files) { files.pop_back(); }),
       import_song(), kMessage, "kvx: no entry named transcript.json"},
      {"malformed transcript",
       with_files([](json::Object&, std::vector<ZipItem>& files) { files[2].content = "{"; }),
       import_song(), kJson, "EOF while parsing an object at line 1 column 1"},
  };
}

TEST(BundleRefusals, EachRowFailsWithItsError) {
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
