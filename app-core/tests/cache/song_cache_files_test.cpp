/*
 * Checks how a song's cache files are named, when a song counts as fully analysed, and which files
 * removal deletes. Names are compared with a table read from a fixture file, whose first column
 * picks the function to call. The other tests lay out small files in temporary folders, mostly
 * under one fixed hash. Removal tests compare the whole remaining tree with an expected set, so a
 * file deleted by mistake shows up as clearly as one left behind.
 */
#include "cache/song_cache_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "core_error/core_error.hpp"
#include "support/temp_dir.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHash = "0123456789abcdef0123456789abcdef";
// Differs from kHash in the last digit only, so a match on a shortened hash would hit the wrong
// song and fail a test.
constexpr std::string_view kOtherHash = "0123456789abcdef0123456789abcde0";

// The folder must exist already; a file of the same name is overwritten.
void touch(const fs::path& file, std::string_view content = "x") {
  std::ofstream(file, std::ios::binary) << content;
}

// Builds the file name of the main test song: h("_vocals.mp3") is kHash followed by that ending.
std::string h(std::string_view ending) {
  return std::string(kHash) + std::string(ending);
}

// The names below a folder, relative to it, folders marked with a trailing '/'.
std::set<std::string> tree(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    std::string name = fs::relative(entry.path(), dir).string();
    // is_directory looks through a link, so the second condition keeps a link to a folder from
    // being marked as a folder.
    if (entry.is_directory() && !entry.is_symlink()) name += '/';
    names.insert(name);
  }
  return names;
}

// One table row, still as text. Only the key has its escapes resolved, and the tempo may be empty.
struct NameRow {
  std::string function, hash, key, tempo, expected;
};

// Lets a table cell hold characters that would break the row: a backslash followed by t, n or r
// becomes a tab, line feed or carriage return. Before another character the backslash is dropped,
// so a doubled one gives a single one. A lone backslash at the very end is kept.
std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    // Steps past the escaped character as well, so the second of two backslashes does not begin a
    // new escape.
    const char c = text[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

std::vector<NameRow> read_name_table() {
  std::ifstream in(QUILL_SOURCE_DIR "/app-core/tests/fixtures/stem_names.tsv");
  // An ASSERT cannot be used in a function that returns a value. With the file missing the result
  // is empty, and the caller's check of the row count ends the test.
  EXPECT_TRUE(in) << "stem_names.tsv not found";
  std::vector<NameRow> rows;
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    // Blank lines and '#' lines may stand anywhere, even above the header; the first other line
    // has to be the header.
    if (line.empty() || line.starts_with('#')) continue;
    if (header) {
      EXPECT_EQ(line, "function\thash\tkey\ttempo\texpected");
      header = false;
      continue;
    }
    std::vector<std::string> cells;
    std::stringstream split(line);
    for (std::string cell; std::getline(split, cell, '\t');) cells.push_back(cell);
    // getline yields no cell for the empty text after a final tab. A row with four filled cells
    // and a closing tab would count as four cells; this adds the empty fifth.
    if (line.ends_with('\t')) cells.emplace_back();
    EXPECT_EQ(cells.size(), 5u) << line;
    // A row of the wrong length has already been reported; resizing makes the five accesses below
    // valid all the same.
    cells.resize(5);
    rows.push_back({cells[0], cells[1], unescape(cells[2]), cells[3], cells[4]});
  }
  return rows;
}

TEST(SongCacheFiles, NamesMatchTheSharedTable) {
  const fs::path dir = "songs-cache";
  test::TempDir temp;  // playable_video_path creates its folder
  using Builder = std::function<std::string(const NameRow&, double)>;
  // Works on the path text alone, without looking at the disk. The result keeps subfolders and
  // uses '/' on every platform, so it can be compared with the table.
  const auto name = [](const fs::path& path, const fs::path& base) {
    return path.lexically_relative(base).generic_string();
  };
  // Keyed by the table's function column. Builders share one signature, and those that need no
  // tempo or no hash ignore it.
  const std::map<std::string, Builder> builders = {
      {"sanitize_key_label", [](const NameRow& r, double) { return sanitize_key_label(r.key); }},
      {"tempo_label", [](const NameRow&, double t) { return tempo_label(t); }},
      {"vocals_mp3_name",
       [&](const NameRow& r, double) { return name(vocals_mp3_path(dir, r.hash), dir); }},
      {"instrumental_mp3_name",
       [&](const NameRow& r, double) { return name(instrumental_mp3_path(dir, r.hash), dir); }},
      {"transcript_name",
       [&](const NameRow& r, double) { return name(transcript_path(dir, r.hash), dir); }},
      {"playable_video_name",
       [&](const NameRow& r, double) {
         return name(playable_video_path(temp.path(), r.hash), temp.path());
       }},
      {"shifted_vocals_name",
       [&](const NameRow& r, double t) {
         return name(shifted_vocals_path(dir, r.hash, r.key, t), dir);
       }},
      {"shifted_instrumental_name",
       [&](const NameRow& r, double t) {
         return name(shifted_instrumental_path(dir, r.hash, r.key, t), dir);
       }},
      {"tempo_transcript_name",
       [&](const NameRow& r, double t) {
         return name(tempo_transcript_path(dir, r.hash, t), dir);
       }},
  };
  const std::vector<NameRow> rows = read_name_table();
  // Keeps a lost or shortened table from passing as a test with nothing to check.
  ASSERT_GT(rows.size(), 30u);
  for (const NameRow& row : rows) {
    SCOPED_TRACE(row.function + " key=\"" + row.key + "\" tempo=" + row.tempo);
    const auto builder = builders.find(row.function);
    // A function named in the table but absent from the map is a failure, so a new kind of row
    // needs a builder here.
    ASSERT_NE(builder, builders.end());
    // An empty tempo cell stands for 1.0.
    const double tempo = row.tempo.empty() ? 1.0 : std::strtod(row.tempo.c_str(), nullptr);
    EXPECT_EQ(builder->second(row, tempo), row.expected);
  }
}

TEST(SongCacheFiles, MalformedHashNeverBecomesAPath) {
  test::TempDir temp;
  const fs::path dir = temp / "cache";
  fs::create_directory(dir);
  // These lie beside the cache folder, exactly where the hash "../x" would lead if it were joined
  // to the path unchecked. They form a full song, so the completeness check would then say yes and
  // removal would delete them.
  touch(temp / "x_transcript.json");
  touch(temp / "x_vocals.mp3");
  touch(temp / "x_instrumental.mp3");
  // In turn: empty, a path, upper case digits, 33 digits, and 31 digits with a slash, which has
  // the right length of 32.
  const std::string bad[] = {"", "../x", "0123456789ABCDEF0123456789ABCDEF",
                             std::string(kHash) + "0", std::string(kHash).substr(1) + "/"};
  for (const std::string& hash : bad) {
    SCOPED_TRACE(hash);
    // Functions that return a path throw for a bad hash, while the questions further down answer
    // false and the removals do nothing.
    EXPECT_THROW(vocals_mp3_path(dir, hash), CoreError);
    EXPECT_THROW(transcript_path(dir, hash), CoreError);
    EXPECT_THROW(playable_video_path(dir, hash), CoreError);
    EXPECT_THROW(shifted_instrumental_path(dir, hash, "C", 1.0), CoreError);
    EXPECT_THROW(tempo_transcript_path(dir, hash, 1.0), CoreError);
    EXPECT_FALSE(is_song_cache_complete(dir, hash));
    EXPECT_FALSE(has_shifted_stem_pair(dir, hash));
    // The name begins with the very same bad hash, so comparing the two would succeed; the answer
    // must come from checking the hash itself.
    EXPECT_FALSE(is_tempo_transcript_name(hash + "_transcript_1.0.json", hash));
    remove_song_cache_files(dir, hash);
    remove_tempo_transcripts(dir, hash);
  }
  // The loop has already shown that this hash throws; only the message is checked here. It is a
  // fixed text that does not repeat the input.
  try {
    vocals_mp3_path(dir, "../x");
  } catch (const CoreError& e) {
    EXPECT_STREQ(e.what(), "invalid file hash");
  }
  // Nothing was created or deleted, in the cache or beside it.
  EXPECT_EQ(tree(temp.path()), (std::set<std::string>{"cache/", "x_instrumental.mp3",
                                                      "x_transcript.json", "x_vocals.mp3"}));
}

TEST(SongCacheFiles, TempoTranscriptNames) {
  // What stands between "_transcript_" and ".json" is free and may be empty. The plain transcript
  // has no second underscore and so is not a tempo transcript; hash, case and the end of the name
  // must match exactly.
  const std::pair<std::string, bool> cases[] = {
      {h("_transcript_.json"), true},
      {h("_transcript_1.0.json"), true},
      {h("_transcript_x_y.json"), true},
      {h("_transcript.json"), false},
      {h("_transcript_1.0.json.bak"), false},
      {h("_transcript_1.0.JSON"), false},
      {h("_Transcript_1.0.json"), false},
      {std::string(kOtherHash) + "_transcript_1.0.json", false},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(is_tempo_transcript_name(name, kHash), expected);
  }
}

TEST(SongCacheFiles, Completeness) {
  // A song is complete when it has its transcript and one of these: both plain stems in the same
  // format, a shifted mp3 pair whose names agree after "_vocals_" and "_instrumental_", or a
  // transcript that says no_stems is true.
  struct Case {
    const char* name;
    std::vector<std::string> files;  // endings after the hash
    // Written to the transcript only if the list of files contains one; stems hold just "x".
    std::string transcript = "{}";
    bool expected;
  };
  // The no_stems rows have no stem files, so their answer rests on the transcript's content alone.
  // Only the JSON value true counts, not the text "true". The whole document must be valid too: a
  // repeated field, trailing text or a byte that is not UTF-8 gives false, while trailing blanks
  // are allowed.
  const Case cases[] = {
      {"no transcript", {"_vocals.mp3", "_instrumental.mp3"}, "", false},
      {"mp3 pair", {"_transcript.json", "_vocals.mp3", "_instrumental.mp3"}, "{}", true},
      {"ogg pair", {"_transcript.json", "_vocals.ogg", "_instrumental.ogg"}, "{}", true},
      {"mixed pair", {"_transcript.json", "_vocals.ogg", "_instrumental.mp3"}, "{}", false},
      {"transcript only", {"_transcript.json"}, "{}", false},
      {"shifted pair",
       {"_transcript.json", "_instrumental_C_1.0.mp3", "_vocals_C_1.0.mp3"},
       "{}",
       true},
      {"shifted pair with empty rest",
       {"_transcript.json", "_instrumental_.mp3", "_vocals_.mp3"},
       "{}",
       true},
      {"shifted tempos differ",
       {"_transcript.json", "_instrumental_C_1.0.mp3", "_vocals_C_1.1.mp3"},
       "{}",
       false},
      {"shifted keys differ in case",
       {"_transcript.json", "_instrumental_C_1.0.mp3", "_vocals_c_1.0.mp3"},
       "{}",
       false},
      {"shifted ogg does not count",
       {"_transcript.json", "_instrumental_C_1.0.ogg", "_vocals_C_1.0.ogg"},
       "{}",
       false},
      {"no_stems true",
       {"_transcript.json"},
       R"({"segments":[1,{"a":null}],"no_stems":true})",
       true},
      {"no_stems true, array form", {"_transcript.json"}, "[true]", true},
      {"no_stems false", {"_transcript.json"}, R"({"no_stems":false})", false},
      {"no_stems a text", {"_transcript.json"}, R"({"no_stems":"true"})", false},
      {"no_stems null", {"_transcript.json"}, R"({"no_stems":null})", false},
      {"no_stems twice", {"_transcript.json"}, R"({"no_stems":true,"no_stems":true})", false},
      {"no_stems then text", {"_transcript.json"}, "{\"no_stems\":true} x", false},
      {"no_stems then blanks", {"_transcript.json"}, "{\"no_stems\":true}\r\n\t ", true},
      {"transcript not JSON", {"_transcript.json"}, "no_stems", false},
      {"transcript not UTF-8", {"_transcript.json"}, "{\"no_stems\":true,\"x\":\"\xff\"}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so that stems of an earlier row cannot complete a later one.
    test::TempDir dir;
    for (const std::string& ending : c.files) {
      touch(dir / h(ending), ending == "_transcript.json" ? c.transcript : "x");
    }
    EXPECT_EQ(is_song_cache_complete(dir.path(), kHash), c.expected);
    // A scan's check against the cache's listing answers the same.
    const std::optional<TranscriptHashes> listed = list_transcript_hashes(dir.path());
    // Must stop the test when there is no listing, as the next line dereferences it.
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(is_song_cache_complete(dir.path(), kHash, &*listed), c.expected);
  }
}

TEST(SongCacheFiles, ListingNamesTheHashesWithATranscript) {
  test::TempDir dir;
  // Has the right length but upper case digits, so it must not be listed, just like the short and
  // the empty hash in the names below. Tempo transcripts and stems do not put a hash on the list
  // either.
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF";
  for (const std::string& name :
       {h("_transcript.json"), std::string(kOtherHash) + "_transcript_1.0.json",
        std::string(kOtherHash) + "_vocals.mp3", upper + "_transcript.json",
        std::string("abc_transcript.json"), std::string("_transcript.json")}) {
    touch(dir / name);
  }
  // 31 digits of the other hash and a final 1 make a third valid hash. Its entry is a folder, yet
  // it is listed, because the listing goes by name.
  fs::create_directory(dir / (std::string(kOtherHash).substr(0, 31) + "1_transcript.json"));
  // Named only: what the entry is, the full check looks at.
  EXPECT_EQ(list_transcript_hashes(dir.path()),
            (TranscriptHashes{std::string(kHash), std::string(kOtherHash).substr(0, 31) + "1"}));

  // No cache yet: nothing is analysed.
  EXPECT_EQ(list_transcript_hashes(dir / "missing"), TranscriptHashes{});
  // Asking for the listing of a file gives an empty set, the same as for a missing folder, and not
  // an empty optional.
  EXPECT_EQ(list_transcript_hashes(dir / h("_transcript.json")), TranscriptHashes{});

  // A complete song missing from the listing counts as not analysed; listed, it does.
  touch(dir / h("_vocals.mp3"));
  touch(dir / h("_instrumental.mp3"));
  // All three files of the song are present now, so a false answer can only come from the empty
  // listing.
  const TranscriptHashes none;
  EXPECT_FALSE(is_song_cache_complete(dir.path(), kHash, &none));
  const TranscriptHashes listed{std::string(kHash)};
  EXPECT_TRUE(is_song_cache_complete(dir.path(), kHash, &listed));
  // A listed transcript removed since is looked at, not taken on trust.
  fs::remove(dir / h("_transcript.json"));
  // The stems and the listing are unchanged; only the missing transcript turns the answer to
  // false.
  EXPECT_FALSE(is_song_cache_complete(dir.path(), kHash, &listed));
}

TEST(SongCacheFiles, CompletenessNeedsRegularFilesThroughLinks) {
  test::TempDir dir;
  fs::create_directory(dir / h("_transcript.json"));  // a folder of the transcript's name
  // The stems are in order, so the folder in the transcript's place is the sole reason for the
  // answer.
  touch(dir / h("_vocals.mp3"));
  touch(dir / h("_instrumental.mp3"));
  EXPECT_FALSE(is_song_cache_complete(dir.path(), kHash));

  test::TempDir linked;
  touch(linked / "real-transcript.json", "{}");
  // A link to a regular file is as good as the file.
  fs::create_symlink(linked / "real-transcript.json", linked / h("_transcript.json"));
  touch(linked / h("_vocals.mp3"));
  touch(linked / h("_instrumental.mp3"));
  EXPECT_TRUE(is_song_cache_complete(linked.path(), kHash));
  EXPECT_FALSE(is_song_cache_complete(linked / "missing", kHash));
}

TEST(SongCacheFiles, RemoveDeletesExactlyOneSongsFiles) {
  test::TempDir dir;
  // Every name here must go: the plain stems in both formats, the lyrics, the transcripts, and
  // files starting with "_vocals_" or "_instrumental_" after the hash, whatever their ending, as
  // _vocals_notes.txt shows.
  const std::vector<std::string> own = {
      h("_transcript.json"),        h("_vocals.mp3"),
      h("_instrumental.mp3"),       h("_vocals.ogg"),
      h("_instrumental.ogg"),       h("_lyrics.json"),
      h("_vocals_C_major_1.0.mp3"), h("_instrumental_Am_0.9.mp3"),
      h("_vocals_notes.txt"),       h("_transcript_1.1.json"),
      h("_transcript_.json"),
  };
  // Near misses that must stay: unfinished or backup endings, other kinds of files, and the other
  // song's files. A folder stays with its content even though its name starts like a shifted stem.
  const std::set<std::string> kept = {
      h("_vocals.mp3.part"),
      h("_cover.jpg"),
      h("_transcript_1.0.json.bak"),
      h(".mp3"),
      std::string(kOtherHash) + "_vocals.mp3",
      std::string(kOtherHash) + "_transcript_1.0.json",
      "playable_videos/",
      "playable_videos/" + std::string(kOtherHash) + ".mp4",
      h("_vocals_folder/"),
      h("_vocals_folder/inside.mp3"),
  };
  for (const std::string& name : own) touch(dir / name);
  // Both folders have to exist before the loop below puts files into them, as touch creates none.
  fs::create_directories(dir / h("_vocals_folder"));
  fs::create_directories(dir / "playable_videos");
  for (const std::string& name : kept) {
    if (!name.ends_with('/')) touch(dir / name);
  }
  // In neither list on purpose: this song's playable video must be deleted, and the comparison
  // with kept fails if it is still there.
  touch(dir / "playable_videos" / h(".mp4"));

  remove_song_cache_files(dir.path(), kHash);
  EXPECT_EQ(tree(dir.path()), kept);
}

TEST(SongCacheFiles, RemoveLeavesLinkTargetsAlone) {
  test::TempDir outside;
  touch(outside / "precious.mp3", "keep me");
  test::TempDir dir;
  // One link has a plain stem's name and the other a shifted one's, so both ways of finding files
  // meet a link. The links go, their shared target stays.
  fs::create_symlink(outside / "precious.mp3", dir / h("_vocals.mp3"));
  fs::create_symlink(outside / "precious.mp3", dir / h("_vocals_C_1.0.mp3"));
  remove_song_cache_files(dir.path(), kHash);
  // The playable_videos folder was not there before; removal leaves it behind as a side effect.
  EXPECT_EQ(tree(dir.path()), (std::set<std::string>{"playable_videos/"}));
  EXPECT_EQ(tree(outside.path()), (std::set<std::string>{"precious.mp3"}));
}

TEST(SongCacheFiles, RemoveOnEmptyOrMissingCache) {
  test::TempDir dir;
  remove_song_cache_files(dir.path(), kHash);
  EXPECT_EQ(tree(dir.path()), (std::set<std::string>{"playable_videos/"}));

  remove_song_cache_files(dir / "missing" / "cache", kHash);
  // Even a missing cache is created, parent folders included.
  EXPECT_TRUE(fs::is_directory(dir / "missing" / "cache" / "playable_videos"));
}

TEST(SongCacheFiles, RemoveTempoTranscriptsKeepsTheTranscript) {
  test::TempDir dir;
  for (const char* ending :
       {"_transcript.json", "_transcript_1.0.json", "_transcript_0.8.json", "_transcript_.json",
        "_transcript_1.0.json.bak", "_vocals_C_1.0.mp3"}) {
    touch(dir / h(ending));
  }
  touch(dir / (std::string(kOtherHash) + "_transcript_1.0.json"));
  // Removes the three names that end in ".json" after "_transcript_", the one with nothing in
  // between among them. The plain transcript, the backup, the shifted stem and the other song's
  // file remain.
  remove_tempo_transcripts(dir.path(), kHash);
  EXPECT_EQ(tree(dir.path()),
            (std::set<std::string>{h("_transcript.json"), h("_transcript_1.0.json.bak"),
                                   h("_vocals_C_1.0.mp3"),
                                   std::string(kOtherHash) + "_transcript_1.0.json"}));
  remove_tempo_transcripts(dir / "missing", kHash);  // no folder: nothing happens
  // Unlike the removal of a whole song, this one must not create the folder.
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace
}  // namespace quill::core
