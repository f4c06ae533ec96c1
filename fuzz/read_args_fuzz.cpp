// Fuzz target for the commands' argument readers.
//
// Every input that parses as JSON is handed, as a command's payload, to the reader of every
// argument record. Each reader must give its record or the 400 error whose message begins
// "invalid args: " ("invalid trigger_setup args: " for the setup); a record with a file hash
// must hold 32 lower-case hex digits there, and a lineup at most four players. Anything else (a
// crash, a sanitizer report, an escaping exception, another error) aborts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "args/arguments.hpp"
#include "args/read_args.hpp"
#include "blake3/blake3.hpp"
#include "config/app_config.hpp"
#include "json/error.hpp"
#include "json/text_decoder.hpp"
#include "playback/arguments.hpp"
#include "playback/records.hpp"

namespace json = quill::json;
namespace api = quill::api;
namespace args = quill::api::args;

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "read_args_fuzz: %s\n%.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

void check_error(const api::ApiError& error, std::string_view prefix) {
  if (error.status != 400) fail("an argument error that is not 400", error.message);
  if (!error.message.starts_with(prefix))
    fail("an argument error without its prefix", error.message);
}

void check_hash(const std::string& hash) {
  if (!quill::core::is_file_hash(hash)) fail("a file hash that is none", hash);
}

// Reads the payload with `reader` and checks the outcome; `check` looks at a record read.
template <class Reader, class Check>
void read(const json::Value& payload, const Reader& reader, Check&& check) {
  auto result = api::read_args(payload, reader);
  if (auto* error = std::get_if<api::ApiError>(&result)) {
    check_error(*error, "invalid args: ");
  } else {
    check(std::get<0>(result));
  }
}

template <class Reader>
void read(const json::Value& payload, const Reader& reader) {
  read(payload, reader, [](const auto&) {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  json::Value payload;
  try {
    payload = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const json::Error&) {
    return 0;
  }
  try {
    const auto file_hash = [](const auto& record) { check_hash(record.file_hash); };
    read(payload, quill::core::decode_file_hash_args, file_hash);
    read(payload, quill::core::decode_add_queue_entry_args, file_hash);
    read(payload, quill::core::decode_shift_tempo_args, file_hash);
    read(payload, quill::core::decode_shift_key_args, file_hash);
    read(payload, args::kSaveLyricsArgs, file_hash);
    read(payload, args::kProvideLrcArgs, file_hash);
    read(payload, args::kLrcTextArgs, file_hash);
    read(payload, args::kExportSongKvxArgs, file_hash);
    read(payload, args::kAddScoreArgs,
         [](const args::AddScoreArgs& a) { check_hash(a.song_hash); });
    read(payload, args::kLoadSongsByHashesArgs, [](const args::LoadSongsByHashesArgs& a) {
      for (const std::string& hash : a.file_hashes) check_hash(hash);
    });
    read(payload, args::kQueuePlaybackArgs, [](const args::QueuePlaybackArgs& a) {
      if (a.players.size() > args::kMaxQueuePlayers) fail("a lineup of more than four players");
    });
    read(payload, args::kNameArgs);
    read(payload, args::kSongTargetArgs);
    read(payload, args::kSongTargetLanguageArgs);
    read(payload, args::kCustomBackgroundIdArgs);
    read(payload, args::kAddCustomBackgroundUrlArgs);
    read(payload, args::kSetLibrarySourceArgs);
    read(payload, args::kLoadSongsArgs);
    read(payload, args::kLoginArgs);
    read(payload, args::kPlexBeginPinArgs);
    read(payload, args::kPlexPollPinArgs);
    read(payload, args::kPlexManualLoginArgs);
    read(payload, args::kFetchStockVideosArgs);
    read(payload, quill::core::decode_save_config_args);
    read(payload, quill::core::decode_move_queue_entry_args);
    read(payload, quill::core::decode_remove_queue_entry_args);
    read(payload, quill::core::decode_save_playback_session_args);
    read(payload, quill::core::decode_playback_command_args);
    read(payload, quill::core::decode_set_remote_microphones_args);
    read(payload, quill::core::decode_playback_status);
    read(payload, quill::core::decode_playback_progress);
    read(payload, quill::core::decode_playback_options);
    read(payload, quill::core::decode_playback_control);
    auto setup = args::read_trigger_setup_args(payload);
    if (auto* error = std::get_if<api::ApiError>(&setup)) {
      check_error(*error, "invalid trigger_setup args: ");
    }
  } catch (const std::exception& error) {
    fail("an exception escaped a reader", error.what());
  }
  return 0;
}
