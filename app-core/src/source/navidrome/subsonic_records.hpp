#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/decoder.hpp"

namespace quill::core {

// The records read from a Subsonic server's JSON answers. Keys match exactly (case-sensitive);
// unknown keys are skipped; a key met twice, a wrong type or a null where none is allowed makes
// the whole answer unreadable; a record may also come as an array read by position. Members
// bear their JSON keys' names.

// --- Entities ---

struct AlbumSummary {
  std::string id;                // "id": empty when absent
  std::uint64_t song_count = 0;  // "songCount"
  friend bool operator==(const AlbumSummary&, const AlbumSummary&) = default;
};

struct AlbumList2 {
  std::vector<AlbumSummary> album;
  friend bool operator==(const AlbumList2&, const AlbumList2&) = default;
};

struct SubsonicSong {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::uint64_t> duration;  // whole seconds
  std::optional<std::string> suffix;
  std::optional<std::string> cover_art;  // "coverArt"
  friend bool operator==(const SubsonicSong&, const SubsonicSong&) = default;
};

struct AlbumDetail {
  std::vector<SubsonicSong> song;
  friend bool operator==(const AlbumDetail&, const AlbumDetail&) = default;
};

struct PlaylistSummary {
  std::string id;
  std::string name;
  friend bool operator==(const PlaylistSummary&, const PlaylistSummary&) = default;
};

struct Playlists {
  std::vector<PlaylistSummary> playlist;
  friend bool operator==(const Playlists&, const Playlists&) = default;
};

struct PlaylistDetail {
  std::vector<SubsonicSong> entry;
  friend bool operator==(const PlaylistDetail&, const PlaylistDetail&) = default;
};

// --- The envelope ---

// The error block of a failed answer.
struct SubsonicError {
  std::int32_t code = 0;
  std::string message;

  // "[<code>] <message>", or "subsonic error code <code>" without a message.
  std::string text() const;
  friend bool operator==(const SubsonicError&, const SubsonicError&) = default;
};

// The payload of /rest/ping.
struct PingPayload {
  std::optional<std::string> type;
  std::optional<std::string> version;
  std::optional<std::string> server_version;  // "serverVersion"
  std::optional<bool> open_subsonic;          // "openSubsonic"
  friend bool operator==(const PingPayload&, const PingPayload&) = default;
};

// What "subsonic-response" holds: the status (empty when absent), the error block and the
// call's payload, whose keys stand beside them.
template <class P>
struct SubsonicAnswer {
  std::string status;
  std::optional<SubsonicError> error;
  P payload;
};

// One reader per request. Each reads a whole answer body ({"subsonic-response": {...}}, or an
// array holding that object alone; only white space may follow). A payload key that is absent
// gives the empty entity, except "song" of /rest/getSong, which is required. Throws json::Error.
SubsonicAnswer<PingPayload> read_ping_answer(std::string_view body);
SubsonicAnswer<AlbumList2> read_album_list_answer(std::string_view body);    // "albumList2"
SubsonicAnswer<AlbumDetail> read_album_answer(std::string_view body);        // "album"
SubsonicAnswer<Playlists> read_playlists_answer(std::string_view body);      // "playlists"
SubsonicAnswer<PlaylistDetail> read_playlist_answer(std::string_view body);  // "playlist"
SubsonicAnswer<SubsonicSong> read_song_answer(std::string_view body);        // "song"

}  // namespace quill::core
