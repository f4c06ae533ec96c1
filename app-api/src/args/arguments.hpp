#pragma once

// The argument records of the commands that take arguments, one field table each. Records are
// only read. Keys are the page's camelCase; the table's name is the record's name in messages
// ("struct Args", "struct FileHashArgs").

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "backgrounds/stock_videos/stock_video_flavors.hpp"
#include "config/library_source.hpp"
#include "facade/api_error.hpp"
#include "json/decoder.hpp"
#include "json/record.hpp"
#include "paths/cache_paths.hpp"
#include "playback/player.hpp"
#include "song/file_hash_field.hpp"
#include "song/library_filters.hpp"
#include "song/song_target.hpp"

namespace quill::api {

// One of the five stock-video flavours; another text fails with the unknown-variant message
// listing them, so nothing else ever names a folder.
core::StockVideoFlavor read_stock_video_flavor(json::Decoder& d);

namespace args {

using P = json::Presence;
// File hashes from outside are checked as they are read, before any command can build a path.
inline constexpr auto kFileHash = core::kFileHashCodec;

// --- Records with names of their own ---

struct NameArgs {
  std::string name;
};
inline constexpr auto kNameArgs =
    json::record("NameArgs", json::field("name", P::Required, &NameArgs::name));

struct SongTargetArgs {
  core::SongTarget target;
};
inline constexpr auto kSongTargetArgs =
    json::record("SongTargetArgs", json::field("target", P::Required, &SongTargetArgs::target,
                                               json::codec::reader(&core::decode_song_target)));

struct SongTargetLanguageArgs {
  core::SongTarget target;
  std::optional<std::string> language;
};
inline constexpr auto kSongTargetLanguageArgs =
    json::record("SongTargetLanguageArgs",
                 json::field("target", P::Required, &SongTargetLanguageArgs::target,
                             json::codec::reader(&core::decode_song_target)),
                 json::field("language", P::Defaulted, &SongTargetLanguageArgs::language));

struct TriggerSetupArgs {
  std::optional<std::string> data_path;
  std::optional<core::CachePaths> cache_paths;
};
inline constexpr auto kTriggerSetupArgs = json::record(
    "TriggerSetupArgs", json::field("dataPath", P::Defaulted, &TriggerSetupArgs::data_path),
    json::field("cachePaths", P::Defaulted, &TriggerSetupArgs::cache_paths,
                json::codec::reader(&core::decode_cache_paths)));

struct CustomBackgroundIdArgs {
  std::string id;
};
inline constexpr auto kCustomBackgroundIdArgs = json::record(
    "CustomBackgroundIdArgs", json::field("id", P::Required, &CustomBackgroundIdArgs::id));

struct AddCustomBackgroundUrlArgs {
  std::string name;
  std::string url;
};
inline constexpr auto kAddCustomBackgroundUrlArgs =
    json::record("AddCustomBackgroundUrlArgs",
                 json::field("name", P::Required, &AddCustomBackgroundUrlArgs::name),
                 json::field("url", P::Required, &AddCustomBackgroundUrlArgs::url));

// trigger_setup reads its own way: null is no arguments; anything else is a TriggerSetupArgs,
// refused with 400 "invalid trigger_setup args: " and the reader's text.
std::variant<TriggerSetupArgs, ApiError> read_trigger_setup_args(const json::Value& payload);

// --- The `Args` of single commands ---

struct SetLibrarySourceArgs {
  core::LibrarySource source;
};
inline constexpr auto kSetLibrarySourceArgs =
    json::record("Args", json::field("source", P::Required, &SetLibrarySourceArgs::source,
                                     json::codec::reader(&core::decode_library_source)));

struct LoadSongsArgs {
  core::LoadSongsParams params;
};
inline constexpr auto kLoadSongsArgs =
    json::record("Args", json::field("params", P::Required, &LoadSongsArgs::params,
                                     json::codec::reader(&core::decode_load_songs_params)));

struct LoadSongsByHashesArgs {
  std::vector<std::string> file_hashes;
};
inline constexpr auto kLoadSongsByHashesArgs = json::record(
    "Args", json::field("fileHashes", P::Required, &LoadSongsByHashesArgs::file_hashes, kFileHash));

// jellyfin_login and navidrome_login.
struct LoginArgs {
  std::string base_url;
  std::string username;
  std::string password;
};
inline constexpr auto kLoginArgs =
    json::record("Args", json::field("baseUrl", P::Required, &LoginArgs::base_url),
                 json::field("username", P::Required, &LoginArgs::username),
                 json::field("password", P::Required, &LoginArgs::password));

struct PlexBeginPinArgs {
  std::optional<std::string> client_id;
};
inline constexpr auto kPlexBeginPinArgs =
    json::record("Args", json::field("clientId", P::Defaulted, &PlexBeginPinArgs::client_id));

struct PlexPollPinArgs {
  std::string pin_id;
  std::string client_id;
};
inline constexpr auto kPlexPollPinArgs =
    json::record("Args", json::field("pinId", P::Required, &PlexPollPinArgs::pin_id),
                 json::field("clientId", P::Required, &PlexPollPinArgs::client_id));

struct PlexManualLoginArgs {
  std::string base_url;
  std::string access_token;
  std::optional<std::string> client_id;
};
inline constexpr auto kPlexManualLoginArgs =
    json::record("Args", json::field("baseUrl", P::Required, &PlexManualLoginArgs::base_url),
                 json::field("accessToken", P::Required, &PlexManualLoginArgs::access_token),
                 json::field("clientId", P::Defaulted, &PlexManualLoginArgs::client_id));

struct SaveLyricsArgs {
  std::string file_hash;
  std::vector<std::string> lines;
};
inline constexpr auto kSaveLyricsArgs = json::record(
    "Args", json::field("fileHash", P::Required, &SaveLyricsArgs::file_hash, kFileHash),
    json::field("lines", P::Required, &SaveLyricsArgs::lines));

struct ProvideLrcArgs {
  std::string file_hash;
  std::string lrc_text;
  bool separate_stems = false;
};
inline constexpr auto kProvideLrcArgs = json::record(
    "Args", json::field("fileHash", P::Required, &ProvideLrcArgs::file_hash, kFileHash),
    json::field("lrcText", P::Required, &ProvideLrcArgs::lrc_text),
    json::field("separateStems", P::Required, &ProvideLrcArgs::separate_stems));

// apply_timed_lyrics and align_lrc_lyrics.
struct LrcTextArgs {
  std::string file_hash;
  std::string lrc_text;
};
inline constexpr auto kLrcTextArgs =
    json::record("Args", json::field("fileHash", P::Required, &LrcTextArgs::file_hash, kFileHash),
                 json::field("lrcText", P::Required, &LrcTextArgs::lrc_text));

struct ExportSongKvxArgs {
  std::string file_hash;
  std::optional<std::string> dest_dir;
};
inline constexpr auto kExportSongKvxArgs = json::record(
    "Args", json::field("fileHash", P::Required, &ExportSongKvxArgs::file_hash, kFileHash),
    json::field("destDir", P::Defaulted, &ExportSongKvxArgs::dest_dir));

struct FetchStockVideosArgs {
  core::StockVideoFlavor flavor = core::StockVideoFlavor::Nature;
};
inline constexpr auto kFetchStockVideosArgs =
    json::record("Args", json::field("flavor", P::Required, &FetchStockVideosArgs::flavor,
                                     json::codec::reader(&read_stock_video_flavor)));

struct AddScoreArgs {
  std::string song_hash;
  std::uint32_t score = 0;
  std::optional<std::string> profile;
};
inline constexpr auto kAddScoreArgs =
    json::record("Args", json::field("songHash", P::Required, &AddScoreArgs::song_hash, kFileHash),
                 json::field("score", P::Required, &AddScoreArgs::score),
                 json::field("profile", P::Optional, &AddScoreArgs::profile));

// request_queue_playback: the lineup a phone asks the desktop to start the queue with. Typed and
// bounded, so that nothing but a lineup is passed on to the windows.
inline constexpr std::size_t kMaxQueuePlayers = 4;
inline constexpr std::size_t kMaxPlayerTextBytes = 256;
struct QueuePlaybackArgs {
  std::vector<core::PlaybackPlayer> players;
};
// An array of at most kMaxQueuePlayers players whose texts hold at most kMaxPlayerTextBytes.
std::vector<core::PlaybackPlayer> read_queue_players(json::Decoder& d);
inline constexpr auto kQueuePlaybackArgs =
    json::record("Args", json::field("players", P::Defaulted, &QueuePlaybackArgs::players,
                                     json::codec::reader(&read_queue_players)));
// A request without a payload (null) is one without players.
std::variant<QueuePlaybackArgs, ApiError> read_queue_playback_args(const json::Value& payload);

}  // namespace args
}  // namespace quill::api
