#pragma once

#include <memory>
#include <optional>
#include <string>

#include "json/writer.hpp"
#include "playback/arguments.hpp"
#include "playback/event_sink.hpp"

namespace quill::core {

// The commands shift_key, shift_tempo and ensure_mp3_stems: each starts the work on a thread
// of its own, which is never joined, and returns at once; the thread reports the outcome with
// one event carrying the song's file hash as it was sent.

// Payload of "shift-key-done" and "shift-tempo-done". Every key is always written.
struct ShiftDone {
  std::string file_hash;
  std::optional<std::string> key;
  std::optional<double> tempo;
  std::optional<std::string> error;

  friend bool operator==(const ShiftDone&, const ShiftDone&) = default;
};

// Payload of "stems-ready".
struct StemsReady {
  std::string file_hash;
  std::optional<std::string> error;

  friend bool operator==(const StemsReady&, const StemsReady&) = default;
};

// Keys file_hash, key, tempo, error (null when absent). Cannot fail.
void encode_shift_done(json::Encoder& e, const ShiftDone& done);
// Keys file_hash, error (null when absent). Cannot fail.
void encode_stems_ready(json::Encoder& e, const StemsReady& ready);

// The outcome of the work as its event payload: on success the key and tempo the song now
// plays in; on failure the argument as sent (key shift: the key; tempo shift: the tempo) and
// the error's text.
ShiftDone shift_key_outcome(const ShiftKeyArgs& args);
ShiftDone shift_tempo_outcome(const ShiftTempoArgs& args);
StemsReady ensure_mp3_stems_outcome(const FileHashArgs& args);

// Start the work and return; the thread keeps `events` alive until it has emitted. Throws
// CoreError "could not start the worker thread: <cause>" when no thread can be had (nothing
// is emitted then). Any thread.
void start_shift_key(ShiftKeyArgs args, std::shared_ptr<EventSink> events);
void start_shift_tempo(ShiftTempoArgs args, std::shared_ptr<EventSink> events);
void start_ensure_mp3_stems(FileHashArgs args, std::shared_ptr<EventSink> events);

}  // namespace quill::core
