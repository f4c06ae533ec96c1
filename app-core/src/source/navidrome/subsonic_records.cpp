/*
 * Decodes the text of a Subsonic answer into typed records. Constant tables tie JSON keys to
 * struct members; read_answer opens the envelope, and read_inner shares out its keys between the
 * status, the error block and the payload's table. The public readers at the end only choose a
 * table, most of them through read_single, which takes the entity out of its one-member wrapper.
 * The status is stored and not judged, so callers must check it before they use the payload.
 */
#include "source/navidrome/subsonic_records.hpp"

#include <utility>

#include "json/record.hpp"
#include "json/text_decoder.hpp"

namespace quill::core {

namespace {

using P = json::Presence;
using json::field;

// With P::Defaulted an absent key is no error: an album without "songCount" reads as 0 songs.
constexpr auto kAlbumSummary =
    json::record("AlbumSummary",  //
                 field("id", P::Defaulted, &AlbumSummary::id),
                 field("songCount", P::Defaulted, &AlbumSummary::song_count));
// The last argument is the table for each element of the list, which is why inner tables are
// defined before the ones that use them.
constexpr auto kAlbumList2 =
    json::record("AlbumList2", field("album", P::Defaulted, &AlbumList2::album, kAlbumSummary));
// Shared by album details, playlist entries and the single song, so a change here alters three
// kinds of answer.
constexpr auto kSong = json::record("SubsonicSong",  //
                                    field("id", P::Defaulted, &SubsonicSong::id),
                                    field("title", P::Defaulted, &SubsonicSong::title),
                                    field("artist", P::Defaulted, &SubsonicSong::artist),
                                    field("album", P::Defaulted, &SubsonicSong::album),
                                    field("duration", P::Defaulted, &SubsonicSong::duration),
                                    field("suffix", P::Defaulted, &SubsonicSong::suffix),
                                    field("coverArt", P::Defaulted, &SubsonicSong::cover_art));
constexpr auto kAlbumDetail =
    json::record("AlbumDetail", field("song", P::Defaulted, &AlbumDetail::song, kSong));
constexpr auto kPlaylistSummary = json::record("PlaylistSummary",  //
                                               field("id", P::Defaulted, &PlaylistSummary::id),
                                               field("name", P::Defaulted, &PlaylistSummary::name));
constexpr auto kPlaylists = json::record(
    "Playlists", field("playlist", P::Defaulted, &Playlists::playlist, kPlaylistSummary));
constexpr auto kPlaylistDetail =
    json::record("PlaylistDetail", field("entry", P::Defaulted, &PlaylistDetail::entry, kSong));

constexpr auto kError = json::record("SubsonicError",  //
                                     field("code", P::Defaulted, &SubsonicError::code),
                                     field("message", P::Defaulted, &SubsonicError::message));

// Keep these fields optional: failed_envelope in subsonic_client.cpp reads the errors of other
// calls with this table, and a required field would make those unreadable.
constexpr auto kPing =
    json::record("PingPayload",  //
                 field("type", P::Defaulted, &PingPayload::type),
                 field("version", P::Defaulted, &PingPayload::version),
                 field("serverVersion", P::Defaulted, &PingPayload::server_version),
                 field("openSubsonic", P::Defaulted, &PingPayload::open_subsonic));

// The payloads with one member each.
template <class E>
struct Single {
  E entity;
};
// Single lets a lone payload key be described by an ordinary table, so read_inner needs no special
// case for it.
constexpr auto kAlbumListResult =
    json::record("AlbumList2Result",
                 field("albumList2", P::Defaulted, &Single<AlbumList2>::entity, kAlbumList2));
constexpr auto kAlbumResult = json::record(
    "AlbumResult", field("album", P::Defaulted, &Single<AlbumDetail>::entity, kAlbumDetail));
constexpr auto kPlaylistsResult = json::record(
    "PlaylistsResult", field("playlists", P::Defaulted, &Single<Playlists>::entity, kPlaylists));
constexpr auto kPlaylistResult =
    json::record("PlaylistResult",
                 field("playlist", P::Defaulted, &Single<PlaylistDetail>::entity, kPlaylistDetail));
// The one required payload key: defaulting it would pass off a song with an empty id as a real
// one.
constexpr auto kSongResult =
    json::record("SongResult", field("song", P::Required, &Single<SubsonicSong>::entity, kSong));

// The object under "subsonic-response": status and error read here, every payload key handed to
// the payload's table as it comes, every other member skipped.
template <class Table>
void read_inner(json::Decoder& d, const Table& table, SubsonicAnswer<typename Table::type>& out) {
  // Unlike the records, this object is not accepted as an array.
  if (d.peek() != json::Kind::Object) throw d.invalid_type("struct Inner");
  const std::span<const json::Field> fields = table.fields();
  // Runs parallel to fields: the same index names the field, its mark here and the slot that
  // read_field fills.
  std::vector<bool> seen(fields.size(), false);
  bool status = false;
  bool error = false;
  d.begin_object();
  std::string key;
  while (d.next_key(key)) {
    if (key == "status") {
      // Tested by flag and not by out.status, since a status that was read may itself be empty.
      if (status) throw d.duplicate_field("status");
      status = true;
      out.status = json::read_text(d);
      continue;
    }
    if (key == "error") {
      if (error) throw d.duplicate_field("error");
      error = true;
      // May yield no error block even though the key was met, hence the separate flag for
      // duplicates.
      out.error = json::read_optional(d, [](json::Decoder& e) { return kError.read(e); });
      continue;
    }
    // Ends at fields.size() for an unknown key. With the four fields of kPing, "version" stops at
    // 1 and is read, while "albumList2" runs to 4 and is skipped.
    std::size_t index = 0;
    while (index < fields.size() && fields[index].name != key) ++index;
    if (index == fields.size()) {
      d.skip_value();
      continue;
    }
    if (seen[index]) throw d.duplicate_field(fields[index].name);
    seen[index] = true;
    table.read_field(index, d, out.payload);
  }
  d.end_object();
  // Has to wait for the end of the object, as keys may come in any order. Defaulted fields that
  // were not seen keep the values `out` started with.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!seen[i] && fields[i].presence == P::Required) {
      throw d.error("missing field `" + std::string(fields[i].name) + "`");
    }
  }
}

template <class Table>
SubsonicAnswer<typename Table::type> read_answer(std::string_view body, const Table& table) {
  return json::decode_text(body, [&](json::Decoder& d) {
    // The braces give every member its default, which is what absent keys rely on.
    SubsonicAnswer<typename Table::type> out{};
    const json::Kind kind = d.peek();
    if (kind == json::Kind::Array) {
      d.begin_array();
      if (!d.next_element()) {
        throw d.error("invalid length 0, expected struct Envelope with 1 element");
      }
      // In the array form the element is the inner object itself, with no "subsonic-response" key
      // around it: [{"status":"ok"}] reads as status "ok".
      read_inner(d, table, out);
      d.end_array();
      return out;
    }
    if (kind != json::Kind::Object) throw d.invalid_type("struct Envelope");
    bool found = false;
    d.begin_object();
    std::string key;
    while (d.next_key(key)) {
      if (key != "subsonic-response") {
        d.skip_value();
        continue;
      }
      if (found) throw d.duplicate_field("subsonic-response");
      found = true;
      read_inner(d, table, out);
    }
    d.end_object();
    // Without this, {} would pass as an answer with an empty status.
    if (!found) throw d.error("missing field `subsonic-response`");
    return out;
  });
}

template <class E, class Table>
SubsonicAnswer<E> read_single(std::string_view body, const Table& table) {
  // E is named by the caller and Table is deduced; a table that does not describe Single<E> fails
  // to compile here.
  SubsonicAnswer<Single<E>> answer = read_answer(body, table);
  return {std::move(answer.status), std::move(answer.error), std::move(answer.payload.entity)};
}

}  // namespace

std::string SubsonicError::text() const {
  if (message.empty()) return "subsonic error code " + std::to_string(code);
  return "[" + std::to_string(code) + "] " + message;
}

SubsonicAnswer<PingPayload> read_ping_answer(std::string_view body) {
  // Needs no unwrapping, because the ping fields stand directly beside the status.
  return read_answer(body, kPing);
}
SubsonicAnswer<AlbumList2> read_album_list_answer(std::string_view body) {
  return read_single<AlbumList2>(body, kAlbumListResult);
}
SubsonicAnswer<AlbumDetail> read_album_answer(std::string_view body) {
  return read_single<AlbumDetail>(body, kAlbumResult);
}
SubsonicAnswer<Playlists> read_playlists_answer(std::string_view body) {
  return read_single<Playlists>(body, kPlaylistsResult);
}
SubsonicAnswer<PlaylistDetail> read_playlist_answer(std::string_view body) {
  return read_single<PlaylistDetail>(body, kPlaylistResult);
}
SubsonicAnswer<SubsonicSong> read_song_answer(std::string_view body) {
  return read_single<SubsonicSong>(body, kSongResult);
}

}  // namespace quill::core
