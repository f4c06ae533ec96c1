/*
 * Turns the settings into JSON and back through one field table that both directions share.
 * Decoding starts from the defaults and overwrites them with what the input holds, whether that is
 * text, a value or an array. A thread-local pointer switches the two background decoders between a
 * strict mode, where a bad record fails the whole decode, and a lenient one, where it is dropped
 * and noted. Only read_stored_app_config sets that pointer, for the length of one call. The
 * remaining functions read or change single settings and supply the fallback for unset ones.
 */
#include "config/app_config.hpp"

#include <string>
#include <vector>

#include "json/record.hpp"
#include "json/text_decoder.hpp"
#include "json/value_decoder.hpp"
#include "paths/directories.hpp"

namespace quill::core {

namespace {

using P = json::Presence;
using json::field;

// Set while read_stored_app_config reads config.json: a background record that cannot be read
// is then dropped alone and noted here, where everywhere else it refuses what holds it. One
// read at a time per thread.
thread_local std::vector<std::string>* t_dropped_backgrounds = nullptr;

// Each element is taken as a value first so that a bad one can be passed over; a key given
// twice inside a stored background therefore keeps its later value.
std::vector<CustomBackground> decode_custom_background_list(json::Decoder& d) {
  // Null means the strict mode: the first bad record throws out of the whole decode.
  std::vector<std::string>* dropped = t_dropped_backgrounds;
  if (dropped == nullptr) return json::read_list(d, decode_custom_background);
  if (d.peek() != json::Kind::Array) {
    // Syntax errors are not a record's fault: they still refuse the file.
    if (d.peek() == json::Kind::Invalid) throw d.invalid_type("a sequence");
    // Taking the value off the decoder first leaves it past the bad field, so the fields after it
    // can still be read.
    const json::Value value = d.capture_value();
    try {
      // Decoded only for the message of the error it raises; the result is discarded and the list
      // comes out empty either way.
      json::decode_value(
          value, [](json::Decoder& v) { return json::read_list(v, decode_custom_background); });
    } catch (const json::Error& error) {
      dropped->push_back("custom_backgrounds: " + error.message());
    }
    return {};
  }
  std::vector<CustomBackground> out;
  d.begin_array();
  for (std::size_t index = 0; d.next_element(); ++index) {
    // Captured outside the try, so an error raised while taking the element still ends the read.
    // Only the decoding of an element already taken can be passed over, and the loop then goes on
    // with the next one.
    const json::Value element = d.capture_value();
    try {
      out.push_back(json::decode_value(element, decode_custom_background));
    } catch (const json::Error& error) {
      // The index counts dropped elements too, so it is the position in the input: with a bad
      // second record of three, two are returned and the note says custom_backgrounds[1].
      dropped->push_back("custom_backgrounds[" + std::to_string(index) + "]: " + error.message());
    }
  }
  d.end_array();
  return out;
}

void encode_custom_background_list(json::Encoder& e, const std::vector<CustomBackground>& list) {
  e.begin_array();
  for (const CustomBackground& background : list) encode_custom_background(e, background);
  e.end_array();
}

// In the lenient mode a bad record gives the same result as null, no selection; only the note in
// the dropped list tells them apart.
std::optional<BackgroundSelection> decode_last_background(json::Decoder& d) {
  std::vector<std::string>* dropped = t_dropped_backgrounds;
  if (dropped == nullptr) return json::read_optional(d, decode_background_selection);
  // Thrown ahead of the try below, so malformed input is never turned into a note about one
  // dropped record.
  if (d.peek() == json::Kind::Invalid) throw d.invalid_type("internally tagged enum");
  const json::Value value = d.capture_value();
  if (value.is_null()) return std::nullopt;
  try {
    return json::decode_value(value, decode_background_selection);
  } catch (const json::Error& error) {
    dropped->push_back("last_background: " + error.message());
    return std::nullopt;
  }
}

void encode_last_background(json::Encoder& e, const std::optional<BackgroundSelection>& value) {
  // An absent selection is written as null, which decode_last_background reads back as absent.
  value ? encode_background_selection(e, *value) : e.null();
}

// The stored song sort: read from one sort or a list of them, always written as a list.
constexpr auto kPersistedSort = json::codec::with(
    [](json::Encoder& e, const std::optional<SongSortList>& sort) {
      sort ? encode_song_sort_list(e, *sort) : e.null();
    },
    decode_persisted_song_sort);

// Presence matters for the array form only: Defaulted positions may be left off its end. The
// object form fills every missing field itself.
constexpr auto kAppConfig = json::record(
    "AppConfig",  //
    field("data_path", P::Defaulted, &AppConfig::data_path),
    field("cache_paths", P::Defaulted, &AppConfig::cache_paths,
          json::codec::with(encode_cache_paths, decode_cache_paths)),
    field("last_folder", P::Optional, &AppConfig::last_folder),
    field("library_source", P::Defaulted, &AppConfig::library_source,
          json::codec::with(encode_library_source, decode_library_source)),
    field("last_theme", P::Optional, &AppConfig::last_theme, json::codec::usize),
    field("custom_backgrounds", P::Defaulted, &AppConfig::custom_backgrounds,
          json::codec::with(encode_custom_background_list, decode_custom_background_list)),
    field("last_background", P::Optional, &AppConfig::last_background,
          json::codec::with(encode_last_background, decode_last_background)),
    field("guide_volume", P::Optional, &AppConfig::guide_volume),
    field("master_volume", P::Optional, &AppConfig::master_volume),
    field("fullscreen", P::Optional, &AppConfig::fullscreen),
    field("desktop_window", P::Defaulted, &AppConfig::desktop_window,
          json::codec::with(encode_window_state, decode_window_state)),
    field("playback_window", P::Defaulted, &AppConfig::playback_window,
          json::codec::with(encode_window_state, decode_window_state)),
    field("playback_mode", P::Optional, &AppConfig::playback_mode),
    field("dark_mode", P::Optional, &AppConfig::dark_mode),
    field("mic_active", P::Optional, &AppConfig::mic_active),
    field("mic_monitoring", P::Optional, &AppConfig::mic_monitoring).alias("mic_mirroring"),
    field("mic_monitor_gain", P::Optional, &AppConfig::mic_monitor_gain).alias("mic_mirror_gain"),
    field("mic_latency_compensation_sec", P::Optional, &AppConfig::mic_latency_compensation_sec),
    field("combine_multi_channel", P::Optional, &AppConfig::combine_multi_channel),
    field("multiplayer_combine_multi_channel", P::Optional,
          &AppConfig::multiplayer_combine_multi_channel),
    field("preferred_mic", P::Optional, &AppConfig::preferred_mic),
    field("multiplayer_players", P::Optional, &AppConfig::multiplayer_players,
          json::codec::with(encode_playback_player, decode_playback_player)),
    field("whisper_model", P::Optional, &AppConfig::whisper_model),
    field("beam_size", P::Optional, &AppConfig::beam_size),
    field("batch_size", P::Optional, &AppConfig::batch_size),
    field("last_video_flavor", P::Optional, &AppConfig::last_video_flavor, json::codec::usize),
    field("lyrics_vertical_position", P::Optional, &AppConfig::lyrics_vertical_position),
    field("lyrics_horizontal_position", P::Optional, &AppConfig::lyrics_horizontal_position),
    field("lyrics_scale", P::Optional, &AppConfig::lyrics_scale),
    field("pitch_graph_scale", P::Optional, &AppConfig::pitch_graph_scale),
    field("lyrics_romanization_mode", P::Optional, &AppConfig::lyrics_romanization_mode),
    field("separator", P::Optional, &AppConfig::separator),
    field("asr_engine", P::Optional, &AppConfig::asr_engine),
    field("align_backend", P::Optional, &AppConfig::align_backend),
    field("vocal_detection_threshold_pct", P::Optional, &AppConfig::vocal_detection_threshold_pct),
    field("auto_analyze", P::Optional, &AppConfig::auto_analyze),
    field("auto_continue_queue", P::Optional, &AppConfig::auto_continue_queue),
    field("song_list_view", P::Optional, &AppConfig::song_list_view),
    field("song_list_sort", P::Defaulted, &AppConfig::song_list_sort, kPersistedSort),
    field("language", P::Optional, &AppConfig::language),
    field("language_overrides", P::Optional, &AppConfig::language_overrides));

// Stops the build when a field is added to the struct's count but not to this table, or the
// reverse. Only the counts are compared: the order of the table, on which the array form depends,
// is not checked.
static_assert(kAppConfig.size() == AppConfig::kFieldCount);

// Unlike the settings inside it, config has no default to fall back on here. It has a reader only,
// since these arguments are decoded and not written.
constexpr auto kSaveConfigArgs = json::record(
    "SaveConfigArgs",  //
    field("config", P::Required, &SaveConfigArgs::config, json::codec::reader(decode_app_config)));

}  // namespace

// Only data_path needs setting at run time; every other field keeps the value its own declaration
// gives it.
AppConfig default_app_config() {
  AppConfig config;
  config.data_path = default_data_dir();
  return config;
}

void encode_app_config(json::Encoder& e, const AppConfig& config) {
  kAppConfig.write(e, config);
}

// Unknown keys are skipped, and every field may be missing: it keeps its default.
AppConfig decode_app_config(json::Decoder& d) {
  // The defaults must be in place before read_into, which leaves the fields missing from the input
  // as they are. An empty object thus gives exactly default_app_config().
  AppConfig out = default_app_config();
  kAppConfig.read_into(d, out);
  return out;
}

AppConfig app_config_from_json(std::string_view text) {
  return json::decode_text(text, decode_app_config);
}

// The decoders reach the list of notes through the thread-local pointer, as their signatures have
// no room for it. Errors other than a bad background still leave this function as exceptions, and
// the notes gathered so far are then lost.
StoredAppConfig read_stored_app_config(std::string_view text) {
  StoredAppConfig stored;
  // Kept and put back, rather than reset to null, so that a read started inside another one would
  // return the outer read's list to it.
  std::vector<std::string>* const outer = t_dropped_backgrounds;
  t_dropped_backgrounds = &stored.dropped_backgrounds;
  try {
    stored.config = app_config_from_json(text);
  } catch (...) {
    // Without this, a refused file would leave the pointer aimed at the destroyed `stored`, and
    // the next decode on this thread would write through it.
    t_dropped_backgrounds = outer;
    throw;
  }
  t_dropped_backgrounds = outer;
  return stored;
}

// Strict about backgrounds unless called during a stored read on the same thread, as the pointer
// is then null.
AppConfig app_config_from_value(const json::Value& value) {
  return json::decode_value(value, decode_app_config);
}

// Wraps the elements as one JSON array, so the record's array form applies and each element is
// matched by its position in the field table, data_path first.
AppConfig app_config_from_array(const json::Array& elements) {
  return app_config_from_value(json::Value(elements));
}

void write_app_config_json(const AppConfig& config, std::string& buffer) {
  json::append_encoded(buffer, [&](json::Encoder& e) { encode_app_config(e, config); });
}

json::Value app_config_to_value(const AppConfig& config) {
  return json::encode_value([&](json::Encoder& e) { encode_app_config(e, config); });
}

// The limits apply on use and leave the config untouched: a stored 3.5 gives 2.0 here, a stored -1
// gives 0, and the field itself keeps its number. An unset gain gives 0.65.
float mic_monitor_gain(const AppConfig& config) {
  float gain = config.mic_monitor_gain ? static_cast<float>(*config.mic_monitor_gain) : 0.65F;
  if (gain < 0.0F) gain = 0.0F;
  if (gain > 2.0F) gain = 2.0F;
  return gain;
}

// Falls back to the same folder that default_app_config fills in, for a config whose data_path is
// unset.
std::filesystem::path config_data_path(const AppConfig& config) {
  return config.data_path ? *config.data_path : default_data_dir();
}

// Gives none both when no override was ever set and when this song has none; the lookup does not
// create the map.
std::optional<std::string> language_override_for(const AppConfig& config,
                                                 std::string_view file_hash) {
  if (!config.language_overrides) return std::nullopt;
  const auto& overrides = *config.language_overrides;
  const auto it = overrides.find(std::string(file_hash));
  if (it == overrides.end()) return std::nullopt;
  return it->second;
}

// The map is created with the first override, so a config without overrides keeps the field unset.
// A second call for the same hash replaces the earlier language.
void set_language_override(AppConfig& config, std::string_view file_hash, std::string language) {
  if (!config.language_overrides) config.language_overrides.emplace();
  config.language_overrides->insert_or_assign(std::string(file_hash), std::move(language));
}

SaveConfigArgs decode_save_config_args(json::Decoder& d) {
  return kSaveConfigArgs.read(d);
}

}  // namespace quill::core
