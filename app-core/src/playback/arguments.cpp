/*
 * Turns the JSON payloads of the playback and audio commands into their argument structs. Each
 * constexpr table ties JSON keys to struct members, and each decode function hands the decoder to
 * the read of one table and returns the filled struct. The order of the fields in a table matters
 * as much as the keys, because a payload may also be an array read by position. Sessions and
 * microphones nested in a payload go through the decoders declared with the playback records.
 */
#include "playback/arguments.hpp"

#include "json/record.hpp"
#include "song/file_hash_field.hpp"

namespace quill::core {

namespace {

using P = json::Presence;

// The struct's initialisers for tempo and keyOffset do not stand in for missing keys, since both
// are required. Only addToFront falls back, to false, and it stays last so that an array of the
// first three values still reads.
constexpr auto kAddQueueEntry = json::record(
    "Args",  //
    json::field("fileHash", P::Required, &AddQueueEntryArgs::file_hash, kFileHashCodec),
    json::field("tempo", P::Required, &AddQueueEntryArgs::tempo),
    json::field("keyOffset", P::Required, &AddQueueEntryArgs::key_offset),
    json::field("addToFront", P::Defaulted, &AddQueueEntryArgs::add_to_front));

constexpr auto kMoveQueueEntry = json::record(
    "Args",  //
    json::field("id", P::Required, &MoveQueueEntryArgs::id),
    json::field("targetIndex", P::Required, &MoveQueueEntryArgs::target_index, json::codec::usize));

constexpr auto kRemoveQueueEntry =
    json::record("Args", json::field("id", P::Required, &RemoveQueueEntryArgs::id));

// The session is wrapped in a reader alone because these payloads are never written here. A change
// to the session's JSON shape therefore reaches this command too.
constexpr auto kSaveSession =
    json::record("Args", json::field("session", P::Required, &SavePlaybackSessionArgs::session,
                                     json::codec::reader(decode_playback_session)));

constexpr auto kCommand =
    json::record("PlaybackCommandArgs",
                 json::field("command", P::Required, &PlaybackCommandArgs::command,
                             json::codec::unit_enum<PlaybackCommand>(kPlaybackCommandNames)));

// The codec describes one microphone, while the member is a vector: it is applied to each element
// of the array.
constexpr auto kSetRemoteMicrophones = json::record(
    "Args", json::field("microphones", P::Required, &SetRemoteMicrophonesArgs::microphones,
                        json::codec::reader(decode_remote_microphone)));

constexpr auto kFileHash = json::record(
    "FileHashArgs", json::field("fileHash", P::Required, &FileHashArgs::file_hash, kFileHashCodec));

constexpr auto kShiftTempo =
    json::record("Args",  //
                 json::field("fileHash", P::Required, &ShiftTempoArgs::file_hash, kFileHashCodec),
                 json::field("tempo", P::Required, &ShiftTempoArgs::tempo));

// The array form is fileHash, key, pitchRatio, keyOffset, so reordering these lines would change
// which value lands in which member.
constexpr auto kShiftKey =
    json::record("Args",  //
                 json::field("fileHash", P::Required, &ShiftKeyArgs::file_hash, kFileHashCodec),
                 json::field("key", P::Required, &ShiftKeyArgs::key),
                 json::field("pitchRatio", P::Required, &ShiftKeyArgs::pitch_ratio),
                 json::field("keyOffset", P::Required, &ShiftKeyArgs::key_offset));

}  // namespace

AddQueueEntryArgs decode_add_queue_entry_args(json::Decoder& d) {
  return kAddQueueEntry.read(d);
}

MoveQueueEntryArgs decode_move_queue_entry_args(json::Decoder& d) {
  return kMoveQueueEntry.read(d);
}

RemoveQueueEntryArgs decode_remove_queue_entry_args(json::Decoder& d) {
  return kRemoveQueueEntry.read(d);
}

SavePlaybackSessionArgs decode_save_playback_session_args(json::Decoder& d) {
  return kSaveSession.read(d);
}

PlaybackCommandArgs decode_playback_command_args(json::Decoder& d) {
  return kCommand.read(d);
}

SetRemoteMicrophonesArgs decode_set_remote_microphones_args(json::Decoder& d) {
  return kSetRemoteMicrophones.read(d);
}

FileHashArgs decode_file_hash_args(json::Decoder& d) {
  return kFileHash.read(d);
}

ShiftTempoArgs decode_shift_tempo_args(json::Decoder& d) {
  return kShiftTempo.read(d);
}

ShiftKeyArgs decode_shift_key_args(json::Decoder& d) {
  return kShiftKey.read(d);
}

}  // namespace quill::core
