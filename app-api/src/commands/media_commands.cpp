#include <cerrno>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "args/arguments.hpp"
#include "commands/arms.hpp"
#include "core_error/core_error.hpp"
#include "facade/events.hpp"
#include "kvx_format/bundle_export.hpp"
#include "library_db/records/song_records.hpp"
#include "playback/arguments.hpp"
#include "playback_media/audio_paths.hpp"
#include "playback_media/playable_video.hpp"
#include "playback_media/transcripts.hpp"
#include "playback_media/transform_commands.hpp"
#include "text/utf8.hpp"

namespace quill::api::arms {

namespace {

// The worker of a transform: runs `outcome` to its end and emits its payload as `event`. When
// that payload cannot be written, the page still hears of the song: `error_form` gives the
// payload that carries the failure instead.
template <class Args, class Outcome, class Encode, class ErrorForm>
void run_transform(AppHost& host, std::string_view event, const Args& args, Outcome&& outcome,
                   Encode&& encode, ErrorForm&& error_form) {
  std::string failure;
  try {
    const auto result = outcome(args);
    host.emit_app_event(event, json::encode_value([&](json::Encoder& e) { encode(e, result); }));
    return;
  } catch (const json::Error& error) {
    log_dropped_event(event, error);
    failure = "the result could not be sent: " + error.message();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  const auto result = error_form(args, std::move(failure));
  host.emit_app_event(event, json::encode_value([&](json::Encoder& e) { encode(e, result); }));
}

template <class Args, class Outcome, class Encode, class ErrorForm>
CommandResult start_transform(CommandContext& call, std::string_view event, Args args,
                              Outcome outcome, Encode encode, ErrorForm error_form) {
  call.workers.launch(
      [host = call.host, event, args = std::move(args), outcome, encode, error_form] {
        run_transform(*host, event, args, outcome, encode, error_form);
      });
  return null_answer();
}

}  // namespace

ArmOutcome load_transcript(CommandContext&, core::FileHashArgs a) {
  std::optional<json::Value> transcript = core::load_transcript(a.file_hash);
  if (!transcript) {
    // Asking for what the song does not have is the request's fault, not the system's.
    return CommandResult(
        ApiError{core::CoreError::io(std::error_code(ENOENT, std::system_category())).what(), 400});
  }
  return CommandResult(std::move(*transcript));
}

ArmOutcome get_audio_paths(CommandContext&, core::FileHashArgs a) {
  // A remote song's media may have to be fetched first: never on a runtime worker.
  return BlockingWork{[hash = std::move(a.file_hash)]() -> CommandResult {
    const core::AudioPaths paths = core::get_audio_paths(hash);
    return encode_answer([&](json::Encoder& e) { core::encode_audio_paths(e, paths); });
  }};
}

ArmOutcome ensure_playable_source_video(CommandContext&, core::FileHashArgs a) {
  // A transcode may take minutes: never on a runtime worker. A failed one is reported: the page
  // must not wait for a video that never comes.
  return BlockingWork{[hash = std::move(a.file_hash)]() -> CommandResult {
    // A song the library does not know has no video to show.
    if (!core::get_song_by_hash(hash)) return null_answer();
    const std::optional<std::string> video = core::ensure_playable_source_video(hash);
    return video ? CommandResult(json::Value(*video)) : null_answer();
  }};
}

ArmOutcome export_song_kvx(CommandContext& call, args::ExportSongKvxArgs a) {
  auto destination = call.host->require_export_destination(a.dest_dir);
  if (auto* refused = std::get_if<HostError>(&destination)) {
    return CommandResult(text_error(std::move(refused->text), 400));
  }
  return BlockingWork{[hash = std::move(a.file_hash),
                       folder = std::move(std::get<std::filesystem::path>(destination))]() {
    return CommandResult(json::Value(core::display_path(core::export_song_bundle(hash, folder))));
  }};
}

ArmOutcome shift_tempo(CommandContext& call, core::ShiftTempoArgs a) {
  return start_transform(
      call, "shift-tempo-done", std::move(a), core::shift_tempo_outcome, core::encode_shift_done,
      [](const core::ShiftTempoArgs& a, std::string error) {
        return core::ShiftDone{a.file_hash, std::nullopt, a.tempo, std::move(error)};
      });
}

ArmOutcome shift_key(CommandContext& call, core::ShiftKeyArgs a) {
  return start_transform(
      call, "shift-key-done", std::move(a), core::shift_key_outcome, core::encode_shift_done,
      [](const core::ShiftKeyArgs& a, std::string error) {
        return core::ShiftDone{a.file_hash, a.key, std::nullopt, std::move(error)};
      });
}

ArmOutcome ensure_mp3_stems(CommandContext& call, core::FileHashArgs a) {
  return start_transform(call, "stems-ready", std::move(a), core::ensure_mp3_stems_outcome,
                         core::encode_stems_ready,
                         [](const core::FileHashArgs& a, std::string error) {
                           return core::StemsReady{a.file_hash, std::move(error)};
                         });
}

}  // namespace quill::api::arms
