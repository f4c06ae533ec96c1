// config.json: defaults, repairs on load, encrypted credentials, atomic and serialised saves.
#include "config/config_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "core_error/core_error.hpp"
#include "paths/directories.hpp"
#include "secret/secret_store.hpp"
#include "support/recorded_log.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_child.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces whatever the file held. The temporary stream is closed at the end of the statement, so
// the bytes are written out before the next call loads them.
void write_file(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Everything in the base directory but config.json, its lock file and the secret seed.
std::vector<std::string> stray_files(const fs::path& dir) {
  std::vector<std::string> out;
  // The iteration is not recursive and its order is unspecified, so the tests check that exactly
  // one name came back before they use kept[0].
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name != "config.json" && name != "config.json.lock" && name != ".secret_seed") {
      out.push_back(name);
    }
  }
  return out;
}

// The golden text of a default file, where data_path is the one value that varies. The path goes
// in without JSON escaping, so the base directory must not contain quotes or backslashes. There is
// no newline after the closing brace.
std::string default_file_text(const fs::path& base) {
  return R"({
  "data_path": ")" +
         base.string() + R"(",
  "cache_paths": null,
  "last_folder": null,
  "library_source": null,
  "last_theme": null,
  "custom_backgrounds": [],
  "last_background": null,
  "guide_volume": null,
  "master_volume": null,
  "fullscreen": null,
  "desktop_window": {
    "width": null,
    "height": null,
    "maximized": false
  },
  "playback_window": {
    "width": null,
    "height": null,
    "maximized": false
  },
  "playback_mode": null,
  "dark_mode": null,
  "mic_active": null,
  "mic_monitoring": null,
  "mic_monitor_gain": null,
  "mic_latency_compensation_sec": null,
  "combine_multi_channel": null,
  "multiplayer_combine_multi_channel": null,
  "preferred_mic": null,
  "multiplayer_players": null,
  "whisper_model": null,
  "beam_size": null,
  "batch_size": null,
  "last_video_flavor": null,
  "lyrics_vertical_position": null,
  "lyrics_horizontal_position": null,
  "lyrics_scale": null,
  "pitch_graph_scale": null,
  "lyrics_romanization_mode": null,
  "separator": null,
  "asr_engine": null,
  "align_backend": null,
  "vocal_detection_threshold_pct": null,
  "auto_analyze": null,
  "auto_continue_queue": null,
  "song_list_view": null,
  "song_list_sort": null,
  "language": null,
  "language_overrides": null
})";
}

// Gives each test a temporary base directory of its own and points the settings code at it through
// the environment, so load and save need no path argument.
class ConfigFileTest : public ::testing::Test {
 protected:
  fs::path file() const { return base_ / "config.json"; }

  // Must stay declared before env_, because members are initialised in declaration order and env_
  // takes its value from this path.
  test::TempDir base_;
  test::ScopedEnv env_{"QUILLBORANT_DATA_PATH", base_.path().string()};
};

// Loading has a side effect here: with no file present it returns the defaults and also writes
// them. The last check makes sure that this write leaves no temporary file behind.
TEST_F(ConfigFileTest, MissingFileGivesDefaultsAndWritesTheGoldenDefaultFile) {
  const AppConfig config = load_app_config();
  EXPECT_EQ(config, default_app_config());
  EXPECT_EQ(config_file_path(), file());
  EXPECT_EQ(read_file(file()), default_file_text(base_.path()));
  EXPECT_THAT(stray_files(base_.path()), testing::IsEmpty());
}

TEST_F(ConfigFileTest, SaveCreatesTheBaseDirectory) {
  const test::ScopedEnv nested("QUILLBORANT_DATA_PATH", (base_ / "a" / "b").string());
  // Has to run after the variable was changed: the expected data_path is the nested directory, so
  // the defaults must be computed from it. Neither "a" nor "b" exists at this point, so the save
  // has to create two levels.
  AppConfig config = default_app_config();
  save_app_config(config);
  EXPECT_EQ(read_file(base_ / "a" / "b" / "config.json"), default_file_text(base_ / "a" / "b"));
}

// Sample settings for the round trip. A field left at its default would compare equal even if it
// were never written or read, so a new setting should get a distinct value here.
AppConfig every_field_set() {
  AppConfig c;
  c.data_path = "/data/dir";
  // One of the four paths stays empty, so the round trip also covers a partly filled object.
  c.cache_paths = CachePaths{"/s", std::nullopt, "/m", "/v"};
  // Stays empty on purpose: a load moves a leftover last_folder into library_source or clears it,
  // so a set value could not come back unchanged.
  c.last_folder = std::nullopt;
  c.library_source = LibrarySource::Plex{"https://plex:32400", "Den", "mid",     "me",
                                         "plex-token-123",     "cid", {"1", "7"}};
  c.last_theme = 2;
  // One background with a managed file and one with a linked URL, so both forms of source are
  // encoded and decoded.
  c.custom_backgrounds = {CustomBackground{"bg1", "Waves", CustomBackgroundKind::Shader,
                                           ManagedBackgroundFile{"waves.glsl"}},
                          CustomBackground{"bg2", "Sea", CustomBackgroundKind::Video,
                                           LinkedBackgroundUrl{"https://x/sea.mp4"}}};
  c.last_background = CustomSelection{"bg1"};
  c.guide_volume = 0.3;
  c.master_volume = 1.0;
  c.fullscreen = false;
  c.desktop_window = {1280, 720, false};
  c.playback_window = {std::nullopt, std::nullopt, true};
  c.playback_mode = "lyrics";
  c.dark_mode = true;
  c.mic_active = true;
  c.mic_monitoring = false;
  c.mic_monitor_gain = 1.25;
  c.mic_latency_compensation_sec = 0.12;
  c.combine_multi_channel = true;
  c.multiplayer_combine_multi_channel = false;
  c.preferred_mic = "hw:1";
  c.multiplayer_players =
      std::vector<PlaybackPlayer>{{"p1", "Ann", "hw:1", PlayerColor::Amber},
                                  {"p2", std::nullopt, "hw:2", PlayerColor::Emerald}};
  c.whisper_model = "large-v3";
  c.beam_size = 5;
  c.batch_size = 16;
  c.last_video_flavor = 4;
  c.lyrics_vertical_position = "bottom";
  c.lyrics_horizontal_position = "center";
  c.lyrics_scale = 1.1;
  c.pitch_graph_scale = 0.9;
  c.lyrics_romanization_mode = "romaji";
  c.separator = "demucs";
  c.asr_engine = "whisperx";
  c.align_backend = "nemo";
  c.vocal_detection_threshold_pct = 12.5;
  c.auto_analyze = true;
  c.auto_continue_queue = false;
  c.song_list_view = "grid";
  c.song_list_sort = std::vector<SongSort>{{SongSortColumn::Artist, SortDirection::Descending}};
  c.language = "de";
  c.language_overrides =
      std::map<std::string, std::string>{{"0123456789abcdef0123456789abcdef", "ja"}};
  return c;
}

TEST_F(ConfigFileTest, SaveThenLoadKeepsEveryFieldAndStoresTheCredentialEncrypted) {
  const AppConfig config = every_field_set();
  save_app_config(config);
  // Kept for the comparison after the load, which must find the very same bytes.
  const std::string stored = read_file(file());
  EXPECT_THAT(stored, HasSubstr(R"("access_token": "enc:v1:)"));
  EXPECT_THAT(stored, Not(HasSubstr("plex-token-123")));
  EXPECT_THAT(stored, Not(testing::EndsWith("\n")));
  EXPECT_THAT(stored, HasSubstr("\n  \"library_source\": {\n    \"kind\": \"plex\",\n"));
  // Encryption happens on the way to the file: the caller's object must still hold the plain token
  // after saving.
  EXPECT_EQ(config.library_source->as<LibrarySource::Plex>()->access_token, "plex-token-123");

  EXPECT_EQ(load_app_config(), config);
  EXPECT_EQ(read_file(file()), stored);  // a clean file is only read
  EXPECT_THAT(stray_files(base_.path()), testing::IsEmpty());
}

// A credential typed into the file in plain text must work at once and be gone from the disk after
// one load, whichever key the kind of source uses for it.
TEST_F(ConfigFileTest, PlainCredentialIsEncryptedByTheFirstLoad) {
  struct Case {
    const char* name;
    const char* source;
    const char* credential_key;
    const char* credential;
  };
  const Case cases[] = {
      {"plex",
       R"({"kind":"plex","base_url":"b","server_name":"s","machine_id":"m","username":"u","access_token":"plain-plex-tok","client_id":"c","section_ids":[]})",
       "access_token", "plain-plex-tok"},
      {"jellyfin",
       R"({"kind":"jellyfin","base_url":"b","user_id":"i","username":"u","access_token":"plain-jf-tok","device_id":"d"})",
       "access_token", "plain-jf-tok"},
      {"navidrome, six characters",
       R"({"kind":"navidrome","base_url":"b","username":"u","password":"pw1234"})", "password",
       "pw1234"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file holds nothing but the source, so the credential is the reason for the rewrite.
    write_file(file(), std::string(R"({"library_source":)") + c.source + "}");
    const AppConfig first = load_app_config();
    ASSERT_TRUE(first.library_source);
    EXPECT_EQ(*first.library_source->credential(), c.credential);

    const std::string stored = read_file(file());
    EXPECT_THAT(stored, HasSubstr(std::string("\"") + c.credential_key + "\": \"enc:v1:"));
    EXPECT_THAT(stored, Not(HasSubstr(c.credential)));

    // The second load meets encrypted text. It must decrypt to the same settings and leave the
    // bytes alone, otherwise each start would rewrite the file.
    EXPECT_EQ(load_app_config(), first);
    EXPECT_EQ(read_file(file()), stored);
  }
}

TEST_F(ConfigFileTest, CredentialsThatNeedNoRewrite) {
  // Empty stays empty; an encrypted text that does not decrypt reads as empty. Neither is
  // rewritten on its own account.
  const char* files[] = {
      R"({"library_source":{"kind":"navidrome","base_url":"b","username":"u","password":""}})",
      R"({"library_source":{"kind":"navidrome","base_url":"b","username":"u","password":"enc:v1:AAAA"}})",
  };
  for (const char* text : files) {
    SCOPED_TRACE(text);
    write_file(file(), text);
    const AppConfig config = load_app_config();
    EXPECT_EQ(*config.library_source->credential(), "");
    // A save would write the indented form with all the keys, so finding the compact input
    // unchanged shows that no save took place.
    EXPECT_EQ(read_file(file()), text);
  }
}

// The prefix alone must not make a save treat a value as already encrypted. If this literal were
// stored as it is, the next load would fail to decrypt it and return an empty credential.
TEST_F(ConfigFileTest, SaveEncryptsTextThatAlreadyLooksEncrypted) {
  AppConfig config = default_app_config();
  config.library_source = LibrarySource::Navidrome{"b", "u", "enc:v1:literal"};
  save_app_config(config);
  EXPECT_EQ(*load_app_config().library_source->credential(), "enc:v1:literal");
}

// Covers two repairs that are written back, a null data_path and a leftover last_folder, and one
// default that is filled in only in memory.
TEST_F(ConfigFileTest, LoadRepairsNullDataPathAndLeftoverLastFolder) {
  write_file(file(), R"({"data_path":null,"language":"en"})");
  AppConfig config = load_app_config();
  EXPECT_EQ(config.data_path, base_.path());
  EXPECT_EQ(config.language, "en");
  // app_config_from_json decodes the file without repairing it, so equality shows that the repair
  // reached the disk and not just the returned value.
  EXPECT_EQ(app_config_from_json(read_file(file())), config);

  write_file(file(), R"({"last_folder":"/old/music"})");
  config = load_app_config();
  EXPECT_EQ(config.last_folder, std::nullopt);
  // With no library_source in the file, the old folder becomes a source of kind folder, and
  // last_folder is emptied in the same step.
  EXPECT_EQ(config.library_source, LibrarySource(LibrarySource::Folder{"/old/music"}));
  const std::string stored = read_file(file());
  EXPECT_THAT(stored, HasSubstr(R"("last_folder": null,)"));
  EXPECT_THAT(stored, HasSubstr("\"kind\": \"folder\",\n    \"path\": \"/old/music\""));

  // A file without data_path reads the base directory and is not rewritten for it.
  write_file(file(), R"({"language":"en","library_source":null})");
  // An absent data_path is treated differently from a null one: it gets the same value in memory,
  // but does not cause a write.
  EXPECT_EQ(load_app_config().data_path, base_.path());
  EXPECT_EQ(read_file(file()), R"({"language":"en","library_source":null})");
}

TEST_F(ConfigFileTest, LibraryFolderRememberedByTheDatabaseIsAdoptedOnlyWhenUsable) {
  // Lies outside the base directory, so the library folder does not turn up among the settings
  // files.
  test::TempDir library;
  struct Case {
    const char* name;
    StoredLibraryFolder remembered;
    std::optional<std::string> file;  // none: no config.json
    bool adopted;
  };
  // Adoption needs an existing folder, a count above zero and a file that does not mention
  // library_source. The same folder is adopted with 12 and refused with 0. An explicit null counts
  // as a decision, unlike the missing key in "{}".
  const Case cases[] = {
      {"usable", {library.path().string(), 12}, "{}", true},
      {"empty folder", {"", 12}, "{}", false},
      {"never scanned", {library.path().string(), 0}, "{}", false},
      {"folder gone", {(library / "gone").string(), 12}, "{}", false},
      {"library_source null keeps it cleared",
       {library.path().string(), 12},
       R"({"library_source":null})",
       false},
      {"a source of its own stays",
       {library.path().string(), 12},
       R"({"library_source":{"kind":"folder","path":"/mine"}})",
       false},
      {"no settings file yet", {library.path().string(), 12}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left. Removing a file that does not exist is no error, so the
    // first pass works as well.
    fs::remove(file());
    if (c.file) write_file(file(), *c.file);
    // Must come before the load, because loading creates a missing config.json and the case
    // without a file would no longer test anything.
    adopt_stored_library_folder(c.remembered);
    const AppConfig config = load_app_config();
    if (c.adopted) {
      EXPECT_EQ(config.library_source, LibrarySource(LibrarySource::Folder{library.path()}));
      EXPECT_EQ(app_config_from_json(read_file(file())), config);
    } else if (c.file) {
      EXPECT_NE(config.library_source, LibrarySource(LibrarySource::Folder{library.path()}));
      // Unchanged bytes show that neither the refused adoption nor the load after it wrote the
      // file.
      EXPECT_EQ(read_file(file()), *c.file);
    } else {
      EXPECT_EQ(config, default_app_config());
    }
  }
}

TEST_F(ConfigFileTest, UnreadableFileIsKeptAsideAndReplacedByDefaults) {
  // Broken syntax, invalid UTF-8, wrong types and numbers out of range all take the same route.
  // The cases with a bad library_source hold no other setting, so dropping just the source leaves
  // the defaults there too.
  const std::string cases[] = {
      "{\"language\": ",
      R"({"language":"en"} trailing)",
      R"({"song_list_sort":"title"})",
      R"({"beam_size":-1})",
      "{\"language\":\"\xff\"}",
      R"({"library_source":{"kind":"jellyfin","base_url":"b","user_id":"i","username":"u",)"
      R"("access_token":"t","device_id":"d","library_ids":"hunter2-secret"}})",
      // A credential where a kind or a number belongs is quoted by the decoder's message.
      R"({"library_source":{"kind":"hunter2-secret","base_url":"b"}})",
      R"({"library_source":["hunter2-secret","b"]})",
      R"({"beam_size":"hunter2-secret"})",
      R"({"beam_size":73195559123})",
      R"({"last_theme":-73195559123})",
      R"({"desktop_window":{"width":7319555.9123}})",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    write_file(file(), text);
    // Captures cannot be nested, so each one is ended right after the load and before the next
    // pass begins.
    testing::internal::CaptureStderr();
    const AppConfig config = load_app_config();
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(config, default_app_config());
    EXPECT_EQ(read_file(file()), default_file_text(base_.path()));
    const std::vector<std::string> kept = stray_files(base_.path());
    // An assertion that stops the test, since the lines below index kept[0].
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_THAT(kept[0], StartsWith("config.json.unreadable-"));
    // The user's text must survive byte for byte under the new name, because config.json itself
    // now holds the defaults.
    EXPECT_EQ(read_file(base_ / kept[0]), text);
    EXPECT_THAT(log, StartsWith("[config] "));
    EXPECT_THAT(log, HasSubstr(kept[0]));
    EXPECT_THAT(log, Not(HasSubstr("hunter2")));
    // The three numeric probes, 73195559123, -73195559123 and 7319555.9123, share these digits, so
    // one check finds any of them even if a message cuts or rounds the number.
    EXPECT_THAT(log, Not(HasSubstr("7319555")));
    // Otherwise the next case would find two files kept aside and fail its count.
    fs::remove(base_ / kept[0]);
  }
}

// A background record that cannot be read costs only itself: the other settings and the other
// backgrounds stay, the line names where it stood, and the file is written without it.
TEST_F(ConfigFileTest, ABackgroundThatCannotBeReadIsLeftOutAlone) {
  // A complete record that reads without trouble, placed around the broken ones to show that its
  // neighbours do not affect it.
  const std::string good = R"({"id":"g","name":"Good","background_type":"image",)"
                           R"("source":{"kind":"url","url":"https://example.com/g.png"}})";
  struct Case {
    std::string backgrounds;
    std::string last_background;
    std::size_t kept;
    std::vector<std::string> logged;
  };
  // Positions in the log count from zero: in the first case the second of three records is broken,
  // so the line names custom_backgrounds[1] and two records stay. The second case also has an
  // unreadable last_background, which is reported on its own line. In the third the whole list is
  // null and none remain.
  const std::vector<Case> cases = {
      {"[" + good + R"(,{"id":"b","name":"hunter2-secret"},)" + good + "]",
       "null",
       2,
       {"custom_backgrounds[1]: missing field `background_type`"}},
      {"[" + good +
           R"(,{"id":"x","name":"X","background_type":"Gif",)"
           R"("source":{"kind":"url","url":"u"}}])",
       R"({"kind":"Custom","id":"g"})",
       1,
       {"custom_backgrounds[1]: unknown variant", "last_background: unknown variant"}},
      {"null", R"({"kind":"pixabay"})", 0, {"custom_backgrounds: invalid type: null"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.backgrounds);
    write_file(file(), R"({"language":"de","custom_backgrounds":)" + c.backgrounds +
                           R"(,"last_background":)" + c.last_background + "}");
    test::RecordedLog log;
    const AppConfig config = load_app_config();
    EXPECT_EQ(config.language, "de");
    EXPECT_EQ(config.custom_backgrounds.size(), c.kept);
    for (const std::string& line : c.logged) EXPECT_THAT(log.text(), HasSubstr(line));
    // The broken record carries this text as its name, so the message may say where the record
    // stood but must not quote it.
    EXPECT_THAT(log.text(), Not(HasSubstr("hunter2")));
    // Unlike a file that cannot be read as a whole, this one is not kept aside.
    EXPECT_TRUE(stray_files(base_.path()).empty());
    // Written back without what was left out: the next load is quiet.
    test::RecordedLog again;
    EXPECT_EQ(load_app_config(), config);
    EXPECT_EQ(again.text(), "");
  }
}

TEST_F(ConfigFileTest, ALibrarySourceThatDoesNotReadIsDroppedAlone) {
  // The source lacks client_id, while the language beside it is fine. The leftover last_folder is
  // there to see what happens to it when the source is dropped.
  const std::string text =
      R"({"language": "de", "last_folder": "/old/music", "library_source": {"kind": "plex",)"
      R"( "base_url": "https://p:32400", "server_name": "Den", "machine_id": "m", "username": "u",)"
      R"( "access_token": "hunter2-secret", "section_ids": ["1"]}})";
  write_file(file(), text);
  testing::internal::CaptureStderr();
  const AppConfig config = load_app_config();
  const std::string log = testing::internal::GetCapturedStderr();

  EXPECT_EQ(config.language, "de");
  // The old folder does not step in for the broken source. Both come back empty, although
  // last_folder alone would have become a folder source.
  EXPECT_EQ(config.library_source, std::nullopt);
  EXPECT_EQ(config.last_folder, std::nullopt);
  const std::vector<std::string> kept = stray_files(base_.path());
  ASSERT_EQ(kept.size(), 1U);
  // The original is kept because the rewritten config.json no longer holds the source or its
  // token.
  EXPECT_EQ(read_file(base_ / kept[0]), text);
  EXPECT_THAT(log, HasSubstr("missing field `client_id`"));
  EXPECT_THAT(log, HasSubstr(kept[0]));
  EXPECT_THAT(log, Not(HasSubstr("hunter2")));
  // The file now holds the other settings, and reads without a warning.
  testing::internal::CaptureStderr();
  EXPECT_EQ(load_app_config(), config);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(ConfigFileTest, FailedSaveReportsAndLeavesTheFileAsItWas) {
  save_app_config(default_app_config());
  const std::string before = read_file(file());

  AppConfig bad_path = default_app_config();
  // The byte C3 opens a two-byte UTF-8 sequence that never ends, so the path is valid for the file
  // system but cannot be written as JSON text.
  bad_path.data_path = fs::path("/data/\xc3");
  try {
    save_app_config(bad_path);
    ADD_FAILURE() << "saved a path without a text form";
  } catch (const CoreError& e) {
    EXPECT_STREQ(e.what(), "path contains invalid UTF-8 characters");
  }
  // The save must fail before it touches the existing file.
  EXPECT_EQ(read_file(file()), before);

  // A directory where config.json should be: the rename fails, nothing else is left behind.
  fs::remove(file());
  // A file cannot be renamed over a directory, which makes the last step of the save fail after
  // the new text has been prepared.
  fs::create_directory(file());
  AppConfig with_secret = default_app_config();
  with_secret.library_source = LibrarySource::Navidrome{"b", "u", "s3cret-pass"};
  try {
    save_app_config(with_secret);
    ADD_FAILURE() << "replaced a directory";
  } catch (const CoreError& e) {
    EXPECT_THAT(e.what(), Not(HasSubstr("s3cret-pass")));
  }
  EXPECT_TRUE(fs::is_directory(file()));
  // The temporary file must be removed on this path as well, since it holds the stored settings.
  EXPECT_THAT(stray_files(base_.path()), testing::IsEmpty());

  // Loading still answers, with the defaults, and keeps no directory aside.
  testing::internal::CaptureStderr();
  EXPECT_EQ(load_app_config(), default_app_config());
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("could not save config.json"));
  EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(ConfigFileTest, ConcurrentUpdatesOfDifferentSettingsAllSurvive) {
  AppConfig start = default_app_config();
  // The defaults have no library_source, so this one lets the reader below tell a proper load from
  // a fall back to the defaults. Its credential also has to survive each rewrite.
  start.library_source = LibrarySource::Jellyfin{"b", "i", "u", "jf-secret", "d", {}};
  save_app_config(start);

  constexpr int kThreads = 4;
  constexpr std::uint32_t kIterations = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Captures t by value, because the loop changes it while the threads are already running.
    threads.emplace_back([t] {
      for (std::uint32_t i = 0; i < kIterations; ++i) {
        // Each thread raises a counter of its own, starting from the value the update hands it. If
        // two updates worked from the same old file, the later save would undo the other's step
        // and that counter would end below 25.
        update_app_config([t](AppConfig& c) {
          switch (t) {
            case 0:
              c.last_theme = c.last_theme.value_or(0) + 1;
              break;
            case 1:
              c.last_video_flavor = c.last_video_flavor.value_or(0) + 1;
              break;
            case 2:
              c.beam_size = c.beam_size.value_or(0) + 1;
              break;
            default:
              c.batch_size = c.batch_size.value_or(0) + 1;
              break;
          }
        });
      }
    });
  }
  // A reader alongside: it must never meet a partial file.
  std::thread reader([] {
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(load_app_config().library_source);
  });
  for (auto& thread : threads) thread.join();
  reader.join();

  // Four threads with 25 updates each make 100 rewrites, and each counter must show its full 25.
  const AppConfig end = load_app_config();
  EXPECT_EQ(end.last_theme, kIterations);
  EXPECT_EQ(end.last_video_flavor, kIterations);
  EXPECT_EQ(end.beam_size, kIterations);
  EXPECT_EQ(end.batch_size, kIterations);
  EXPECT_EQ(*end.library_source->credential(), "jf-secret");
  EXPECT_THAT(stray_files(base_.path()), testing::IsEmpty());
}

// Some editors put the three bytes EF BB BF at the start of a UTF-8 file. They are not JSON, so
// without special handling the whole file would count as unreadable and be replaced by the
// defaults.
TEST_F(ConfigFileTest, AByteOrderMarkBeforeTheFileIsAccepted) {
  const std::string text =
      "\xEF\xBB\xBF{\"language\":\"de\",\"library_source\":null,\"data_path\":\"" +
      (base_ / "elsewhere").string() + "\"}";
  write_file(file(), text);
  EXPECT_EQ(load_app_config().language, "de");
  // Shows that data_dir follows the data_path in the file and not the base directory.
  EXPECT_EQ(data_dir(), base_ / "elsewhere");
  EXPECT_EQ(read_file(file()), text);  // read, not reset to the defaults
  EXPECT_THAT(stray_files(base_.path()), testing::IsEmpty());
}

TEST_F(ConfigFileTest, TheFileIsPrivateAndALinkToItStaysALink) {
  save_app_config(default_app_config());
  // Loosens the mode between the two saves, so the second one must set 0600 itself and not carry
  // over the mode of the file it replaces.
  fs::permissions(file(), fs::perms(0644));
  save_app_config(default_app_config());
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "it may hold a credential";

  // A settings file kept elsewhere (a dotfiles folder) and linked into place.
  const fs::path real = base_ / "dotfiles" / "quillborant.json";
  fs::create_directories(real.parent_path());
  fs::rename(file(), real);
  // The link target is relative and resolves from the directory that holds the link, not from the
  // working directory.
  fs::create_symlink(fs::path("dotfiles") / "quillborant.json", file());
  update_app_config([](AppConfig& config) { config.language = "fr"; });
  // Renaming a new file onto the link would replace the link itself, so the save has to find the
  // real file and replace that one.
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(app_config_from_json(read_file(real)).language, "fr");
}

TEST_F(ConfigFileTest, ACredentialThisMachineCannotDecryptIsKeptUntilANewOneIsEntered) {
  // Stored on another machine, or before the machine id changed.
  const std::string foreign = encrypt_secret_with(derive_secret_key("another machine"), "old-tok");
  // Everything but the URL and the token is fixed, so the checks below differ only in the
  // account's server and its credential.
  const auto source = [](std::string url, std::string token) {
    return LibrarySource(
        LibrarySource::Jellyfin{std::move(url), "i", "u", std::move(token), "d", {}});
  };
  AppConfig stored = default_app_config();
  stored.library_source = source("http://jf", "placeholder");
  save_app_config(stored);
  std::string text = read_file(file());
  // app_config_from_json does not decrypt, so this is the encrypted text as stored. Swapping it
  // for the foreign one gives a well-formed file whose credential cannot be decrypted here.
  const std::string placeholder = *app_config_from_json(text).library_source->credential();
  text.replace(text.find(placeholder), placeholder.size(), foreign);
  write_file(file(), text);

  const test::RecordedLog log;
  const AppConfig loaded = load_app_config();
  EXPECT_EQ(loaded.library_source, source("http://jf", ""));
  EXPECT_THAT(log.at(LogLevel::Warn),
              testing::ElementsAre(HasSubstr("library_source.access_token cannot be decrypted")));
  EXPECT_THAT(log.text(), Not(HasSubstr(foreign)));

  // Other settings change: the stored text stays as it was.
  update_app_config([](AppConfig& config) { config.language = "it"; });
  // This object has an empty token for the same server. Saving it must not be taken as a request
  // to erase the credential, so the stored text is kept.
  save_app_config(loaded);
  EXPECT_EQ(*app_config_from_json(read_file(file())).library_source->credential(), foreign);

  // Another server: what was stored belonged to the old one.
  AppConfig moved = loaded;
  // The token is just as empty as before, but the URL differs, so the old credential must not be
  // carried over to the new server.
  moved.library_source = source("http://other", "");
  save_app_config(moved);
  EXPECT_EQ(*app_config_from_json(read_file(file())).library_source->credential(), "");

  // A new value replaces it.
  write_file(file(), text);
  update_app_config(
      [&](AppConfig& config) { config.library_source = source("http://jf", "new-tok"); });
  EXPECT_EQ(*load_app_config().library_source->credential(), "new-tok");
}

// Each of the two processes of the test below adds its own settings, one update at a time.
constexpr int kUpdatesPerProcess = 60;

// A plain TEST, because the fixture would point the settings at a new directory of its own.
// Without a role it skips itself, so a normal run of the suite is not affected.
TEST(ConfigFileChild, UpdatesSettingsWhenStartedByTheTwoProcessTest) {
  const std::optional<std::string> role = test::child_role();
  if (!role) GTEST_SKIP() << "runs as a child of TwoRunningCopiesKeepEachOthersUpdates";
  for (int i = 0; i < kUpdatesPerProcess; ++i) {
    update_app_config([&](AppConfig& config) {
      auto overrides = config.language_overrides.value_or(std::map<std::string, std::string>{});
      // The role is part of the key, for example copy0-0 to copy0-59, so the two processes never
      // write the same entry and a missing one means a lost update.
      overrides[*role + "-" + std::to_string(i)] = "ja";
      config.language_overrides = std::move(overrides);
    });
  }
}

TEST_F(ConfigFileTest, TwoRunningCopiesKeepEachOthersUpdates) {
  save_app_config(default_app_config());
  // Sized in advance so that each thread assigns its own element and the vector never grows while
  // they run.
  std::vector<core::ProcessResult> results(2);
  {
    // The jthreads join when this block ends, so both results are complete before they are read.
    // Each thread waits for one child, which lets the two processes run side by side.
    std::vector<std::jthread> copies;
    for (int n = 0; n < 2; ++n) {
      copies.emplace_back([&results, n] {
        results[n] =
            test::run_test_child("ConfigFileChild.UpdatesSettingsWhenStartedByTheTwoProcessTest",
                                 "copy" + std::to_string(n));
      });
    }
  }
  for (const core::ProcessResult& result : results) {
    ASSERT_TRUE(result.succeeded()) << result.stdout_data << result.stderr_data;
  }
  const AppConfig config = load_app_config();
  ASSERT_TRUE(config.language_overrides);
  // 2 times 60 gives 120 entries. The count also catches a child that skipped its work, since a
  // skipped test still exits successfully.
  EXPECT_EQ(config.language_overrides->size(), 2u * kUpdatesPerProcess);
}

}  // namespace
}  // namespace quill::core
