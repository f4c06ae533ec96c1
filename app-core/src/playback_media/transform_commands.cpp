/*
 * Runs key shifts, tempo shifts and stem upgrades, either in place or on a detached worker. The
 * outcome functions call the transform and turn a std::exception from it into text inside the
 * result; the start functions run the matching outcome on a new thread and emit it as an event. A
 * caller of a start function therefore learns of a failed transform from the event's error field,
 * while a thread that cannot be created is reported by a throw.
 */
#include "playback_media/transform_commands.hpp"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "core_error/core_error.hpp"
#include "json/error.hpp"
#include "json/record.hpp"
#include "playback_media/legacy_stems.hpp"
#include "playback_media/shifts.hpp"

namespace quill::core {

namespace {

// Runs `work` and gives its error's text, none when it succeeded.
template <class Work>
std::optional<std::string> failure_of(Work&& work) {
  // After a failure the result variable that the work was to fill is still default-made, so the
  // outcome functions read it only when no text comes back.
  try {
    work();
    return std::nullopt;
  } catch (const std::exception& error) {
    return std::string(error.what());
  }
}

template <class Encode>
void emit_payload(EventSink& events, std::string_view event, Encode&& encode) {
  json::Value payload;
  try {
    // The payload is encoded in full before the emit, so the sink never receives a partial one.
    payload = json::encode_value(encode);
  } catch (const json::Error&) {
    return;  // a payload without a JSON form is dropped
  }
  events.emit(event, std::move(payload));
}

using P = json::Presence;

constexpr auto kShiftDone =
    json::record("ShiftDone",  //
                 json::field("file_hash", P::Required, &ShiftDone::file_hash),
                 json::field("key", P::Optional, &ShiftDone::key),
                 json::field("tempo", P::Optional, &ShiftDone::tempo),
                 json::field("error", P::Optional, &ShiftDone::error));

constexpr auto kStemsReady =
    json::record("StemsReady",  //
                 json::field("file_hash", P::Required, &StemsReady::file_hash),
                 json::field("error", P::Optional, &StemsReady::error));

template <class Body>
void start_worker(Body body) {
  try {
    // Nothing joins a detached thread, and an exception leaving its body would end the process, so
    // transform failures must become data inside the body.
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& error) {
    throw CoreError::message(std::string("could not start the worker thread: ") + error.what());
  }
}

}  // namespace

void encode_shift_done(json::Encoder& e, const ShiftDone& done) {
  kShiftDone.write(e, done);
}

void encode_stems_ready(json::Encoder& e, const StemsReady& ready) {
  kStemsReady.write(e, ready);
}

ShiftDone shift_key_outcome(const ShiftKeyArgs& args) {
  ShiftResult result;
  std::optional<std::string> error = failure_of([&] {
    result = shift_song_key(args.file_hash, args.key, args.pitch_ratio, args.key_offset);
  });
  // A failed key shift echoes the requested key and leaves the tempo empty, as there is no new
  // state to report.
  if (error) return {args.file_hash, args.key, std::nullopt, std::move(error)};
  return {args.file_hash, std::move(result.key), result.tempo, std::nullopt};
}

ShiftDone shift_tempo_outcome(const ShiftTempoArgs& args) {
  ShiftResult result;
  std::optional<std::string> error =
      failure_of([&] { result = shift_song_tempo(args.file_hash, args.tempo); });
  // Here the requested tempo is echoed and the key stays empty, the reverse of a failed key shift.
  if (error) return {args.file_hash, std::nullopt, args.tempo, std::move(error)};
  return {args.file_hash, std::move(result.key), result.tempo, std::nullopt};
}

StemsReady ensure_mp3_stems_outcome(const FileHashArgs& args) {
  return {args.file_hash, failure_of([&] { upgrade_legacy_stems(args.file_hash); })};
}

void start_shift_key(ShiftKeyArgs args, std::shared_ptr<EventSink> events) {
  // The worker owns its arguments and a share of the sink, because the starter can return long
  // before the work ends.
  start_worker([args = std::move(args), events = std::move(events)] {
    const ShiftDone done = shift_key_outcome(args);
    emit_payload(*events, "shift-key-done", [&](json::Encoder& e) { encode_shift_done(e, done); });
  });
}

void start_shift_tempo(ShiftTempoArgs args, std::shared_ptr<EventSink> events) {
  start_worker([args = std::move(args), events = std::move(events)] {
    const ShiftDone done = shift_tempo_outcome(args);
    emit_payload(*events, "shift-tempo-done",
                 [&](json::Encoder& e) { encode_shift_done(e, done); });
  });
}

void start_ensure_mp3_stems(FileHashArgs args, std::shared_ptr<EventSink> events) {
  start_worker([args = std::move(args), events = std::move(events)] {
    const StemsReady ready = ensure_mp3_stems_outcome(args);
    emit_payload(*events, "stems-ready", [&](json::Encoder& e) { encode_stems_ready(e, ready); });
  });
}

}  // namespace quill::core
