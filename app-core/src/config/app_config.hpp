#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backgrounds/background_records.hpp"
#include "config/library_source.hpp"
#include "config/window_state.hpp"
#include "json/decoder.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "paths/cache_paths.hpp"
#include "playback/player.hpp"
#include "song/song_sort.hpp"

namespace quill::core {

// The persisted settings of the whole application, kept in config.json. Most fields belong to
// the front end, which sends the whole record back; the core reads the paths, the library
// source, the backgrounds, the windows, the monitor gain, the analysis settings, auto_analyze
// and the language fields. Declaration order is the order of the written keys and of the
// positional array form.
struct AppConfig {
  static constexpr std::size_t kFieldCount = 41;

  std::optional<std::filesystem::path> data_path;
  std::optional<CachePaths> cache_paths;
  std::optional<std::filesystem::path> last_folder;  // older settings; becomes a folder source
  std::optional<LibrarySource> library_source;
  std::optional<std::uint64_t> last_theme;
  std::vector<CustomBackground> custom_backgrounds;
  std::optional<BackgroundSelection> last_background;
  std::optional<double> guide_volume;
  std::optional<double> master_volume;
  std::optional<bool> fullscreen;
  WindowState desktop_window;
  WindowState playback_window;
  std::optional<std::string> playback_mode;
  std::optional<bool> dark_mode;
  std::optional<bool> mic_active;
  std::optional<bool> mic_monitoring;
  std::optional<double> mic_monitor_gain;
  std::optional<double> mic_latency_compensation_sec;
  std::optional<bool> combine_multi_channel;
  std::optional<bool> multiplayer_combine_multi_channel;
  std::optional<std::string> preferred_mic;
  std::optional<std::vector<PlaybackPlayer>> multiplayer_players;
  // Analysis settings: absent leaves the choice to the analysis job.
  std::optional<std::string> whisper_model;
  std::optional<std::uint32_t> beam_size;
  std::optional<std::uint32_t> batch_size;
  std::optional<std::uint64_t> last_video_flavor;
  std::optional<std::string> lyrics_vertical_position;
  std::optional<std::string> lyrics_horizontal_position;
  std::optional<double> lyrics_scale;
  std::optional<double> pitch_graph_scale;
  std::optional<std::string> lyrics_romanization_mode;
  std::optional<std::string> separator;
  std::optional<std::string> asr_engine;
  std::optional<std::string> align_backend;
  std::optional<double> vocal_detection_threshold_pct;
  std::optional<bool> auto_analyze;  // only true counts as set
  std::optional<bool> auto_continue_queue;
  std::optional<std::string> song_list_view;
  // Stored song sort: read from one sort or a list of them, always written as a list.
  std::optional<std::vector<SongSort>> song_list_sort;
  std::optional<std::string> language;
  // File hash to the language used when that song is analysed.
  std::optional<std::map<std::string, std::string>> language_overrides;

  friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

// The default record: data_path the base data directory, no backgrounds, default windows,
// every other field absent. It is what an empty JSON object reads as.
AppConfig default_app_config();

// All 41 keys in declaration order, absent values as null. Fails (json::Error) only for a path
// without a Unicode text form.
void encode_app_config(json::Encoder& e, const AppConfig& config);
// An object (aliases accepted, unknown keys skipped, a field given twice rejected, missing
// fields defaulted) or the positional array. Throws json::Error.
AppConfig decode_app_config(json::Decoder& d);

// Readers over JSON text (config.json) and over a parsed value (the save_config argument).
AppConfig app_config_from_json(std::string_view text);
AppConfig app_config_from_value(const json::Value& value);
AppConfig app_config_from_array(const json::Array& elements);

// config.json's text as the settings file reads it: like app_config_from_json, except that a
// background record (an element of custom_backgrounds, the list itself, or last_background) that
// cannot be read is left out alone rather than refusing the whole file. Each one left out is
// described in `dropped_backgrounds` ("custom_backgrounds[2]: missing field `id`"). Throws
// json::Error for anything else.
struct StoredAppConfig {
  AppConfig config;
  std::vector<std::string> dropped_backgrounds;
};
StoredAppConfig read_stored_app_config(std::string_view text);

// Appends the compact text; on failure the buffer is left as it was and json::Error propagates.
void write_app_config_json(const AppConfig& config, std::string& buffer);
// The value form: the same members, keys in ascending byte order.
json::Value app_config_to_value(const AppConfig& config);

// Gain of the microphone monitoring output: the stored gain (0.65 when absent) as a float,
// clamped to 0..2.
float mic_monitor_gain(const AppConfig& config);

// data_path as stored, or the base data directory when there is none.
std::filesystem::path config_data_path(const AppConfig& config);

std::optional<std::string> language_override_for(const AppConfig& config,
                                                 std::string_view file_hash);
void set_language_override(AppConfig& config, std::string_view file_hash, std::string language);

// The arguments of save_config: the whole record under `config`; other keys are ignored.
struct SaveConfigArgs {
  AppConfig config;
};

SaveConfigArgs decode_save_config_args(json::Decoder& d);

}  // namespace quill::core
