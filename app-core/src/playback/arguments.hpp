#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/decoder.hpp"
#include "playback/records.hpp"

namespace quill::core {

// The argument records of the playback commands and of the commands that prepare a song's
// audio, decoded from the command's JSON payload before anything runs.

struct AddQueueEntryArgs {
  std::string file_hash;
  double tempo = 1.0;
  std::int32_t key_offset = 0;
  bool add_to_front = false;

  friend bool operator==(const AddQueueEntryArgs&, const AddQueueEntryArgs&) = default;
};

struct MoveQueueEntryArgs {
  std::string id;
  std::uint64_t target_index = 0;

  friend bool operator==(const MoveQueueEntryArgs&, const MoveQueueEntryArgs&) = default;
};

struct RemoveQueueEntryArgs {
  std::string id;

  friend bool operator==(const RemoveQueueEntryArgs&, const RemoveQueueEntryArgs&) = default;
};

struct SavePlaybackSessionArgs {
  PlaybackSession session;

  friend bool operator==(const SavePlaybackSessionArgs&, const SavePlaybackSessionArgs&) = default;
};

struct PlaybackCommandArgs {
  PlaybackCommand command = PlaybackCommand::Pause;

  friend bool operator==(const PlaybackCommandArgs&, const PlaybackCommandArgs&) = default;
};

struct SetRemoteMicrophonesArgs {
  std::vector<RemoteMicrophone> microphones;

  friend bool operator==(const SetRemoteMicrophonesArgs&,
                         const SetRemoteMicrophonesArgs&) = default;
};

// get_audio_paths, load_transcript, ensure_playable_source_video, ensure_mp3_stems.
struct FileHashArgs {
  std::string file_hash;

  friend bool operator==(const FileHashArgs&, const FileHashArgs&) = default;
};

struct ShiftTempoArgs {
  std::string file_hash;
  double tempo = 1.0;

  friend bool operator==(const ShiftTempoArgs&, const ShiftTempoArgs&) = default;
};

struct ShiftKeyArgs {
  std::string file_hash;
  std::string key;
  double pitch_ratio = 1.0;
  std::int32_t key_offset = 0;

  friend bool operator==(const ShiftKeyArgs&, const ShiftKeyArgs&) = default;
};

// Readers of the payloads: an object (unknown keys skipped) or an array of the fields in
// declaration order. Throw json::Error with the decoder's message; a command refuses the
// payload with "invalid args: " and that message before anything runs. Records other than
// FileHashArgs and PlaybackCommandArgs are named "Args" in messages.
AddQueueEntryArgs decode_add_queue_entry_args(json::Decoder& d);  // addToFront may be missing
MoveQueueEntryArgs decode_move_queue_entry_args(json::Decoder& d);
RemoveQueueEntryArgs decode_remove_queue_entry_args(json::Decoder& d);
SavePlaybackSessionArgs decode_save_playback_session_args(json::Decoder& d);
PlaybackCommandArgs decode_playback_command_args(json::Decoder& d);
SetRemoteMicrophonesArgs decode_set_remote_microphones_args(json::Decoder& d);
FileHashArgs decode_file_hash_args(json::Decoder& d);
ShiftTempoArgs decode_shift_tempo_args(json::Decoder& d);
ShiftKeyArgs decode_shift_key_args(json::Decoder& d);

}  // namespace quill::core
