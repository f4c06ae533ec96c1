/*
 * Checks the profile store that is kept as profiles.json in the data directory: its text form, the
 * operations that load, change and save it, and what happens to a file that cannot be read or
 * written. The operations find the directory through QUILLBORANT_DATA_PATH, which the tests point
 * at temporary places, so setup and results pass through files. The last tests change one store
 * from several threads, then from two processes, and expect that no change is lost.
 */
#include "profiles/profile_store.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core_error/core_error.hpp"
#include "json/error.hpp"
#include "json/text_decoder.hpp"
#include "json/value_decoder.hpp"
#include "json/writer.hpp"
#include "support/error_of.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_child.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;

// Gives an empty string for a file that cannot be opened, so the tests ask fs::exists when absence
// matters. Binary mode keeps the bytes as they are for exact comparison.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the old content. The stream is a temporary that closes at the end of the statement, so
// the text is written out before the next call reads the file.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The same layout the operations save in, so a saved file can be compared with it byte for byte.
std::string pretty(const ProfileStore& store) {
  return json::encode_text([&](json::Encoder& e) { encode_profile_store(e, store); },
                           json::Layout::Pretty);
}

// Whole seconds since the epoch, the unit played_at is compared in.
std::uint64_t now_seconds() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// A fresh data directory (the base directory, as no config.json names another one).
class ProfilesFile : public ::testing::Test {
 protected:
  fs::path file() const { return dir_ / "profiles.json"; }
  // Puts a store on disk without the save under test, so even stores the operations would not
  // produce can be set up, such as one with a duplicate name.
  void store(const ProfileStore& s) const { write_file(file(), pretty(s)); }
  // Finds the copies made of unreadable files. They share this prefix and differ in what follows
  // it.
  std::vector<fs::path> set_aside_files() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      if (entry.path().filename().string().starts_with("profiles.json.unreadable-")) {
        out.push_back(entry.path());
      }
    }
    return out;
  }
  // Every file but the lock file that the changing operations share with other processes.
  std::vector<fs::path> all_files() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      if (entry.path().filename() != "profiles.json.lock") out.push_back(entry.path());
    }
    return out;
  }

  test::TempDir dir_;
  // Must stay below dir_: it is initialised from that path, and members are destroyed in reverse
  // order, so the variable is let go before the directory.
  test::ScopedEnv env_{"QUILLBORANT_DATA_PATH", dir_.path().string()};
};

TEST(ProfileStoreCodec, PrettyFileLayoutAndValueForm) {
  // A missing active profile is written as null and not left out, and empty lists stay on one
  // line.
  EXPECT_EQ(pretty({}), "{\n  \"active\": null,\n  \"profiles\": [],\n  \"scores\": []\n}");
  // Takes the largest u32 as a score and a name with quotes, to show that neither is damaged on
  // the way out and back.
  const ProfileStore store{"Ann", {"Ann", "Bo \"B\""}, {{"Ann", "0123abcd", 4294967295u, 7}}};
  EXPECT_EQ(pretty(store),
            "{\n"
            "  \"active\": \"Ann\",\n"
            "  \"profiles\": [\n    \"Ann\",\n    \"Bo \\\"B\\\"\"\n  ],\n"
            "  \"scores\": [\n"
            "    {\n"
            "      \"profile\": \"Ann\",\n"
            "      \"song_hash\": \"0123abcd\",\n"
            "      \"score\": 4294967295,\n"
            "      \"played_at\": 7\n"
            "    }\n"
            "  ]\n"
            "}");
  // The value form sorts its keys, so played_at comes first in a score, while the file text puts
  // profile first. Both must decode to the same store, so reading may not depend on key order.
  const json::Value value =
      json::encode_value([&](json::Encoder& e) { encode_profile_store(e, store); });
  EXPECT_EQ(json::to_text(value),
            R"({"active":"Ann","profiles":["Ann","Bo \"B\""],"scores":[)"
            R"({"played_at":7,"profile":"Ann","score":4294967295,"song_hash":"0123abcd"}]})");
  EXPECT_EQ(json::decode_value(value, decode_profile_store), store);
  EXPECT_EQ(json::decode_text(pretty(store), decode_profile_store), store);
}

TEST(ProfileStoreCodec, ReadingRules) {
  struct Case {
    std::string text;
    ProfileStore expected;
  };
  // Unknown keys are skipped in the store and in a score, and active and scores may be missing.
  // The array form goes by position, as active, profiles, scores, and may stop after the profiles.
  // 18446744073709551615 is the largest u64.
  const std::vector<Case> cases = {
      {R"({"profiles":[]})", {}},
      {R"({"active":null,"profiles":["a"]})", {std::nullopt, {"a"}, {}}},
      {R"({"profiles":["a"],"active":"a","extra":{"x":[1,2]},"scores":[)"
       R"({"played_at":18446744073709551615,"x":null,"score":0,"song_hash":"h","profile":"a"}]})",
       {"a", {"a"}, {{"a", "h", 0, 18446744073709551615u}}}},
      // Read as stored: a duplicate name and an active name that is not listed.
      {R"({"active":"z","profiles":["a","a"]})", {"z", {"a", "a"}, {}}},
      {R"([null,["a"]])", {std::nullopt, {"a"}, {}}},
      {R"(["a",["a"],[["a","h",5,6]]])", {"a", {"a"}, {{"a", "h", 5, 6}}}},
      {" {\"profiles\":[]} \n", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::decode_text(c.text, decode_profile_store), c.expected) << c.text;
  }
}

TEST(ProfileStoreCodec, Refusals) {
  struct Case {
    std::string text;
    std::string message;
  };
  // A store with one score begun but not closed. The rows that use it add the remaining fields, so
  // only score or played_at can be at fault.
  const std::string score_of = R"({"profiles":["a"],"scores":[{"profile":"a","song_hash":"h",)";
  // 4294967296 is one more than a u32 holds. 1e3 is a whole number but is written as floating
  // point, which is enough to refuse it. In array form a score needs all four elements, while the
  // store above could do without its third.
  const std::vector<Case> cases = {
      {R"({"active":"a"})", "missing field `profiles`"},
      {score_of + R"("score":4294967296,"played_at":1}]})",
       "invalid value: integer `4294967296`, expected u32"},
      {score_of + R"("score":1,"played_at":1e3}]})",
       "invalid type: floating point `1000.0`, expected u64"},
      {score_of + R"("score":1}]})", "missing field `played_at`"},
      {R"({"profiles":[1]})", "invalid type: integer `1`, expected a string"},
      {R"(["a"])", "invalid length 1, expected struct ProfileStore with 3 elements"},
      {R"({"profiles":[],"scores":[["a","h",1]]})",
       "invalid length 3, expected struct ScoreRecord with 4 elements"},
  };
  for (const auto& c : cases) {
    try {
      json::decode_text(c.text, decode_profile_store);
      // Records the failure without leaving the loop, so the remaining rows are still tried.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const json::Error& e) {
      EXPECT_EQ(e.message(), c.message) << c.text;
    }
  }
}

TEST_F(ProfilesFile, NoFileGivesEmptyStoreAndCreatesNothing) {
  EXPECT_EQ(load_profile_store(), ProfileStore{});
  EXPECT_TRUE(all_files().empty());
}

TEST_F(ProfilesFile, AddOrActivate) {
  add_or_activate_profile("Ann");
  add_or_activate_profile("Bo");
  // A new name goes to the end of the list and becomes the active one in the same call.
  EXPECT_EQ(load_profile_store(), (ProfileStore{"Bo", {"Ann", "Bo"}, {}}));
  add_or_activate_profile("Ann");  // listed: no duplicate, becomes active
  EXPECT_EQ(load_profile_store(), (ProfileStore{"Ann", {"Ann", "Bo"}, {}}));
  add_or_activate_profile("");
  EXPECT_EQ(load_profile_store(), (ProfileStore{"", {"Ann", "Bo", ""}, {}}));
  add_or_activate_profile("ann");  // names are case-sensitive
  EXPECT_EQ(load_profile_store().profiles, (std::vector<std::string>{"Ann", "Bo", "", "ann"}));
  EXPECT_EQ(read_file(file()), pretty(load_profile_store()));
}

// A name is shown in lists and stored with every score: a huge one would be rewritten with
// each of them. Characters are counted, not bytes.
TEST_F(ProfilesFile, NamesHaveALengthLimit) {
  std::string longest;
  // Makes 64 characters in 128 bytes, which a limit counted in bytes would refuse.
  for (int i = 0; i < 64; ++i) longest += "\xc3\xa9";  // é, two bytes each
  add_or_activate_profile(longest);
  EXPECT_EQ(load_profile_store().active, longest);
  const std::string before = read_file(file());
  // One character more makes 65. The file is compared afterwards, as a refused name must not lead
  // to a save.
  EXPECT_EQ(test::error_of([&] { add_or_activate_profile(longest + "x"); }),
            "a profile name may have at most 64 characters");
  EXPECT_EQ(test::error_of([&] { add_or_activate_profile(std::string(8 << 20, 'n')); }),
            "a profile name may have at most 64 characters");
  EXPECT_EQ(read_file(file()), before);
}

TEST_F(ProfilesFile, RemoveProfile) {
  struct Case {
    const char* what;
    ProfileStore before;
    std::string name;
    ProfileStore after;
  };
  // Removing the active "B" from A, B, C makes "A" active, the first one left. The active name
  // changes only if it is the one removed: in the last row "X" stays active although it is not in
  // the list.
  const std::vector<Case> cases = {
      {"active one: first remaining becomes active",
       {"B", {"A", "B", "C"}, {}},
       "B",
       {"A", {"A", "C"}, {}}},
      {"the last one: none active", {"A", {"A"}, {}}, "A", {std::nullopt, {}, {}}},
      {"not active: active stays", {"C", {"A", "B", "C"}, {}}, "A", {"C", {"B", "C"}, {}}},
      {"takes exactly its scores, others keep their order",
       {"A",
        {"A", "B"},
        {{"A", "h1", 1, 1}, {"B", "h1", 2, 2}, {"A", "h2", 3, 3}, {"B", "h3", 4, 4}}},
       "A",
       {"B", {"B"}, {{"B", "h1", 2, 2}, {"B", "h3", 4, 4}}}},
      {"duplicates all go", {"X", {"A", "B", "A"}, {}}, "A", {"X", {"B"}, {}}},
  };
  for (const auto& c : cases) {
    // Overwrites the file, so no case builds on the result of the one before.
    store(c.before);
    remove_profile(c.name);
    EXPECT_EQ(load_profile_store(), c.after) << c.what;
  }
}

TEST_F(ProfilesFile, RemoveUnknownNameStillWrites) {
  remove_profile("nobody");
  // There was no file before: removing saves even when nothing matched, and so creates one with
  // the empty store.
  EXPECT_EQ(read_file(file()), pretty({}));

  // An extra key of the file is gone after the save; the store is unchanged.
  write_file(file(), R"({"active":"a","profiles":["a"],"theme":"dark"})");
  remove_profile("nobody");
  EXPECT_EQ(read_file(file()), pretty({"a", {"a"}, {}}));
}

TEST_F(ProfilesFile, ActivateOnlyListedNames) {
  activate_profile("Ann");
  EXPECT_FALSE(fs::exists(file()));

  // Compact text with an extra key: any save would change the layout and drop the key, so equal
  // bytes prove that nothing was written.
  const std::string before = R"({"active":"A","profiles":["A","B"],"extra":1})";
  write_file(file(), before);
  activate_profile("Nobody");
  EXPECT_EQ(read_file(file()), before);  // not even rewritten
  activate_profile("B");
  EXPECT_EQ(load_profile_store(), (ProfileStore{"B", {"A", "B"}, {}}));
}

TEST_F(ProfilesFile, RecordScore) {
  // The result tells whether a score was stored. Without a profile argument the active profile is
  // used, and here there is none.
  EXPECT_FALSE(record_score("h", 10));  // no profile given and none active
  EXPECT_FALSE(fs::exists(file()));

  store({"A", {"A", "B"}, {}});
  const std::string before = read_file(file());
  EXPECT_FALSE(
      record_score("h", 10, "Ghost"));  // a given profile is never replaced by the active one
  EXPECT_EQ(read_file(file()), before);

  // The clock is read on both sides of the calls, as the exact played_at cannot be known. The
  // bounds are inclusive because all of this may fall within one second.
  const std::uint64_t start = now_seconds();
  EXPECT_TRUE(record_score("h", 10));
  EXPECT_TRUE(record_score("h", 20));  // same profile and song: both kept, in order
  EXPECT_TRUE(record_score("h2", 30, "B"));
  const std::uint64_t end = now_seconds();
  const ProfileStore after = load_profile_store();
  ASSERT_EQ(after.scores.size(), 3u);
  const std::vector<std::tuple<std::string, std::string, std::uint32_t>> expected = {
      {"A", "h", 10}, {"A", "h", 20}, {"B", "h2", 30}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const ScoreRecord& r = after.scores[i];
    EXPECT_EQ(std::tie(r.profile, r.song_hash, r.score), expected[i]);
    EXPECT_GE(r.played_at, start);
    EXPECT_LE(r.played_at, end);
  }
  // Recording for "B" by name must not make it the active profile.
  EXPECT_EQ(after.active, "A");

  store({std::nullopt, {}, {}});
  // Naming a profile does not create it: with "A" not listed, the score is refused.
  EXPECT_FALSE(record_score("h", 1, "A"));  // empty profile list
  EXPECT_TRUE(load_profile_store().scores.empty());
}

TEST_F(ProfilesFile, UnreadableFileIsKeptAsideAndNeverOverwritten) {
  // One bad score is enough to make the whole file unreadable, even where the profile list is
  // good. Nothing is salvaged from it; the load gives the empty store.
  const std::vector<std::string> unreadable = {
      R"({"active":"a"})",  // no profiles
      R"({"profiles":["a"],"scores":[{"profile":"a","song_hash":"h","score":-1,"played_at":1}]})",
      R"({"profiles":["a"],"scores":[{"profile":"a","song_hash":"h","score":1.5,"played_at":1}]})",
      "{\"profiles\":[\"\xff\"]}",  // invalid UTF-8
      R"({"profiles":[]} {})",      // trailing content
      "",
  };
  // Each load moves the bad file out of the way, so the next round writes a new one. The copies
  // are made in quick succession and still need different names, otherwise the count would not
  // grow by one each time.
  for (std::size_t i = 0; i < unreadable.size(); ++i) {
    write_file(file(), unreadable[i]);
    EXPECT_EQ(load_profile_store(), ProfileStore{}) << i;
    EXPECT_FALSE(fs::exists(file())) << i;
    EXPECT_EQ(set_aside_files().size(), i + 1) << "an earlier copy was replaced";
  }
  std::vector<std::string> kept;
  for (const auto& path : set_aside_files()) kept.push_back(read_file(path));
  // Directory order is unspecified, so both sides are sorted before comparing. This checks that
  // the copies hold the original bytes, invalid UTF-8 included.
  std::sort(kept.begin(), kept.end());
  std::vector<std::string> expected = unreadable;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(kept, expected);

  // A changing operation on an unreadable file starts from the empty store.
  write_file(file(), "not json");
  add_or_activate_profile("Ann");
  EXPECT_EQ(load_profile_store(), (ProfileStore{"Ann", {"Ann"}, {}}));
  // The text "not json" was set aside as well before the new store took its name.
  EXPECT_EQ(set_aside_files().size(), unreadable.size() + 1);
}

TEST_F(ProfilesFile, DirectoryInPlaceOfFile) {
  // A directory cannot be read as a store, but unlike an unreadable file it is not moved away.
  // Loading gives the empty store, and a change fails instead of replacing the directory.
  fs::create_directory(file());
  EXPECT_EQ(load_profile_store(), ProfileStore{});
  EXPECT_THROW(add_or_activate_profile("Ann"), CoreError);
  EXPECT_TRUE(fs::is_directory(file()));
}

TEST(ProfilesSave, FailureIsReported) {
  test::TempDir dir;
  write_file(dir / "plain-file", "x");
  // The data directory is a regular file, so nothing can be created inside it.
  test::ScopedEnv env("QUILLBORANT_DATA_PATH", (dir / "plain-file").string());
  // Loading treats the unusable path as having no store yet; only the save reports the problem.
  EXPECT_EQ(load_profile_store(), ProfileStore{});
  try {
    add_or_activate_profile("Ann");
    // FAIL leaves the test at once, so the checks after the try block run only if the save threw.
    FAIL() << "the save did not fail";
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), CoreError::Kind::Io);
    // The system's text alone would not say which file could not be written.
    EXPECT_EQ(std::string(e.what()), "could not write " +
                                         (dir / "plain-file" / "profiles.json").string() +
                                         ": Not a directory (os error 20)");
  }
  // A direct save fails too, so the error belongs to the writing and not to adding a profile.
  EXPECT_THROW(save_profile_store({}), CoreError);
  EXPECT_EQ(read_file(dir / "plain-file"), "x");
}

TEST_F(ProfilesFile, SaveCreatesMissingDataDirectory) {
  // Takes over from the fixture's setting for this test. Neither "a" nor "a/b" exists, so the save
  // has to create more than one level.
  test::ScopedEnv nested("QUILLBORANT_DATA_PATH", (dir_ / "a" / "b").string());
  add_or_activate_profile("Ann");
  EXPECT_EQ(read_file(dir_ / "a" / "b" / "profiles.json"), pretty({"Ann", {"Ann"}, {}}));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_ / "a" / "b")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // The lock file stays in the directory after the change and is expected here.
  EXPECT_EQ(names, (std::vector<std::string>{"profiles.json", "profiles.json.lock"}))
      << "no temporary file is left behind";
}

TEST_F(ProfilesFile, ScoresOfSingersFinishingTogetherAreAllKept) {
  // The four profiles must be listed before the threads start, as a score for an unlisted name is
  // refused.
  store({"P0", {"P0", "P1", "P2", "P3"}, {}});
  // Lets the four threads go at the same moment so that their changes overlap. Each change loads,
  // alters and saves the whole file; if two did so side by side, the later save would drop the
  // other's score.
  std::barrier start(4);
  std::vector<std::jthread> singers;
  for (int i = 0; i < 4; ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    singers.emplace_back([&, i] {
      start.arrive_and_wait();
      record_score("0123456789abcdef0123456789abcdef", 100u + static_cast<std::uint32_t>(i),
                   "P" + std::to_string(i));
    });
  }
  // Destroying a jthread joins it, so all four scores have been dealt with before the store is
  // loaded.
  singers.clear();
  EXPECT_EQ(load_profile_store().scores.size(), 4u);
}

TEST_F(ProfilesFile, ConcurrentChangesLoseNothing) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 25;
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Each thread works on two names of its own, so the end state is known however the threads
      // interleave: name stays with one score per round, and temp comes and goes with its score.
      const std::string name = "singer-" + std::to_string(t);
      const std::string temp = "temp-" + std::to_string(t);
      for (int round = 0; round < kRounds; ++round) {
        add_or_activate_profile(name);
        // The profile is named explicitly because the active one is shared, and another thread may
        // have changed it since the line above.
        record_score("h" + std::to_string(round), static_cast<std::uint32_t>(round), name);
        add_or_activate_profile(temp);
        record_score("x", 1, temp);
        activate_profile(name);
        // Must take the score of temp along with the profile, otherwise the total at the end would
        // be above 6 * 25 = 150.
        remove_profile(temp);
        (void)load_profile_store();
      }
    });
  }
  // Joins the threads, so the load below sees their final state.
  threads.clear();

  const ProfileStore result = load_profile_store();
  // Just the six lasting names may be left; a temp name still listed would raise the count.
  ASSERT_EQ(result.profiles.size(), static_cast<std::size_t>(kThreads));
  for (int t = 0; t < kThreads; ++t) {
    const std::string name = "singer-" + std::to_string(t);
    EXPECT_EQ(std::count(result.profiles.begin(), result.profiles.end(), name), 1) << name;
    std::vector<std::uint32_t> scores;
    for (const auto& r : result.scores) {
      if (r.profile == name) scores.push_back(r.score);
    }
    // ASSERT keeps the indexing below in range when scores are missing.
    ASSERT_EQ(scores.size(), static_cast<std::size_t>(kRounds)) << name;
    // Round numbers serve as scores, so scores[3] must be 3: one thread's scores have to stay in
    // the order it recorded them.
    for (int round = 0; round < kRounds; ++round) EXPECT_EQ(scores[round], round) << name;
  }
  EXPECT_EQ(result.scores.size(), static_cast<std::size_t>(kThreads * kRounds));
  // A load that met a half-written file would have set it aside, so an empty list shows that
  // readers found only complete files. The check after it does the same for leftover temporary
  // files.
  EXPECT_TRUE(set_aside_files().empty());
  EXPECT_EQ(all_files(), std::vector<fs::path>{file()});
}

// Each of the two processes of the test below records its own scores, one at a time.
constexpr int kScoresPerProcess = 60;

// Does the work of one child process and is skipped in an ordinary run, where there is no role. It
// is a plain TEST because the fixture would point it at a fresh directory, while its scores have
// to land in the parent's store.
TEST(ProfilesChild, RecordsScoresWhenStartedByTheTwoProcessTest) {
  const std::optional<std::string> role = test::child_role();
  if (!role) GTEST_SKIP() << "runs as a child of TwoRunningCopiesKeepEachOthersScores";
  for (int i = 0; i < kScoresPerProcess; ++i) {
    // The role goes into the song hash, as in "copy0-5", so the records of the two copies can be
    // told apart.
    record_score(*role + "-" + std::to_string(i), static_cast<std::uint32_t>(i), "Ann");
  }
}

TEST_F(ProfilesFile, TwoRunningCopiesKeepEachOthersScores) {
  // Listed before the children start, as they record their scores for "Ann" and an unlisted
  // profile would be refused.
  add_or_activate_profile("Ann");
  // Sized before the threads start, so each one writes its own element and the vector never moves.
  std::vector<core::ProcessResult> results(2);
  {
    // The inner block ends before the results are read: leaving it joins both threads, and with
    // them the children have finished.
    std::vector<std::jthread> copies;
    for (int n = 0; n < 2; ++n) {
      copies.emplace_back([&results, n] {
        results[n] =
            test::run_test_child("ProfilesChild.RecordsScoresWhenStartedByTheTwoProcessTest",
                                 "copy" + std::to_string(n));
      });
    }
  }
  for (const core::ProcessResult& result : results) {
    // Shows the child's output on failure, as its own failed checks are not otherwise visible
    // here.
    ASSERT_TRUE(result.succeeded()) << result.stdout_data << result.stderr_data;
  }
  // Two times 60 makes 120. A lock known only inside one process could not ensure this, which is
  // why the changing operations share a lock file.
  EXPECT_EQ(load_profile_store().scores.size(), 2u * kScoresPerProcess);
}

}  // namespace
}  // namespace quill::core
