/*
 * Exports songs from a temporary library as bundles and checks them with the project's own reader,
 * with Python's zipfile and with b3sum, so that writer and reader cannot agree on a shared
 * mistake. The fixture's `analysed_song` lays out cache files and a library record, and
 * `export_song_bundle` finds both from the file hash alone. Further tests cover which files are
 * picked, sources that change during an export, leftovers of killed exports, the naming rules and
 * archives beyond 4 GiB. Python 3 and b3sum must be installed under /usr/bin.
 */
#include "kvx_format/bundle_export.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "cache/song_cache_files.hpp"
#include "json/writer.hpp"
#include "kvx_format/bundle_reader.hpp"
#include "kvx_format/bundle_writer.hpp"
#include "kvx_format/song_from_bundle.hpp"
#include "library_db/library_fixture.hpp"
#include "library_db/records/song_records.hpp"
#include "media/file_hash.hpp"
#include "platform/process.hpp"
#include "support/error_of.hpp"
#include "support/locked_file.hpp"
#include "support/scoped_env.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Makes the missing folders first and replaces the content of a file that is already there, which
// the tests use to change a source after it was hashed.
void write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A failing program marks the test as failed with its error output but does not stop it, so the
// caller still gets whatever was printed. The two minutes leave room for listing the archive of
// more than 4 GiB.
std::string run(const fs::path& program, std::vector<std::string> args) {
  const ProcessResult result = run_process(
      {.program = program, .args = std::move(args), .timeout = std::chrono::seconds(120)});
  EXPECT_TRUE(result.succeeded()) << program << ": " << result.stderr_data;
  return result.stdout_data;
}

// Python's own zip reader on the bundle: one line per entry with its name, compression, time,
// flags and extra field, then the test of every CRC; each entry is extracted into `out`.
constexpr const char* kZipCheck = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        print(i.filename, i.compress_type, i.date_time, i.flag_bits, i.extra.hex(), i.file_size)
    print("crc", z.testzip())
    z.extractall(sys.argv[2])
)";

// Lists the entries without reading their content (for archives too large to test whole).
constexpr const char* kZipList = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        print(i.filename, i.compress_type, i.file_size, i.header_offset, len(i.extra))
    print(z.read("transcript.json").decode())
)";

class BundleExport : public test::LibraryTest {
 protected:
  // Must stay in step with `data_env_`: the export looks for its files in the `cache` folder below
  // that data path.
  fs::path cache() const { return dir_ / "data" / "cache"; }
  fs::path cached(const Song& song, const std::string& suffix) const {
    return cache() / (song.file_hash + suffix);
  }

  // An analysed song with stems in the songs cache, a cover, a transcript and a lyrics file.
  Song analysed_song() {
    // The media path is only recorded here and no file is written to it, as a song with stems is
    // exported from the cache.
    Song song = test::make_song(7, (dir_ / "music" / "song.mp3").string());
    song.title = "Back in Black";
    song.artist = "AC/DC";
    song.is_analyzed = true;
    song.language = "en";
    song.transcript_source = TranscriptSource::Generated;
    song.key = "E";
    // The override, the tempo of 1.2 and the offset of 2 are the user's playback changes. They are
    // set so that the first test can show that none of them gets into a bundle.
    song.override_key = "F#";
    song.tempo = 1.2;
    song.key_offset = 2;
    song.album_art_path = dir_ / "cover.png";
    write(*song.album_art_path, "cover bytes");
    // Two complete pairs of stems with different contents, so that a test can tell from the bytes
    // which pair the export took.
    write(shifted_instrumental_path(cache(), song.file_hash, "E", 1.0), "keyed instrumental");
    write(shifted_vocals_path(cache(), song.file_hash, "E", 1.0), "keyed vocals");
    write(instrumental_mp3_path(cache(), song.file_hash), "plain instrumental");
    write(vocals_mp3_path(cache(), song.file_hash), "plain vocals");
    write(cached(song, "_transcript.json"), R"({"segments":[]})");
    write(cached(song, "_lyrics.json"), R"({"lines":["la"]})");
    // Comes after all the fields are set: the export is given only the hash and learns everything
    // else from the stored record.
    insert_songs_batch(std::vector<Song>{song});
    return song;
  }

  // `dir_` belongs to the base class, which is built before this initializer runs. As a member,
  // the variable holds for the whole test.
  test::ScopedEnv data_env_{"QUILLBORANT_DATA_PATH", (dir_ / "data").string()};
  // A folder that the fixture does not create, so the export has to make it.
  fs::path out_ = dir_ / "exports" / "new";
};

TEST_F(BundleExport, RoundTripsThroughTheReadersPythonAndB3sum) {
  const Song song = analysed_song();
  const fs::path bundle = export_song_bundle(song.file_hash, out_);

  // The name is the artist's slug, the title's slug and six random characters.
  EXPECT_TRUE(std::regex_match(bundle.filename().string(),
                               std::regex("ac-dc_back-in-black_[a-z0-9]{6}\\.kvx")))
      << bundle;
  EXPECT_EQ(bundle.parent_path(), out_);
  // Exactly one file: the temporary the bundle was written to is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(out_), fs::directory_iterator()), 1);

  const Bundle opened = read_bundle_manifest(bundle);
  // Reading the manifest gives the list of entries; checking their contents against it is this
  // separate step.
  verify_bundle(opened);
  Names names;
  for (const ManifestEntry& entry : opened.manifest.entries) names.push_back(entry.name);
  // The order is fixed, with the stems first. The cover is named `cover.jpg` although its source
  // here is a PNG file.
  EXPECT_EQ(names, (Names{"instrumental.mp3", "vocals.mp3", "cover.jpg", "transcript.json",
                          "lyrics.json"}));
  EXPECT_EQ(opened.manifest.file_hash, song.file_hash);
  // The metadata describes the stems as they are stored: the original key E, tempo 1.0, offset 0
  // and no override, although the record holds F#, 1.2 and 2.
  EXPECT_EQ(json::to_text(opened.manifest.metadata),
            R"({"album":"Album","artist":"AC/DC","duration_secs":180.5,"is_analyzed":true,)"
            R"("is_video":false,"key":"E","key_offset":0,"language":"en","no_stems":false,)"
            R"("override_key":null,"tempo":1.0,"title":"Back in Black",)"
            R"("transcript_source":"Generated"})");
  // With both pairs in the cache, the one made for the original key wins over the plain one.
  const auto entry = read_bundle_entry(opened, "instrumental.mp3");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry.data()), entry.size()),
            "keyed instrumental");

  const fs::path extracted = dir_ / "extracted";
  // The script also extracts every entry into `extracted`, which the b3sum loop below reads.
  const std::string listing = run("/usr/bin/python3", {"-c", kZipCheck, bundle, extracted});
  // Stored without compression, the earliest date a zip can hold, no flags, and an empty extra
  // field, which is why two spaces end the text. With nothing taken from the clock, these fields
  // are the same in every export.
  const std::string line_end = " 0 (1980, 1, 1, 0, 0, 0) 0  ";
  EXPECT_EQ(listing.substr(0, listing.find('\n')).substr(0, 13), "manifest.json");
  for (const std::string& name : names) {
    // The line feed in front makes the whole name match and not just the end of a longer one.
    EXPECT_NE(listing.find("\n" + name + line_end), std::string::npos) << listing;
  }
  // `testzip` returns None when no entry has a bad CRC.
  EXPECT_NE(listing.find("\ncrc None\n"), std::string::npos) << listing;
  for (const ManifestEntry& listed : opened.manifest.entries) {
    // b3sum prints 64 hex digits, and the manifest keeps the first 32 of them.
    const std::string sum = run("/usr/bin/b3sum", {"--no-names", extracted / listed.name});
    EXPECT_EQ(sum.substr(0, 32), listed.blake3) << listed.name;
  }

  // The bundle is a song a library takes in.
  const Song imported = song_from_bundle(bundle, dir_ / "other-cache");
  EXPECT_EQ(imported.title, "Back in Black");
  EXPECT_EQ(imported.key, "E");
  EXPECT_EQ(imported.tempo, 1.0);
}

TEST_F(BundleExport, PicksTheSongsFilesAndRefusesWhatIsMissing) {
  Song song = analysed_song();
  // The same song twice: two bundles that differ in the random part only.
  const fs::path first = export_song_bundle(song.file_hash, out_);
  const fs::path second = export_song_bundle(song.file_hash, out_);
  EXPECT_NE(first, second);
  // The first 20 characters are `ac-dc_back-in-black_`, the whole name up to the random part.
  EXPECT_EQ(first.filename().string().substr(0, 20), second.filename().string().substr(0, 20));

  // Only the older OGG stems left.
  for (const fs::path& stem : {shifted_instrumental_path(cache(), song.file_hash, "E", 1.0),
                               instrumental_mp3_path(cache(), song.file_hash)}) {
    // Only the instrumentals go. Both MP3 vocals stay, which shows that one half of a pair is not
    // enough for a bundle.
    fs::remove(stem);
  }
  EXPECT_EQ(test::error_of([&] { export_song_bundle(song.file_hash, out_); }),
            "original stems are missing; re-analyze before creating a bundle");
  write(cached(song, "_instrumental.ogg"), "ogg i");
  write(cached(song, "_vocals.ogg"), "ogg v");
  const Bundle ogg = read_bundle_manifest(export_song_bundle(song.file_hash, out_));
  // Both entries come from the OGG pair, even though MP3 vocals are still in the cache: a bundle
  // does not mix stems of two pairs.
  EXPECT_EQ(ogg.manifest.entries[0].name, "instrumental.ogg");
  EXPECT_EQ(ogg.manifest.entries[1].name, "vocals.ogg");

  // Without stems the media file itself, which must still be the file the library knows.
  Song plain = test::make_song(8, (dir_ / "music" / "Song.FLAC").string());
  // Neither the artist nor the title has a letter or digit, so both slugs are empty and the file
  // name falls back to `song`.
  plain.artist = "!!!";
  plain.title = "...";
  plain.no_stems = true;
  write(plain.path, "flac bytes");
  // The hash has to be taken after the file is written and before the record is stored, since the
  // export computes it again and compares the two.
  plain.file_hash = compute_file_hash(plain.path);
  insert_songs_batch(std::vector<Song>{plain});
  const fs::path bundle = export_song_bundle(plain.file_hash, out_);
  EXPECT_TRUE(std::regex_match(bundle.filename().string(), std::regex("song_[a-z0-9]{6}\\.kvx")));
  EXPECT_EQ(read_bundle_manifest(bundle).manifest.entries.at(0).name, "audio.flac");
  write(plain.path, "edited");
  EXPECT_EQ(test::error_of([&] { export_song_bundle(plain.file_hash, out_); }),
            "audio file hash does not match the library record");

  // The hash has a valid form but belongs to no record, so it is the lookup that fails.
  EXPECT_EQ(test::error_of([&] { export_song_bundle(std::string(32, 'a'), out_); }),
            "song not found");
  // Looks at the folder after the successful and the failed exports alike: no temporary may be
  // left in it.
  for (const auto& entry : fs::directory_iterator(out_)) {
    EXPECT_EQ(entry.path().extension(), ".kvx") << entry.path();
  }
}

TEST_F(BundleExport, ASourceThatChangesWhileExportedFails) {
  test::TempDir dir;
  write(dir / "i.mp3", "instrumental");
  write(dir / "v.mp3", "vocals");
  const std::vector<BundleSource> sources = {{"instrumental.mp3", dir / "i.mp3"},
                                             {"vocals.mp3", dir / "v.mp3"}};
  const std::string hash(32, 'b');

  // Digested, then edited in place before it is copied: same size, other bytes.
  std::vector<ManifestEntry> entries = describe_bundle_sources(sources);
  write(dir / "v.mp3", "VOCALS");
  EXPECT_EQ(test::error_of([&] {
              write_bundle_archive(dir / "a.kvx", hash, json::Value(json::Object{}), sources,
                                   entries);
            }),
            "kvx: vocals.mp3 changed while it was exported");
  // Now the size differs as well, which must end in the same error.
  write(dir / "v.mp3", "vocals, longer now");
  EXPECT_EQ(test::error_of([&] {
              write_bundle_archive(dir / "a.kvx", hash, json::Value(json::Object{}), sources,
                                   entries);
            }),
            "kvx: vocals.mp3 changed while it was exported");

  // What the writer refuses before it creates anything.
  const auto refusal = [&](std::string hash_text, std::vector<BundleSource> list) {
    return test::error_of(
        [&] { write_bundle(dir / "b.kvx", hash_text, json::Value(nullptr), list); });
  };
  EXPECT_EQ(refusal("xyz", sources), "kvx: invalid source file hash");
  // All 33 entries share one name, so this message also shows that the count is checked before
  // duplicates are.
  EXPECT_EQ(refusal(hash, std::vector<BundleSource>(33, sources[0])), "kvx: too many entries");
  EXPECT_EQ(refusal(hash, {sources[0], sources[0]}),
            "kvx: invalid or duplicate entry name instrumental.mp3");
  EXPECT_EQ(refusal(hash, {{"a b", dir / "i.mp3"}}), "kvx: invalid or duplicate entry name a b");
  EXPECT_EQ(refusal(hash, {{"gone.mp3", dir / "gone.mp3"}}),
            "No such file or directory (os error 2)");
  // None of the refused calls created the target.
  EXPECT_FALSE(fs::exists(dir / "b.kvx"));
}

// An export killed while it wrote left its temporary behind; the next export into the folder
// takes it away, but never one that a running export holds, nor any other file.
TEST_F(BundleExport, TheNextExportRemovesWhatKilledExportsLeft) {
  const Song song = analysed_song();
  write(out_ / "killed_abc123.kvx.part", "half a bundle");
  write(out_ / "running_def456.kvx.part", "");
  // Holds the lock until the end of the test, and so during the export below, as a running export
  // would. The file has to exist before it is locked.
  const test::LockedFile running(out_ / "running_def456.kvx.part");
  // Ends in `.part` but not in `.kvx.part`, so it does not count as an export's temporary.
  write(out_ / "notes.part", "a file of the user's");
  const fs::path bundle = export_song_bundle(song.file_hash, out_);
  EXPECT_TRUE(fs::exists(bundle));
  EXPECT_FALSE(fs::exists(out_ / "killed_abc123.kvx.part"));
  EXPECT_TRUE(fs::exists(out_ / "running_def456.kvx.part"));
  EXPECT_TRUE(fs::exists(out_ / "notes.part"));
}

TEST(BundleNames, SlugsAndEntryNames) {
  // Letters and digits are lowercased and kept, also beyond ASCII; a run of anything else becomes
  // one hyphen, and none is left at either end, so `, ` in the first row gives a single `-`. The
  // literal with the sharp s is split because a hex escape takes in every hex digit after it:
  // unsplit, the `e` would become part of `\x9F`.
  const std::vector<std::pair<std::string, std::string>> slugs = {
      {"  Hello, World!  ", "hello-world"},
      {"AC/DC", "ac-dc"},
      {"Back in Black", "back-in-black"},
      {"Razarev", "razarev"},
      {"?!...", ""},
      {"Stra\xC3\x9F"
       "e \xC3\x89t\xC3\xA9",
       "stra\xC3\x9F"
       "e-\xC3\xA9t\xC3\xA9"},
      {"\xCE\xA3\xCE\x9F\xCE\xA3", "\xCF\x83\xCE\xBF\xCF\x83"},  // per character: no final sigma
      {"2\xC2\xBD mix", "2\xC2\xBD-mix"},
  };
  for (const auto& [text, slug] : slugs) EXPECT_EQ(bundle_file_slug(text), slug) << text;
  // Only the last extension counts, and it is lowercased: `x.tar.OGG` gives `ogg`. Without one, or
  // with one that is not valid UTF-8, the entry falls back to `mp3`.
  EXPECT_EQ(bundle_entry_name("audio", "/m/Song.FLAC"), "audio.flac");
  EXPECT_EQ(bundle_entry_name("audio", "/m/song"), "audio.mp3");
  EXPECT_EQ(bundle_entry_name("vocals", "/m/x.tar.OGG"), "vocals.ogg");
  EXPECT_EQ(bundle_entry_name("audio", "/m/x.\xFF"), "audio.mp3");
}

// Two stems of just over 2 GiB each make an archive beyond 4 GiB: every entry gets ZIP64
// records, though none is that large itself. The stems are sparse files; the bundle is not.
TEST_F(BundleExport, AnArchiveBeyondFourGibibytesUsesZip64) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "reads and writes 8 GiB: left to the plain build";
#endif
  Song song = analysed_song();
  // 2147483649 bytes, the size expected in the listing. Two such stems make 4294967298, just past
  // the 4294967296 that 32 bits can count.
  const std::uint64_t stem_size = (std::uint64_t{2} << 30) + 1;
  for (const fs::path& stem : {shifted_instrumental_path(cache(), song.file_hash, "E", 1.0),
                               shifted_vocals_path(cache(), song.file_hash, "E", 1.0)}) {
    // Growing a file this way fills it with zeros without writing them, so the stems take up
    // hardly any disk space where the file system supports sparse files.
    fs::resize_file(stem, stem_size);
  }
  // Lyrics and cover are optional, so the export still succeeds; four entries remain, the manifest
  // included.
  fs::remove(cached(song, "_lyrics.json"));
  fs::remove(*song.album_art_path);
  const fs::path bundle = export_song_bundle(song.file_hash, out_);
  EXPECT_GT(fs::file_size(bundle), std::uint64_t{4} << 30);

  const Bundle opened = read_bundle_manifest(bundle);
  EXPECT_GT(find_stored_entry(opened, "vocals.mp3").data_offset, std::uint64_t{2} << 30);
  // The transcript comes after both stems, so its offset no longer fits in 32 bits, and reading it
  // back proves that the 64-bit one is used.
  EXPECT_GT(find_stored_entry(opened, "transcript.json").data_offset, std::uint64_t{4} << 30);
  const auto transcript = read_bundle_entry(opened, "transcript.json");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(transcript.data()), transcript.size()),
            R"({"segments":[]})");

  // Only the small transcript is read here, because testing every CRC would mean going through the
  // whole archive again.
  const std::string listing = run("/usr/bin/python3", {"-c", kZipList, bundle});
  // Name, stored, size, local header offset, and the ZIP64 extra field (28 bytes) on each.
  EXPECT_NE(listing.find("instrumental.mp3 0 2147483649 "), std::string::npos) << listing;
  EXPECT_NE(listing.find("vocals.mp3 0 2147483649 "), std::string::npos) << listing;
  for (const std::string name :
       {"manifest.json", "instrumental.mp3", "vocals.mp3", "transcript.json"}) {
    const std::size_t at = listing.find(name + " 0 ");
    ASSERT_NE(at, std::string::npos) << listing;
    // The length of the extra field is the last item on the line, so the three characters before
    // the line feed are ` 28`: 4 bytes of header and three 64-bit numbers, for the two sizes and
    // the offset.
    EXPECT_EQ(listing.substr(listing.find('\n', at) - 3, 3), " 28") << name;
  }
  EXPECT_NE(listing.find("{\"segments\":[]}"), std::string::npos) << listing;
}

}  // namespace
}  // namespace quill::core
