// The settings record: reading rules, defaults, aliases, the writers and the positional form.
#include "config/app_config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/text_decoder.hpp"
#include "json/value_decoder.hpp"
#include "support/error_of.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quill::core {
namespace {

using test::error_of;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Starts from an empty string, so the result is exactly what the text writer produced. Tests can
// compare it whole or look for fragments in it, key order included.
std::string compact(const AppConfig& config) {
  std::string out;
  write_app_config_json(config, out);
  return out;
}

// Each test gets its own base directory, which is the default data_path.
class AppConfigTest : public ::testing::Test {
 protected:
  // Must be declared before `env_`, whose initializer reads `base_.path()`: members are built in
  // declaration order. On the way out the order reverses, so `env_` goes while the directory
  // object still exists.
  test::TempDir base_;
  test::ScopedEnv env_{"QUILLBORANT_DATA_PATH", base_.path().string()};
};

// The compact text after the value of `data_path`, which differs per test and is put in front by
// the caller; hence the leading comma. Keys stand in the writer's order, which is also the order
// of the positional form. Three fields have a default other than null: an empty background list
// and two window objects with `maximized` false. A new field must be added here at its place.
constexpr const char* kDefaultCompactTail =
    R"(,"cache_paths":null,"last_folder":null,"library_source":null,"last_theme":null,)"
    R"("custom_backgrounds":[],"last_background":null,"guide_volume":null,"master_volume":null,)"
    R"("fullscreen":null,"desktop_window":{"width":null,"height":null,"maximized":false},)"
    R"("playback_window":{"width":null,"height":null,"maximized":false},"playback_mode":null,)"
    R"("dark_mode":null,"mic_active":null,"mic_monitoring":null,"mic_monitor_gain":null,)"
    R"("mic_latency_compensation_sec":null,"combine_multi_channel":null,)"
    R"("multiplayer_combine_multi_channel":null,"preferred_mic":null,"multiplayer_players":null,)"
    R"("whisper_model":null,"beam_size":null,"batch_size":null,"last_video_flavor":null,)"
    R"("lyrics_vertical_position":null,"lyrics_horizontal_position":null,"lyrics_scale":null,)"
    R"("pitch_graph_scale":null,"lyrics_romanization_mode":null,"separator":null,)"
    R"("asr_engine":null,"align_backend":null,"vocal_detection_threshold_pct":null,)"
    R"("auto_analyze":null,"auto_continue_queue":null,"song_list_view":null,)"
    R"("song_list_sort":null,"language":null,"language_overrides":null})";

TEST_F(AppConfigTest, EmptyObjectIsTheDefaultRecordWithAll41KeysWritten) {
  const AppConfig config = app_config_from_json("{}");
  EXPECT_EQ(config, default_app_config());
  EXPECT_EQ(config.data_path, base_.path());
  // The path is pasted in without escaping, so the comparison relies on a temporary path that JSON
  // writes unchanged.
  EXPECT_EQ(compact(config),
            R"({"data_path":")" + base_.path().string() + "\"" + kDefaultCompactTail);

  // An absent `data_path` is written as null: the writer doesn't put the default directory back
  // in, as reading an object without the key does.
  AppConfig no_data_path = config;
  no_data_path.data_path.reset();
  EXPECT_EQ(compact(no_data_path), std::string(R"({"data_path":null)") + kDefaultCompactTail);
}

TEST_F(AppConfigTest, ReadsEachKindOfValue) {
  // One input covers the accepted shapes: largest integers, a whole number for a floating-point
  // field, `cache_paths` as a positional array, and nested records with keys left out. Key names
  // are case-sensitive, so `Beam_Size` counts as unknown and its text value is skipped instead of
  // failing as a number. Unknown keys are skipped with all they contain.
  const AppConfig config = app_config_from_json(R"({
    "data_path": null, "last_folder": "/old/music", "last_theme": 3, "guide_volume": 1,
    "master_volume": 0.5, "fullscreen": true, "playback_mode": "duet",
    "beam_size": 4294967295, "batch_size": 0, "last_video_flavor": 18446744073709551615,
    "cache_paths": [null, "/v", null, null],
    "custom_backgrounds": [{"id": "a", "name": "A", "background_type": "video",
                            "source": {"kind": "url", "url": "https://x/y.mp4"}}],
    "last_background": {"kind": "pixabay"},
    "multiplayer_players": [{"id": "p1", "microphoneId": "mic-1"}],
    "song_list_sort": [],
    "language_overrides": {"h1": "en", "h2": "ja", "h1": "de"},
    "Beam_Size": "ignored, whatever it holds", "unknown": {"deep": [1, {"x": null}]}
  })");
  EXPECT_EQ(config.data_path, std::nullopt);  // null, unlike a missing key
  EXPECT_EQ(config.last_folder, std::filesystem::path("/old/music"));
  EXPECT_EQ(config.last_theme, 3U);
  EXPECT_EQ(config.guide_volume, 1.0);
  EXPECT_EQ(config.master_volume, 0.5);
  EXPECT_EQ(config.fullscreen, true);
  EXPECT_EQ(config.playback_mode, "duet");
  EXPECT_EQ(config.beam_size, 4294967295U);
  EXPECT_EQ(config.batch_size, 0U);
  EXPECT_EQ(config.last_video_flavor, std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(config.cache_paths);
  // `cache_paths` was given as an array, so position decides the field: the second element is
  // `videos`, and the nulls around it leave their fields absent.
  EXPECT_EQ(config.cache_paths->videos, std::filesystem::path("/v"));
  EXPECT_EQ(config.cache_paths->songs, std::nullopt);
  ASSERT_EQ(config.custom_backgrounds.size(), 1U);
  EXPECT_EQ(config.custom_backgrounds[0].id, "a");
  EXPECT_EQ(config.last_background, BackgroundSelection(PixabaySelection{}));
  ASSERT_TRUE(config.multiplayer_players);
  // The stored player has no colour, and a missing one reads as `Rose`.
  EXPECT_EQ(config.multiplayer_players->at(0).color, PlayerColor::Rose);
  EXPECT_EQ(config.song_list_sort, std::vector<SongSort>{});  // empty, not absent
  // Inside this map a repeated key is no error: `h1` comes first as "en", then as "de", and the
  // last one stays. Repeating a field of the record itself is refused instead.
  EXPECT_EQ(config.language_overrides,
            (std::map<std::string, std::string>{{"h1", "de"}, {"h2", "ja"}}));
}

TEST_F(AppConfigTest, AliasesReadIntoTheCanonicalFieldsAndAreWrittenCanonically) {
  const AppConfig config = app_config_from_json(R"({"mic_mirroring":true,"mic_mirror_gain":1.5})");
  EXPECT_EQ(config.mic_monitoring, true);
  EXPECT_EQ(config.mic_monitor_gain, 1.5);
  const std::string text = compact(config);
  EXPECT_THAT(text, HasSubstr(R"("mic_monitoring":true,"mic_monitor_gain":1.5,)"));
  EXPECT_THAT(text, Not(HasSubstr("mirror")));

  // A key and its alias name one field; in a value too, where each key is unique.
  const char* duplicates[][2] = {
      {R"({"mic_monitoring":true,"mic_mirroring":false})", "duplicate field `mic_monitoring`"},
      {R"({"mic_mirroring":false,"mic_monitoring":true})", "duplicate field `mic_monitoring`"},
      {R"({"mic_monitor_gain":1,"mic_mirror_gain":1})", "duplicate field `mic_monitor_gain`"},
      {R"({"beam_size":1,"beam_size":2})", "duplicate field `beam_size`"},
  };
  for (const auto& [input, message] : duplicates) {
    SCOPED_TRACE(input);
    EXPECT_EQ(error_of([&] { app_config_from_json(input); }), message);
  }
  // The two spellings are different keys to the JSON parser, so both survive in the value and the
  // clash is found only when they map to one field.
  EXPECT_EQ(error_of([&] { app_config_from_value(json::parse(duplicates[0][0])); }),
            "duplicate field `mic_monitoring`");
  // In a value a repeated key is already reduced to its last occurrence.
  EXPECT_EQ(app_config_from_value(json::parse(duplicates[3][0])).beam_size, 2U);
}

TEST_F(AppConfigTest, RejectsValuesOfTheWrongKind) {
  struct Case {
    const char* input;
    const char* message;
  };
  // Null is refused for the list and the two windows, which are not optional, though leaving the
  // key out gives their default. Numbers fail in two ways: 4294967296 is one past the u32 maximum
  // and -1 is below zero, so both are an invalid value, while 2.5 is an invalid type. A sort that
  // fits no accepted shape gets one general message, whether the whole value or just its column is
  // wrong.
  const Case cases[] = {
      {R"({"custom_backgrounds":null})", "invalid type: null, expected a sequence"},
      {R"({"desktop_window":null})", "invalid type: null, expected struct WindowState"},
      {R"({"playback_window":null})", "invalid type: null, expected struct WindowState"},
      {R"({"beam_size":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"last_theme":2.5})", "invalid type: floating point `2.5`, expected usize"},
      {R"({"last_video_flavor":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"guide_volume":"loud"})", "invalid type: string \"loud\", expected f64"},
      {R"({"fullscreen":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"language":false})", "invalid type: boolean `false`, expected a string"},
      {R"({"data_path":3})", "invalid type: integer `3`, expected path string"},
      {R"({"multiplayer_players":{}})", "invalid type: map, expected a sequence"},
      {R"({"language_overrides":[]})", "invalid type: sequence, expected a map"},
      {R"({"language_overrides":{"h":1}})", "invalid type: integer `1`, expected a string"},
      {R"({"song_list_sort":"title"})",
       "data did not match any variant of untagged enum PersistedSongSort"},
      {R"({"song_list_sort":{"column":"rating","direction":"ascending"}})",
       "data did not match any variant of untagged enum PersistedSongSort"},
      {R"({"library_source":{"kind":"Folder","path":"/m"}})",
       "unknown variant `Folder`, expected one of `folder`, `jellyfin`, `navidrome`, `plex`"},
      {R"({"custom_backgrounds":[{"id":"a"}]})", "missing field `name`"},
      {"true", "invalid type: boolean `true`, expected struct AppConfig"},
  };
  // Each input goes through the text reader and the value reader, which must fail with the same
  // words; a change to one reader's message has to be made in the other too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(error_of([&] { app_config_from_json(c.input); }), c.message);
    EXPECT_EQ(error_of([&] { app_config_from_value(json::parse(c.input)); }), c.message);
  }
  EXPECT_THAT(error_of([&] { app_config_from_json("{} x"); }), HasSubstr("trailing"));
}

TEST_F(AppConfigTest, SongListSortIsAlwaysWrittenAsAList) {
  struct Case {
    const char* stored;
    const char* written;
  };
  // Three stored shapes are read: a single object, a single [column, direction] pair, and a list
  // that may mix both. A pair is an array as well, so `["title","descending"]` must be taken as
  // one sort and not as a list of two. An empty list stays distinct from null.
  const Case cases[] = {
      {R"({"column":"album","direction":"ascending"})",
       R"([{"column":"album","direction":"ascending"}])"},
      {R"(["title","descending"])", R"([{"column":"title","direction":"descending"}])"},
      {R"([["title","descending"],{"column":"artist","direction":"ascending"}])",
       R"([{"column":"title","direction":"descending"},{"column":"artist","direction":"ascending"}])"},
      {"[]", "[]"},
      {"null", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    const AppConfig config =
        app_config_from_json(std::string(R"({"song_list_sort":)") + c.stored + "}");
    // The comma after the expected value pins its end: `[]` or a one-element list can't match as
    // the beginning of something longer. It is there because `language` follows this key.
    EXPECT_THAT(compact(config), HasSubstr(std::string(R"("song_list_sort":)") + c.written + ","));
  }
}

TEST_F(AppConfigTest, WritersAgreeOnValuesButNotOnKeyOrder) {
  AppConfig config = default_app_config();
  config.master_volume = 0.65;
  // JSON has no form for NaN or the infinities, so these three fields are expected as null in the
  // text.
  config.mic_monitor_gain = std::numeric_limits<double>::quiet_NaN();
  config.guide_volume = std::numeric_limits<double>::infinity();
  config.lyrics_scale = -std::numeric_limits<double>::infinity();
  config.language = "en";
  config.language_overrides = {{{"b", "ja"}, {"a", "en"}}};
  // Probes the escaping rules: control characters below 0x20 and the quote are escaped, with the
  // short form for tab, while 0x7F, the slash and the two bytes of a non-ASCII letter pass through
  // unchanged.
  config.playback_mode = "\x01\x1f\x7f\t\"/\xc3\xa9";

  const std::string text = compact(config);
  EXPECT_THAT(text, StartsWith(R"({"data_path":)"));
  EXPECT_THAT(text, HasSubstr(R"("language_overrides":{"a":"en","b":"ja"}})"));
  EXPECT_THAT(text, HasSubstr(R"("master_volume":0.65,)"));
  EXPECT_THAT(text, HasSubstr(R"("guide_volume":null,)"));
  EXPECT_THAT(text, HasSubstr(R"("mic_monitor_gain":null,)"));
  EXPECT_THAT(text, HasSubstr(R"("lyrics_scale":null,)"));
  EXPECT_THAT(text, HasSubstr("\"playback_mode\":\"\\u0001\\u001f\x7f\\t\\\"/\xc3\xa9\","));

  const json::Value value = app_config_to_value(config);
  ASSERT_TRUE(value.is_object());
  EXPECT_EQ(value.as_object().size(), AppConfig::kFieldCount);
  // The value form orders keys by name, unlike the text writer: `align_backend` comes first here
  // and `data_path` does not.
  const std::string sorted = json::to_text(value);
  EXPECT_THAT(sorted,
              StartsWith(R"({"align_backend":null,"asr_engine":null,"auto_analyze":null,)"));
  EXPECT_THAT(sorted, HasSubstr(R"("language":"en","language_overrides":{"a":"en","b":"ja"},)"));
  EXPECT_THAT(sorted, HasSubstr(R"("mic_monitor_gain":null,"mic_monitoring":null,)"));
  EXPECT_THAT(
      sorted,
      HasSubstr(
          R"("song_list_view":null,"vocal_detection_threshold_pct":null,"whisper_model":null})"));
  // Reading the value form back gives the same record, but for the non-finite numbers.
  AppConfig finite = config;
  // The non-finite numbers were written as null and come back absent, so the expected record drops
  // them. Comparing with `config` itself could not succeed, as NaN is unequal even to itself.
  finite.mic_monitor_gain.reset();
  finite.guide_volume.reset();
  finite.lyrics_scale.reset();
  EXPECT_EQ(app_config_from_value(value), finite);
  EXPECT_EQ(app_config_from_json(text), finite);
}

TEST_F(AppConfigTest, PathWithoutTextFormFailsTheWholeWrite) {
  AppConfig config = default_app_config();
  config.last_folder = std::filesystem::path("/music/\xed\xa0\x80");  // a lone surrogate
  // Filled beforehand to show that a failed write leaves the caller's buffer alone. `last_folder`
  // comes after other keys, so text appended directly while writing would show up here.
  std::string buffer = "kept";
  EXPECT_EQ(error_of([&] { write_app_config_json(config, buffer); }),
            "path contains invalid UTF-8 characters");
  EXPECT_EQ(buffer, "kept");
  EXPECT_EQ(error_of([&] { app_config_to_value(config); }),
            "path contains invalid UTF-8 characters");
}

TEST_F(AppConfigTest, PositionalFormDefaultsOnlyUpToTheFirstFieldWithoutDefault) {
  // Every element null, but the three that must not be.
  json::Array full(AppConfig::kFieldCount);
  // Positions follow the written key order, counted from 0: 5 is `custom_backgrounds`, 10
  // `desktop_window` and 11 `playback_window`. The windows are given once as an object and once as
  // an array, since both forms may appear inside a positional record.
  full[5] = json::Array{};
  full[10] = json::parse(R"({"maximized":false})");
  full[11] = json::parse("[1,2,true]");
  const AppConfig config = app_config_from_array(full);
  EXPECT_EQ(config.data_path, std::nullopt);  // null at position 0, not the default
  EXPECT_EQ(config.playback_window, (WindowState{1, 2, true}));

  struct Case {
    std::size_t length;
    const char* message;
  };
  // The number reported is the position of the first missing field without a default, not always
  // the array's length. With 0 elements, positions 0 and 1 are defaulted and reading fails at 2;
  // with 38, `song_list_sort` at 38 is defaulted and `language` at 39 fails. 42 is one element too
  // many and gets a different message.
  const Case cases[] = {
      {0, "invalid length 2, expected struct AppConfig with 41 elements"},
      {2, "invalid length 2, expected struct AppConfig with 41 elements"},
      {38, "invalid length 39, expected struct AppConfig with 41 elements"},
      {40, "invalid length 40, expected struct AppConfig with 41 elements"},
      {42, "invalid length 42, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    json::Array elements = full;
    elements.resize(c.length);
    EXPECT_EQ(error_of([&] { app_config_from_array(elements); }), c.message);
  }
  json::Array null_at_5 = full;
  null_at_5[5] = nullptr;
  EXPECT_EQ(error_of([&] { app_config_from_array(null_at_5); }),
            "invalid type: null, expected a sequence");
  // The text form of config.json accepts the same array.
  EXPECT_EQ(app_config_from_json(json::to_text(json::Value(full))), config);
}

TEST_F(AppConfigTest, MonitorGainIsClampedToZeroToTwo) {
  struct Case {
    std::optional<double> stored;
    float expected;
  };
  // Nothing stored gives 0.65, while a stored 0.0 stays 0 and is not taken for absent. 3.5 comes
  // down to 2 and -1 up to 0. The stored double is narrowed to float, so 1.2 is expected as the
  // same cast for an exact comparison.
  const Case cases[] = {
      {std::nullopt, 0.65F},          {3.5, 2.0F}, {-1.0, 0.0F},
      {1.2, static_cast<float>(1.2)}, {0.0, 0.0F}, {2.0, 2.0F},
  };
  for (const Case& c : cases) {
    AppConfig config;
    config.mic_monitor_gain = c.stored;
    EXPECT_EQ(mic_monitor_gain(config), c.expected);
  }
}

TEST_F(AppConfigTest, DataPathAndLanguageOverrides) {
  AppConfig config;
  EXPECT_EQ(config_data_path(config), base_.path());
  // A configured path is returned as it stands: a relative one is not resolved against the base
  // directory.
  config.data_path = "relative/dir";
  EXPECT_EQ(config_data_path(config), std::filesystem::path("relative/dir"));

  // Looking up a language must work both with no override map at all and, after `emplace`, with an
  // empty one.
  EXPECT_EQ(language_override_for(config, "h"), std::nullopt);
  config.language_overrides.emplace();
  EXPECT_EQ(language_override_for(config, "h"), std::nullopt);
  set_language_override(config, "h", "en");
  // Setting the same key again replaces its language. Keys are case-sensitive, so `H` below is a
  // separate entry.
  set_language_override(config, "h", "ja");
  set_language_override(config, "H", "de");
  EXPECT_EQ(language_override_for(config, "h"), "ja");
  EXPECT_EQ(language_override_for(config, "H"), "de");
  EXPECT_EQ(language_override_for(config, "x"), std::nullopt);
}

TEST_F(AppConfigTest, SaveConfigArgsCarryTheRecordUnderConfig) {
  // The wrapper skips keys it doesn't know, such as `other`, and the nested record follows the
  // usual rules, so its missing `data_path` gets the default. `config` itself has no default and
  // must be present.
  const SaveConfigArgs args = json::decode_value(
      json::parse(R"({"other":1,"config":{"language":"fr"}})"), decode_save_config_args);
  EXPECT_EQ(args.config.language, "fr");
  EXPECT_EQ(args.config.data_path, base_.path());
  EXPECT_EQ(
      error_of([] { json::decode_value(json::parse(R"({"cfg":{}})"), decode_save_config_args); }),
      "missing field `config`");
}

}  // namespace
}  // namespace quill::core
