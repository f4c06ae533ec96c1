#include "config/app_config.hpp"

#include <bitset>

#include "json/fields.hpp"
#include "json/text_decoder.hpp"
#include "json/value_decoder.hpp"
#include "paths/directories.hpp"

namespace quill::core {

namespace {

// --- Writing and reading one field value, by its type ---

void write(json::Encoder& e, const std::filesystem::path& p) {
  e.path(p);
}
void write(json::Encoder& e, const CachePaths& paths) {
  encode_cache_paths(e, paths);
}
void write(json::Encoder& e, const LibrarySource& source) {
  encode_library_source(e, source);
}
void write(json::Encoder& e, std::uint64_t n) {
  e.u64(n);
}
void write(json::Encoder& e, std::uint32_t n) {
  e.u64(n);
}
void write(json::Encoder& e, double x) {
  e.f64(x);
}
void write(json::Encoder& e, bool b) {
  e.boolean(b);
}
void write(json::Encoder& e, const std::string& s) {
  e.string(s);
}
void write(json::Encoder& e, const WindowState& state) {
  encode_window_state(e, state);
}
void write(json::Encoder& e, const CustomBackground& b) {
  encode_custom_background(e, b);
}
void write(json::Encoder& e, const BackgroundSelection& s) {
  encode_background_selection(e, s);
}
void write(json::Encoder& e, const PlaybackPlayer& p) {
  encode_playback_player(e, p);
}

void write(json::Encoder& e, const std::map<std::string, std::string>& map) {
  e.begin_object();
  for (const auto& [key, text] : map) {
    e.key(key);
    e.string(text);
  }
  e.end_object();
}

template <class T>
void write(json::Encoder& e, const std::vector<T>& list) {
  e.begin_array();
  for (const T& item : list) write(e, item);
  e.end_array();
}

template <class T>
void write(json::Encoder& e, const std::optional<T>& value) {
  value ? write(e, *value) : e.null();
}

void read(json::Decoder& d, std::filesystem::path& p) {
  p = json::read_path(d);
}
void read(json::Decoder& d, CachePaths& paths) {
  paths = decode_cache_paths(d);
}
void read(json::Decoder& d, LibrarySource& source) {
  source = decode_library_source(d);
}
void read(json::Decoder& d, std::uint64_t& n) {
  n = json::read_usize(d);
}
void read(json::Decoder& d, std::uint32_t& n) {
  n = json::read_u32(d);
}
void read(json::Decoder& d, double& x) {
  x = json::read_f64(d);
}
void read(json::Decoder& d, bool& b) {
  b = json::read_bool(d);
}
void read(json::Decoder& d, std::string& s) {
  s = json::read_text(d);
}
void read(json::Decoder& d, WindowState& state) {
  state = decode_window_state(d);
}
void read(json::Decoder& d, CustomBackground& b) {
  b = decode_custom_background(d);
}
void read(json::Decoder& d, BackgroundSelection& s) {
  s = decode_background_selection(d);
}
void read(json::Decoder& d, PlaybackPlayer& p) {
  p = decode_playback_player(d);
}

void read(json::Decoder& d, std::map<std::string, std::string>& map) {
  map.clear();
  // A file hash given twice keeps its later language.
  json::read_map(d, [&](std::string&& key, json::Decoder& value) {
    map.insert_or_assign(std::move(key), json::read_text(value));
  });
}

template <class T>
void read(json::Decoder& d, std::vector<T>& list) {
  list = json::read_list(d, [](json::Decoder& element) {
    T item{};
    read(element, item);
    return item;
  });
}

template <class T>
void read(json::Decoder& d, std::optional<T>& value) {
  if (d.peek() == json::Kind::Null) {
    d.read_null();
    value.reset();
    return;
  }
  T item{};
  read(d, item);
  value = std::move(item);
}

// --- The field table ---

struct FieldCodec {
  void (*encode)(json::Encoder&, const AppConfig&);
  void (*decode)(json::Decoder&, AppConfig&);
};

template <auto Member>
constexpr FieldCodec codec() {
  return FieldCodec{[](json::Encoder& e, const AppConfig& c) { write(e, c.*Member); },
                    [](json::Decoder& d, AppConfig& c) { read(d, c.*Member); }};
}

constexpr FieldCodec persisted_sort_codec() {
  return FieldCodec{
      [](json::Encoder& e, const AppConfig& c) {
        // Always the list form, also for a sort read from a single one.
        if (c.song_list_sort) {
          encode_song_sort_list(e, *c.song_list_sort);
        } else {
          e.null();
        }
      },
      [](json::Decoder& d, AppConfig& c) { c.song_list_sort = decode_persisted_song_sort(d); }};
}

using P = json::Presence;

// Presence matters for the array form only: Defaulted positions may be left off its end. The
// object form fills every missing field itself.
constexpr json::Field kFields[] = {
    {"data_path", P::Defaulted},
    {"cache_paths", P::Defaulted},
    {"last_folder", P::Optional},
    {"library_source", P::Defaulted},
    {"last_theme", P::Optional},
    {"custom_backgrounds", P::Defaulted},
    {"last_background", P::Optional},
    {"guide_volume", P::Optional},
    {"master_volume", P::Optional},
    {"fullscreen", P::Optional},
    {"desktop_window", P::Defaulted},
    {"playback_window", P::Defaulted},
    {"playback_mode", P::Optional},
    {"dark_mode", P::Optional},
    {"mic_active", P::Optional},
    {"mic_monitoring", P::Optional},
    {"mic_monitor_gain", P::Optional},
    {"mic_latency_compensation_sec", P::Optional},
    {"combine_multi_channel", P::Optional},
    {"multiplayer_combine_multi_channel", P::Optional},
    {"preferred_mic", P::Optional},
    {"multiplayer_players", P::Optional},
    {"whisper_model", P::Optional},
    {"beam_size", P::Optional},
    {"batch_size", P::Optional},
    {"last_video_flavor", P::Optional},
    {"lyrics_vertical_position", P::Optional},
    {"lyrics_horizontal_position", P::Optional},
    {"lyrics_scale", P::Optional},
    {"pitch_graph_scale", P::Optional},
    {"lyrics_romanization_mode", P::Optional},
    {"separator", P::Optional},
    {"asr_engine", P::Optional},
    {"align_backend", P::Optional},
    {"vocal_detection_threshold_pct", P::Optional},
    {"auto_analyze", P::Optional},
    {"auto_continue_queue", P::Optional},
    {"song_list_view", P::Optional},
    {"song_list_sort", P::Defaulted},
    {"language", P::Optional},
    {"language_overrides", P::Optional},
};

constexpr FieldCodec kCodecs[] = {
    codec<&AppConfig::data_path>(),
    codec<&AppConfig::cache_paths>(),
    codec<&AppConfig::last_folder>(),
    codec<&AppConfig::library_source>(),
    codec<&AppConfig::last_theme>(),
    codec<&AppConfig::custom_backgrounds>(),
    codec<&AppConfig::last_background>(),
    codec<&AppConfig::guide_volume>(),
    codec<&AppConfig::master_volume>(),
    codec<&AppConfig::fullscreen>(),
    codec<&AppConfig::desktop_window>(),
    codec<&AppConfig::playback_window>(),
    codec<&AppConfig::playback_mode>(),
    codec<&AppConfig::dark_mode>(),
    codec<&AppConfig::mic_active>(),
    codec<&AppConfig::mic_monitoring>(),
    codec<&AppConfig::mic_monitor_gain>(),
    codec<&AppConfig::mic_latency_compensation_sec>(),
    codec<&AppConfig::combine_multi_channel>(),
    codec<&AppConfig::multiplayer_combine_multi_channel>(),
    codec<&AppConfig::preferred_mic>(),
    codec<&AppConfig::multiplayer_players>(),
    codec<&AppConfig::whisper_model>(),
    codec<&AppConfig::beam_size>(),
    codec<&AppConfig::batch_size>(),
    codec<&AppConfig::last_video_flavor>(),
    codec<&AppConfig::lyrics_vertical_position>(),
    codec<&AppConfig::lyrics_horizontal_position>(),
    codec<&AppConfig::lyrics_scale>(),
    codec<&AppConfig::pitch_graph_scale>(),
    codec<&AppConfig::lyrics_romanization_mode>(),
    codec<&AppConfig::separator>(),
    codec<&AppConfig::asr_engine>(),
    codec<&AppConfig::align_backend>(),
    codec<&AppConfig::vocal_detection_threshold_pct>(),
    codec<&AppConfig::auto_analyze>(),
    codec<&AppConfig::auto_continue_queue>(),
    codec<&AppConfig::song_list_view>(),
    persisted_sort_codec(),
    codec<&AppConfig::language>(),
    codec<&AppConfig::language_overrides>(),
};

static_assert(std::size(kFields) == AppConfig::kFieldCount);
static_assert(std::size(kCodecs) == AppConfig::kFieldCount);

constexpr std::size_t kMicMonitoring = 15;
constexpr std::size_t kMicMonitorGain = 16;

constexpr json::Field kSaveConfigArgsFields[] = {{"config", P::Required}};

}  // namespace

AppConfig default_app_config() {
  AppConfig config;
  config.data_path = default_data_dir();
  return config;
}

std::optional<std::size_t> app_config_field_id(std::string_view key) {
  for (std::size_t i = 0; i < std::size(kFields); ++i) {
    if (kFields[i].name == key) return i;
  }
  if (key == "mic_mirroring") return kMicMonitoring;
  if (key == "mic_mirror_gain") return kMicMonitorGain;
  return std::nullopt;
}

void encode_app_config(json::Encoder& e, const AppConfig& config) {
  e.begin_object();
  for (std::size_t i = 0; i < std::size(kFields); ++i) {
    e.key(kFields[i].name);
    kCodecs[i].encode(e, config);
  }
  e.end_object();
}

AppConfig decode_app_config(json::Decoder& d) {
  const json::Kind kind = d.peek();
  if (kind == json::Kind::Object) {
    // Not read_record: two keys may name one field, and a duplicate is reported under the
    // canonical key.
    AppConfig out;
    std::bitset<AppConfig::kFieldCount> seen;
    d.begin_object();
    std::string key;
    while (d.next_key(key)) {
      const std::optional<std::size_t> id = app_config_field_id(key);
      if (!id) {
        d.skip_value();
        continue;
      }
      if (seen[*id]) throw d.duplicate_field(kFields[*id].name);
      seen.set(*id);
      kCodecs[*id].decode(d, out);
    }
    d.end_object();
    if (!seen[0]) out.data_path = default_data_dir();
    return out;
  }
  if (kind == json::Kind::Array) {
    AppConfig out = default_app_config();
    json::read_record(d, json::RecordShape{"AppConfig", kFields},
                      [&](std::size_t i, json::Decoder& field) { kCodecs[i].decode(field, out); });
    return out;
  }
  throw d.invalid_type("struct AppConfig");
}

AppConfig app_config_from_json(std::string_view text) {
  return json::decode_text(text, decode_app_config);
}

AppConfig app_config_from_value(const json::Value& value) {
  return json::decode_value(value, decode_app_config);
}

AppConfig app_config_from_array(const json::Array& elements) {
  return app_config_from_value(json::Value(elements));
}

void write_app_config_json(const AppConfig& config, std::string& buffer) {
  json::append_encoded(buffer, [&](json::Encoder& e) { encode_app_config(e, config); });
}

json::Value app_config_to_value(const AppConfig& config) {
  return json::encode_value([&](json::Encoder& e) { encode_app_config(e, config); });
}

float mic_monitor_gain(const AppConfig& config) {
  float gain = config.mic_monitor_gain ? static_cast<float>(*config.mic_monitor_gain) : 0.65F;
  if (gain < 0.0F) gain = 0.0F;
  if (gain > 2.0F) gain = 2.0F;
  return gain;
}

std::filesystem::path config_data_path(const AppConfig& config) {
  return config.data_path ? *config.data_path : default_data_dir();
}

std::optional<std::string> language_override_for(const AppConfig& config,
                                                 std::string_view file_hash) {
  if (!config.language_overrides) return std::nullopt;
  const auto& overrides = *config.language_overrides;
  const auto it = overrides.find(std::string(file_hash));
  if (it == overrides.end()) return std::nullopt;
  return it->second;
}

void set_language_override(AppConfig& config, std::string_view file_hash, std::string language) {
  if (!config.language_overrides) config.language_overrides.emplace();
  config.language_overrides->insert_or_assign(std::string(file_hash), std::move(language));
}

SaveConfigArgs decode_save_config_args(json::Decoder& d) {
  SaveConfigArgs out;
  json::read_record(
      d, json::RecordShape{"SaveConfigArgs", kSaveConfigArgsFields},
      [&](std::size_t, json::Decoder& field) { out.config = decode_app_config(field); });
  return out;
}

}  // namespace quill::core
