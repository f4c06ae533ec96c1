/*
 * Checks how the Subsonic answer readers turn JSON bodies into a status, an optional error and a
 * payload, and which exact message they give for a body they refuse. A small helper puts a
 * fragment inside the response envelope, so a case spells out only the keys it is about. Accepted
 * bodies are compared as records or field by field. Refused ones go through several readers in one
 * lambda, where the first message thrown is the one compared. An absent key, a null and a wrong
 * type are tested separately because their outcomes differ.
 */
#include "source/navidrome/subsonic_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/error_of.hpp"

namespace quill::core {
namespace {

using test::error_of;

// Takes a bare key list without outer braces. An empty fragment gives an envelope that is present
// but holds nothing, which differs from a body with no envelope.
std::string wrap(const std::string& inner) {
  return "{\"subsonic-response\":{" + inner + "}}";
}

// The first body also proves what is skipped: the unknown key "x" with its nested values, the
// blank after the last brace, and "Status", which must not overwrite "status" because keys are
// matched by exact case.
TEST(SubsonicEnvelope, ReadsStatusErrorAndPayloadSideBySide) {
  const auto ping = read_ping_answer(
      R"({"x":[1,{"y":null}],"subsonic-response":{"status":"ok","version":"1.16.1",)"
      R"("type":"navidrome","serverVersion":"0.53.3","openSubsonic":true,"Status":"bad"}} )");
  EXPECT_EQ(ping.status, "ok");
  EXPECT_EQ(ping.error, std::nullopt);
  EXPECT_EQ(ping.payload, (PingPayload{"navidrome", "1.16.1", "0.53.3", true}));

  const auto failed = read_album_list_answer(
      wrap(R"("status":"failed","error":{"code":40,"message":"Wrong username or password"})"));
  EXPECT_EQ(failed.status, "failed");
  EXPECT_EQ(failed.error, (SubsonicError{40, "Wrong username or password"}));
  // A failed answer carries no albumList2, yet the read succeeds with an empty list, so a caller
  // has to look at status or error before it takes the list as a result.
  EXPECT_TRUE(failed.payload.album.empty());

  // A bare status reads as the empty entity of each payload, but getSong needs its song.
  const std::string bare = wrap(R"("status":"ok")");
  EXPECT_TRUE(read_album_list_answer(bare).payload.album.empty());
  EXPECT_TRUE(read_album_answer(bare).payload.song.empty());
  EXPECT_TRUE(read_playlists_answer(bare).payload.playlist.empty());
  EXPECT_TRUE(read_playlist_answer(bare).payload.entry.empty());
  EXPECT_EQ(read_ping_answer(bare).payload, PingPayload{});
  EXPECT_EQ(error_of([&] { read_song_answer(bare); }), "missing field `song`");
  // A missing status is not an error for the reader; it comes out as an empty string, which is
  // also not "ok".
  EXPECT_EQ(read_ping_answer(wrap("")).status, "");
  // The array form holds the body itself, by position.
  EXPECT_EQ(read_ping_answer(R"([{"status":"ok"}])").status, "ok");
  // A null error counts as no error, while an empty error object counts as one with code 0 and no
  // message. Presence of the block decides, not its content.
  EXPECT_EQ(read_ping_answer(wrap(R"("status":"ok","error":null)")).error, std::nullopt);
  EXPECT_EQ(read_ping_answer(wrap(R"("error":{})")).error, (SubsonicError{0, ""}));
}

// Bodies here break one rule each, from the outer envelope inwards to single values. The expected
// texts are compared whole, so a change of wording in the readers shows up as a failure.
TEST(SubsonicEnvelope, OneUnreadableValueSpoilsTheAnswer) {
  struct Case {
    std::string body;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"{}", "missing field `subsonic-response`"},
      {R"({"subsonic-response":{},"subsonic-response":{}})", "duplicate field `subsonic-response`"},
      {R"({"subsonic-response":null})", "invalid type: null, expected struct Inner"},
      {R"({"subsonic-response":[]})", "invalid type: sequence, expected struct Inner"},
      {"[]", "invalid length 0, expected struct Envelope with 1 element"},
      {R"([{"subsonic-response":{}},{}])", "trailing characters"},
      {"7", "invalid type: integer `7`, expected struct Envelope"},
      {wrap(R"("status":null)"), "invalid type: null, expected a string"},
      {wrap(R"("status":"ok","status":"ok")"), "duplicate field `status`"},
      {wrap(R"("error":null,"error":null)"), "duplicate field `error`"},
      {wrap(R"("error":{"code":"40"})"), "invalid type: string \"40\", expected i32"},
      {wrap(R"("error":{"code":2147483648})"), "invalid value: integer `2147483648`, expected i32"},
      {wrap(R"("error":{"message":null})"), "invalid type: null, expected a string"},
      {wrap(R"("error":{"code":1,"code":2})"), "duplicate field `code`"},
      {wrap(R"("status":"ok","albumList2":null)"),
       "invalid type: null, expected struct AlbumList2"},
      {wrap(R"("albumList2":{},"albumList2":{})"), "duplicate field `albumList2`"},
      {wrap(R"("openSubsonic":"yes")"), "invalid type: string \"yes\", expected a boolean"},
      {wrap(R"("version":1)"), "invalid type: integer `1`, expected a string"},
      {R"({"subsonic-response":{"status":"ok"}} x)", "trailing characters"},
  };
  for (const Case& c : cases) {
    // The album list reader runs first and the ping reader sees the body only if that one accepted
    // it. The second call is what lets payload keys of both answers, such as albumList2 and
    // openSubsonic, be tested from one table.
    EXPECT_EQ(error_of([&] {
                read_album_list_answer(c.body);
                read_ping_answer(c.body);
              }),
              c.message)
        << c.body;
  }
}

// Songs may be objects or arrays. In the array form values go to fields by position, so
// ["s2","Two"] sets the id and title and leaves the rest at their defaults.
TEST(SubsonicEntities, StrictReadersOverEveryRecord) {
  const auto album = read_album_answer(
      wrap(R"("status":"ok","album":{"id":"al","song":[{"id":"s1","title":null,"artist":"A",)"
           R"("album":"","duration":215,"suffix":"mp3","coverArt":"c1","ID":"x","isDir":false},)"
           R"(["s2","Two"],{}]})"));
  ASSERT_EQ(album.payload.song.size(), 3u);
  // The null title becomes nullopt but the empty album stays an empty string, so the two remain
  // distinguishable. "ID" and "isDir" are skipped and do not disturb the id "s1".
  EXPECT_EQ(album.payload.song[0], (SubsonicSong{"s1", std::nullopt, "A", "", 215, "mp3", "c1"}));
  EXPECT_EQ(album.payload.song[1], (SubsonicSong{"s2", "Two"}));
  EXPECT_EQ(album.payload.song[2], SubsonicSong{});

  const auto list = read_album_list_answer(
      wrap(R"("status":"ok","albumList2":{"album":[{"id":"a","songCount":3,"name":"x"},{}]})"));
  EXPECT_EQ(list.payload.album, (std::vector<AlbumSummary>{{"a", 3}, {"", 0}}));
  const auto playlists = read_playlists_answer(
      wrap(R"("playlists":{"playlist":[{"id":"p","name":"N","songCount":2},{"ID":"q"}]})"));
  // The second playlist has "ID" instead of "id", so its id stays empty instead of becoming "q".
  EXPECT_EQ(playlists.payload.playlist, (std::vector<PlaylistSummary>{{"p", "N"}, {"", ""}}));

  struct Case {
    std::string payload;  // read as the answer to getAlbum, getAlbumList2 or getPlaylist
    std::string message;
  };
  // Numbers are not converted: 215.0 and "215" are both refused for a u64. 18446744073709551616 is
  // 2^64, one more than a u64 can hold, so it is parsed as a floating point number and the message
  // shows it that way. The eight-element array has one value more than the seven song fields.
  const std::vector<Case> refused = {
      {R"("album":{"song":[{"duration":215.0}]})",
       "invalid type: floating point `215.0`, expected u64"},
      {R"("album":{"song":[{"duration":"215"}]})", "invalid type: string \"215\", expected u64"},
      {R"("album":{"song":[{"duration":-1}]})", "invalid value: integer `-1`, expected u64"},
      {R"("album":{"song":[{"duration":18446744073709551616}]})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {R"("album":{"song":[{"id":null}]})", "invalid type: null, expected a string"},
      {R"("album":{"song":[{"id":7}]})", "invalid type: integer `7`, expected a string"},
      {R"("album":{"song":[{"id":"a","id":"b"}]})", "duplicate field `id`"},
      {R"("album":{"song":[{"title":3}]})", "invalid type: integer `3`, expected a string"},
      {R"("album":{"song":{"id":"a"}})", "invalid type: map, expected a sequence"},
      {R"("album":{"song":[["a","b","c","d",1,"e","f","g"]]})", "trailing characters"},
      {R"("albumList2":{"album":[{"songCount":null}]})", "invalid type: null, expected u64"},
      {R"("albumList2":{"album":[{"songCount":"3"}]})", "invalid type: string \"3\", expected u64"},
      {R"("albumList2":{"album":[{"songCount":1.5}]})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"("playlist":{"entry":null})", "invalid type: null, expected a sequence"},
  };
  for (const Case& c : refused) {
    const std::string body = wrap(R"("status":"ok",)" + c.payload);
    // Each payload holds the key of just one of these answers. The other readers take the body as
    // a bare status with an empty payload, so the message comes from the reader that knows the
    // key.
    EXPECT_EQ(error_of([&] {
                read_album_answer(body);
                read_album_list_answer(body);
                read_playlist_answer(body);
              }),
              c.message)
        << c.payload;
  }
  EXPECT_EQ(
      error_of([] { read_playlists_answer(wrap(R"("playlists":{"playlist":[{"name":null}]})")); }),
      "invalid type: null, expected a string");
}

// A non-empty message is shown behind its code in brackets, even when the code is 0. Without a
// message the code alone has to identify the error, so the wording changes.
TEST(SubsonicEnvelope, ErrorTexts) {
  EXPECT_EQ((SubsonicError{40, "Wrong username or password"}.text()),
            "[40] Wrong username or password");
  EXPECT_EQ((SubsonicError{40, ""}.text()), "subsonic error code 40");
  EXPECT_EQ((SubsonicError{-3, ""}.text()), "subsonic error code -3");
  EXPECT_EQ((SubsonicError{0, "missing error block"}.text()), "[0] missing error block");
}

}  // namespace
}  // namespace quill::core
