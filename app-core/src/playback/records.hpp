#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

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

  friend bool operator==(const PlaybackOptions&, const PlaybackOptions&) = default;
};

// A control request from a remote to the playing window. Alternatives in declaration order.
struct PlaybackControl {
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
  using Request = std::variant<Seek, SkipIntro, SkipOutro, SetGuideVolume, ToggleMic, SelectMic,
                               ToggleMonitoring, SelectTheme, SelectFlavor>;

  Request request;

  friend bool operator==(const PlaybackControl&, const PlaybackControl&) = default;
};

enum class PlaybackCommand : std::uint8_t { Pause, Resume, Next, Exit };

// The payload of "playback-command-requested".
struct PlaybackCommandRequest {
  PlaybackCommand command = PlaybackCommand::Pause;

  friend bool operator==(const PlaybackCommandRequest&, const PlaybackCommandRequest&) = default;
};

}  // namespace quill::core
