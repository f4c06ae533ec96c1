#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/decoder.hpp"
#include "json/writer.hpp"
#include "playback/player.hpp"
#include "song/song.hpp"

namespace quill::core {

// The playback state that the desktop windows and the remote clients share. Positions and
// durations are whole milliseconds.

// One entry of the playback queue: a copy of the song as it was when it was queued, and the
// tempo and key shift it is to be sung at.
struct PlaybackQueueEntry {
  std::string id;
  Song song;
  double tempo = 1.0;
  std::int32_t key_offset = 0;

  friend bool operator==(const PlaybackQueueEntry&, const PlaybackQueueEntry&) = default;
};

// The song being sung and its singers; no players for a single singer.
struct PlaybackSession {
  Song song;
  bool queue_playback = false;
  std::optional<std::string> playback_id;  // the queue entry it was started from
  std::vector<PlaybackPlayer> players;

  friend bool operator==(const PlaybackSession&, const PlaybackSession&) = default;
};

// The player's five flags; all false is the idle status.
struct PlaybackStatus {
  bool active = false;
  bool paused = false;
  bool finished = false;
  bool has_next = false;
  bool session_playback = false;

  friend bool operator==(const PlaybackStatus&, const PlaybackStatus&) = default;
};

struct PlaybackProgress {
  bool active = false;
  bool playing = false;
  bool paused = false;
  bool finished = false;
  bool has_next = false;
  bool session_playback = false;
  std::uint64_t position_ms = 0;
  std::uint64_t duration_ms = 0;
  bool skip_intro = false;
  bool skip_outro = false;
  std::optional<std::uint64_t> previous_line_ms;
  std::optional<std::uint64_t> next_line_ms;

  friend bool operator==(const PlaybackProgress&, const PlaybackProgress&) = default;
};

// One choice offered to a remote (a theme, a video flavour).
struct RemoteOption {
  std::string key;
  std::string label;

  friend bool operator==(const RemoteOption&, const RemoteOption&) = default;
};

struct RemoteMicrophone {
  std::string device_id;
  std::string label;

  friend bool operator==(const RemoteMicrophone&, const RemoteMicrophone&) = default;
};

// What a remote may see and change while a song plays.
struct PlaybackOptions {
  float guide_volume = 0.0f;
  bool guide_available = false;
  bool multiplayer = false;
  bool mic_enabled = false;
  bool mic_monitor_enabled = false;
  std::optional<std::string> selected_mic_id;
  std::vector<RemoteMicrophone> microphones;
  std::vector<RemoteOption> themes;
  std::string theme_key;
  std::vector<RemoteOption> flavors;
  std::string flavor_key;
  bool flavor_available = false;
  // The title of the song being sung, which the phones show.
  std::optional<std::string> song_title;

  friend bool operator==(const PlaybackOptions&, const PlaybackOptions&) = default;
};

// A control request from a remote to the playing window, one of nine kinds.
namespace playback_control {

struct Seek {
  std::uint64_t position_ms = 0;
  friend bool operator==(const Seek&, const Seek&) = default;
};
struct SkipIntro {
  friend bool operator==(const SkipIntro&, const SkipIntro&) = default;
};
struct SkipOutro {
  friend bool operator==(const SkipOutro&, const SkipOutro&) = default;
};
struct SetGuideVolume {
  float volume = 0.0f;
  friend bool operator==(const SetGuideVolume&, const SetGuideVolume&) = default;
};
struct ToggleMic {
  friend bool operator==(const ToggleMic&, const ToggleMic&) = default;
};
struct SelectMic {
  std::string device_id;
  friend bool operator==(const SelectMic&, const SelectMic&) = default;
};
struct ToggleMonitoring {
  friend bool operator==(const ToggleMonitoring&, const ToggleMonitoring&) = default;
};
struct SelectTheme {
  std::string key;
  friend bool operator==(const SelectTheme&, const SelectTheme&) = default;
};
struct SelectFlavor {
  std::string key;
  friend bool operator==(const SelectFlavor&, const SelectFlavor&) = default;
};

}  // namespace playback_control

// Alternatives in declaration order: the order of the tags in messages.
using PlaybackControl =
    std::variant<playback_control::Seek, playback_control::SkipIntro, playback_control::SkipOutro,
                 playback_control::SetGuideVolume, playback_control::ToggleMic,
                 playback_control::SelectMic, playback_control::ToggleMonitoring,
                 playback_control::SelectTheme, playback_control::SelectFlavor>;

// The tags of the control kinds, in the order of the alternatives.
inline constexpr std::array<std::string_view, 9> kPlaybackControlTags = {
    "seek",       "skip-intro",        "skip-outro",   "set-guide-volume", "toggle-mic",
    "select-mic", "toggle-monitoring", "select-theme", "select-flavor"};

enum class PlaybackCommand : std::uint8_t { Pause, Resume, Next, Exit };

inline constexpr std::array<std::string_view, 4> kPlaybackCommandNames = {"pause", "resume", "next",
                                                                          "exit"};

// The payload of "playback-command-requested".
struct PlaybackCommandRequest {
  PlaybackCommand command = PlaybackCommand::Pause;

  friend bool operator==(const PlaybackCommandRequest&, const PlaybackCommandRequest&) = default;
};

// JSON forms. Writers cannot fail and write every key (absent optionals as null), but for the
// session, which leaves out an absent playbackId and an empty players list. Readers take an
// object (unknown keys skipped) or an array of the fields in declaration order, and throw
// json::Error with the decoder's message; optional fields may be missing from an object.

// Written only.
void encode_playback_queue(json::Encoder& e, const std::vector<PlaybackQueueEntry>& queue);

// players may be missing (none); null is refused.
void encode_playback_session(json::Encoder& e, const PlaybackSession& session);
PlaybackSession decode_playback_session(json::Decoder& d);

// Every field required.
void encode_playback_status(json::Encoder& e, const PlaybackStatus& status);
PlaybackStatus decode_playback_status(json::Decoder& d);

// previousLineMs and nextLineMs may be missing; the rest is required.
void encode_playback_progress(json::Encoder& e, const PlaybackProgress& progress);
PlaybackProgress decode_playback_progress(json::Decoder& d);

// guideVolume is written widened from its 32 bits (0.8 as 0.800000011920929). selectedMicId
// may be missing; the rest is required.
void encode_playback_options(json::Encoder& e, const PlaybackOptions& options);
PlaybackOptions decode_playback_options(json::Decoder& d);

// Both keys required.
RemoteMicrophone decode_remote_microphone(json::Decoder& d);
void encode_remote_microphones(json::Encoder& e, const std::vector<RemoteMicrophone>& list);

// An object tagged by "type" beside the kind's own key, or an array: the tag, then the kind's
// own value. A kind without data ignores further keys of an object but refuses further
// elements of an array.
void encode_playback_control(json::Encoder& e, const PlaybackControl& control);
PlaybackControl decode_playback_control(json::Decoder& d);

// Its name; read from the name or from an object whose single key is the name, value null.
void encode_playback_command(json::Encoder& e, PlaybackCommand command);

// {"command": ...}; written only.
void encode_playback_command_request(json::Encoder& e, const PlaybackCommandRequest& request);

}  // namespace quill::core
