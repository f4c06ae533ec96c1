/*
 * Checks the JSON forms of the playback records: what each decoder accepts, how the record is
 * written back, and the exact message for input it refuses. Two table-driven helpers do most of
 * the work: check_round_trips sends a payload through both decoders and then the encoder, and
 * check_refusals compares the error text. Most payloads appear as an object with named keys and as
 * an array with fields by position. Expected output has its keys in byte order because it is built
 * as a value before it becomes text.
 */
#include "playback/records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/error.hpp"
#include "json/text_decoder.hpp"
#include "json/value_decoder.hpp"
#include "json/writer.hpp"
#include "playback/arguments.hpp"

namespace quill::core {
namespace {

// One read-and-write case: the payload and the JSON the record is written back as (keys in
// byte order, as every result and event is sent).
struct RoundTrip {
  std::string input;
  std::string written;
};

// One refusal: the payload and the decoder's exact message.
struct Refusal {
  std::string input;
  std::string message;
};

// Reads the payload as a parsed value (as commands receive it) and as text, which must agree,
// and writes the record back.
template <class Decode, class Encode>
void check_round_trips(Decode decode, Encode encode, const std::vector<RoundTrip>& cases) {
  // Input and output differ on purpose in many rows: defaults are filled in, unknown keys vanish
  // and keys are reordered. The record type therefore needs == for the comparison between the two
  // decoders.
  for (const auto& c : cases) {
    const auto record = json::decode_value(json::parse(c.input), decode);
    EXPECT_EQ(json::decode_text(c.input, decode), record) << c.input;
    EXPECT_EQ(json::to_text(json::encode_value([&](json::Encoder& e) { encode(e, record); })),
              c.written)
        << c.input;
  }
}

// Runs the parsed-value decoder alone.
template <class Decode>
void check_refusals(Decode decode, const std::vector<Refusal>& cases) {
  for (const auto& c : cases) {
    // Stays in place when the decoder accepts the input, so the comparison fails with a readable
    // text instead of passing by accident.
    std::string message = "(no error)";
    try {
      json::decode_value(json::parse(c.input), decode);
    } catch (const json::Error& error) {
      message = error.message();
    }
    EXPECT_EQ(message, c.message) << c.input;
  }
}

// A song as payloads carry it, and as it is written back.
Song a_song() {
  Song song;
  song.path = "/m/a.mp3";
  song.file_hash = "0123456789abcdef0123456789abcdef";
  song.title = "A";
  song.key = "Am";
  return song;
}
// The input form, spliced into payloads as raw JSON.
const std::string kSong = write_song_json(a_song());
// The same song as it looks inside a result. The two strings are kept apart because the output
// goes through a value, which sorts the keys.
const std::string kSongOut = json::to_text(song_to_value(a_song()));

TEST(PlaybackRecords, QueueEntryAndCommandRequestAreWritten) {
  // Positional fields: id, song, tempo, key offset. The output sorts them as id, keyOffset, song,
  // tempo, so the song text sits in the middle of each expected entry.
  const PlaybackQueueEntry entry{"0", a_song(), 1.5, -2};
  EXPECT_EQ(json::to_text(json::encode_value([&](json::Encoder& e) {
              encode_playback_queue(e, {entry, entry});
            })),
            "[" + std::string(R"({"id":"0","keyOffset":-2,"song":)") + kSongOut +
                R"(,"tempo":1.5},{"id":"0","keyOffset":-2,"song":)" + kSongOut +
                R"(,"tempo":1.5}])");
  EXPECT_EQ(json::to_text(json::encode_value([](json::Encoder& e) {
              encode_playback_command_request(e, {PlaybackCommand::Next});
            })),
            R"({"command":"next"})");
}

TEST(PlaybackRecords, Session) {
  const std::string players =
      R"([{"id":"player-1","microphoneId":"m1"},)"
      R"({"id":"player-2","profile":"Bo","microphoneId":"m2","color":{"amber":null}}])";
  // What the players above become: the first gains the default rose and a null profile, and the
  // second's {"amber":null} is reduced to the plain name.
  const std::string players_out =
      R"([{"color":"rose","id":"player-1","microphoneId":"m1","profile":null},)"
      R"({"color":"amber","id":"player-2","microphoneId":"m2","profile":"Bo"}])";
  // An absent or null playbackId and an absent or empty player list are left out when written, so
  // the second row comes back with two keys. The array order is song, queuePlayback, playbackId,
  // players, and the players may be missing at its end.
  check_round_trips(
      decode_playback_session, encode_playback_session,
      {
          {R"({"song":)" + kSong + R"(,"queuePlayback":false})",
           R"({"queuePlayback":false,"song":)" + kSongOut + "}"},
          {R"({"song":)" + kSong + R"(,"queuePlayback":true,"playbackId":null,"players":[]})",
           R"({"queuePlayback":true,"song":)" + kSongOut + "}"},
          {R"({"x":1,"players":)" + players + R"(,"playbackId":"3","queuePlayback":true,"song":)" +
               kSong + "}",
           R"({"playbackId":"3","players":)" + players_out + R"(,"queuePlayback":true,"song":)" +
               kSongOut + "}"},
          {"[" + kSong + R"(,true,"7",[]])",
           R"({"playbackId":"7","queuePlayback":true,"song":)" + kSongOut + "}"},
          {"[" + kSong + ",false,null]", R"({"queuePlayback":false,"song":)" + kSongOut + "}"},
      });
  // Null is accepted for playbackId but not for players. In array form two elements are too few,
  // since playbackId needs its place even when null, and a fifth element is refused rather than
  // ignored.
  check_refusals(
      decode_playback_session,
      {
          {R"({"song":)" + kSong + "}", "missing field `queuePlayback`"},
          {R"({"queuePlayback":true})", "missing field `song`"},
          {R"({"song":)" + kSong + R"(,"queuePlayback":true,"players":null})",
           "invalid type: null, expected a sequence"},
          {R"({"song":)" + kSong + R"(,"queuePlayback":true,"players":[{"id":"p"}]})",
           "missing field `microphoneId`"},
          {"[" + kSong + ",false]",
           "invalid length 2, expected struct PlaybackSession with 4 elements"},
          {"[" + kSong + ",false,null,[],1]", "invalid length 5, expected fewer elements in array"},
          {R"("x")", "invalid type: string \"x\", expected struct PlaybackSession"},
      });
}

TEST(PlaybackRecords, Status) {
  // Shared by both rows: the object and the array describe the same status.
  const std::string out =
      R"({"active":true,"finished":false,"hasNext":true,"paused":false,"sessionPlayback":false})";
  // In the array the first and fourth elements are true, and they land in active and hasNext. An
  // unknown key such as "extra" is dropped whatever its value.
  check_round_trips(decode_playback_status, encode_playback_status,
                    {
                        {R"({"active":true,"paused":false,"finished":false,"hasNext":true,)"
                         R"("sessionPlayback":false,"extra":[1]})",
                         out},
                        {"[true,false,false,true,false]", out},
                    });
  // All five flags are required. Where both paused and finished are missing, the message names
  // paused.
  check_refusals(
      decode_playback_status,
      {
          {"[true,false,false]",
           "invalid length 3, expected struct PlaybackStatus with 5 elements"},
          {"[true,false,false,true,false,true]",
           "invalid length 6, expected fewer elements in array"},
          {R"({"active":true,"hasNext":true,"sessionPlayback":false})", "missing field `paused`"},
          // Keys are examined in byte order: finished before paused.
          {R"({"active":true,"paused":1,"finished":"x","hasNext":true,"sessionPlayback":false})",
           "invalid type: string \"x\", expected a boolean"},
          {"null", "invalid type: null, expected struct PlaybackStatus"},
      });
}

TEST(PlaybackRecords, Progress) {
  // The flags without braces or a trailing comma, so each row can add its own number fields after
  // them.
  const std::string flags =
      R"("active":true,"playing":true,"paused":false,"finished":false,"hasNext":false,)"
      R"("sessionPlayback":true,"skipIntro":false,"skipOutro":true)";
  // The position in the second row is the largest unsigned 64-bit number, 2^64 - 1. A double
  // cannot hold it exactly, so a detour through floating point would change the digits. The line
  // times are written as null when absent, unlike the session's playbackId, which is left out.
  check_round_trips(
      decode_playback_progress, encode_playback_progress,
      {
          {"{" + flags + R"(,"positionMs":1500,"durationMs":180000})",
           R"({"active":true,"durationMs":180000,"finished":false,"hasNext":false,)"
           R"("nextLineMs":null,"paused":false,"playing":true,"positionMs":1500,)"
           R"("previousLineMs":null,"sessionPlayback":true,"skipIntro":false,"skipOutro":true})"},
          {"[false,false,false,false,false,false,18446744073709551615,0,false,false,100,null]",
           R"({"active":false,"durationMs":0,"finished":false,"hasNext":false,)"
           R"("nextLineMs":null,"paused":false,"playing":false,)"
           R"("positionMs":18446744073709551615,"previousLineMs":100,"sessionPlayback":false,)"
           R"("skipIntro":false,"skipOutro":false})"},
      });
  // Times have to be whole and not negative: -1 is refused by value, 2.5 and "1" by type. The
  // optional nextLineMs is held to the same rule once it is present and not null.
  check_refusals(decode_playback_progress,
                 {
                     {"{" + flags + R"(,"positionMs":-1,"durationMs":0})",
                      "invalid value: integer `-1`, expected u64"},
                     {"{" + flags + R"(,"positionMs":2.5,"durationMs":0})",
                      "invalid type: floating point `2.5`, expected u64"},
                     {"{" + flags + R"(,"positionMs":0,"durationMs":0,"nextLineMs":"1"})",
                      "invalid type: string \"1\", expected u64"},
                     {"{" + flags + R"(,"positionMs":0})", "missing field `durationMs`"},
                 });
}

TEST(PlaybackRecords, Options) {
  // Builds the object form. The volume is raw JSON, so a row can pass a number or a quoted string,
  // and the rest has to begin with a comma if it is not empty.
  const auto options = [](const std::string& volume, const std::string& rest) {
    return R"({"guideVolume":)" + volume +
           R"(,"guideAvailable":true,"multiplayer":false,"micEnabled":true,)"
           R"("micMonitorEnabled":false,"microphones":[{"deviceId":"d1","label":"USB"}],)"
           R"("themes":[{"key":"shader:plasma","label":"Plasma"}],"themeKey":"shader:plasma",)"
           R"("flavors":[],"flavorKey":"nature","flavorAvailable":false)" +
           rest + "}";
  };
  // Builds the expected output in byte order of the keys. The microphone and title are raw JSON
  // too, so a string needs its own quotes and null is given bare.
  const auto written = [](const std::string& volume, const std::string& mic,
                          const std::string& title = "null") {
    return R"({"flavorAvailable":false,"flavorKey":"nature","flavors":[],"guideAvailable":true,)"
           R"("guideVolume":)" +
           volume +
           R"(,"micEnabled":true,"micMonitorEnabled":false,)"
           R"("microphones":[{"deviceId":"d1","label":"USB"}],"multiplayer":false,)"
           R"("selectedMicId":)" +
           mic + R"(,"songTitle":)" + title +
           R"(,"themeKey":"shader:plasma","themes":[{"key":"shader:plasma","label":"Plasma"}]})";
  };
  // The volume is held in 32 bits and written as the 64-bit number equal to it: 0.8 comes back as
  // 0.800000011920929, while 0.75 is exact in binary and unchanged. A whole number is read as well
  // and written as 1.0. The array takes thirteen elements, the last of which, the title, may be
  // missing.
  check_round_trips(
      decode_playback_options, encode_playback_options,
      {
          {options("0.8", ""), written("0.800000011920929", "null")},
          {options("0.6", R"(,"selectedMicId":"d1")"), written("0.6000000238418579", R"("d1")")},
          {options("0.75", R"(,"selectedMicId":null)"), written("0.75", "null")},
          {options("1", ""), written("1.0", "null")},
          {options("1", R"(,"songTitle":"Waterloo")"), written("1.0", "null", R"("Waterloo")")},
          // Beyond the range of 32 bits: an infinity, which is written as null.
          {options("1e300", ""), written("null", "null")},
          // The array form, with the title and without it.
          {R"([1,true,false,true,false,null,[["d1","USB"]],[["shader:plasma","Plasma"]],)"
           R"("shader:plasma",[],"nature",false,"Waterloo"])",
           written("1.0", "null", R"("Waterloo")")},
          {R"([1,true,false,true,false,null,[["d1","USB"]],[["shader:plasma","Plasma"]],)"
           R"("shader:plasma",[],"nature",false])",
           written("1.0", "null")},
      });
  // Defaults are written in full: every key is present, with 0.0, false, an empty string, an empty
  // list or null as its value.
  EXPECT_EQ(
      json::to_text(json::encode_value(
          [](json::Encoder& e) { encode_playback_options(e, PlaybackOptions{}); })),
      R"({"flavorAvailable":false,"flavorKey":"","flavors":[],"guideAvailable":false,)"
      R"("guideVolume":0.0,"micEnabled":false,"micMonitorEnabled":false,"microphones":[],)"
      R"("multiplayer":false,"selectedMicId":null,"songTitle":null,"themeKey":"","themes":[]})");
  // The lists are required even when there is nothing to list, as the missing themes show. The
  // array here stops after flavorKey, at eleven elements, one short of the twelve that are enough
  // without a title.
  check_refusals(
      decode_playback_options,
      {
          {R"({"guideVolume":0.5,"guideAvailable":true,"multiplayer":false,"micEnabled":true,)"
           R"("micMonitorEnabled":false,"microphones":[],"themeKey":"","flavors":[],)"
           R"("flavorKey":"","flavorAvailable":false})",
           "missing field `themes`"},
          {options(R"("loud")", ""), "invalid type: string \"loud\", expected f32"},
          {options("0.5", R"(,"selectedMicId":7)"), "invalid type: integer `7`, expected a string"},
          {R"([1,true,false,true,false,null,[],[],"",[],""])",
           "invalid length 11, expected struct PlaybackOptions with 13 elements"},
      });
  check_refusals(
      decode_remote_microphone,
      {
          {R"({"deviceId":"a"})", "missing field `label`"},
          {R"(["a"])", "invalid length 1, expected struct RemoteMicrophone with 2 elements"},
      });
}

// The "type" key picks the variant and may stand anywhere in the object. In array form the tag
// comes first and the variant's fields follow, so ["seek",7] is a seek to 7 ms.
TEST(PlaybackRecords, Control) {
  // Object keys that the chosen variant does not use are ignored, whatever their type: toggle-mic
  // accepts a deviceId of 5, and skip-intro drops its positionMs.
  check_round_trips(
      decode_playback_control, encode_playback_control,
      {
          {R"({"positionMs":5000,"type":"seek"})", R"({"positionMs":5000,"type":"seek"})"},
          {R"(["seek",7])", R"({"positionMs":7,"type":"seek"})"},
          {R"({"type":"skip-intro","positionMs":5})", R"({"type":"skip-intro"})"},
          {R"(["skip-outro"])", R"({"type":"skip-outro"})"},
          {R"({"type":"set-guide-volume","volume":0.8})",
           R"({"type":"set-guide-volume","volume":0.800000011920929})"},
          {R"({"type":"toggle-mic","deviceId":5})", R"({"type":"toggle-mic"})"},
          {R"({"type":"select-mic","deviceId":"d2","key":1})",
           R"({"deviceId":"d2","type":"select-mic"})"},
          {R"(["toggle-monitoring"])", R"({"type":"toggle-monitoring"})"},
          {R"(["select-theme","custom:7"])", R"({"key":"custom:7","type":"select-theme"})"},
          {R"({"key":"space","type":"select-flavor"})",
           R"({"key":"space","type":"select-flavor"})"},
      });
  // Lengths in the array messages do not count the tag: ["seek"] has length 0 and
  // ["select-mic","a","b"] length 2. Surplus elements are refused here, even for a variant without
  // fields, although surplus object keys are ignored.
  check_refusals(
      decode_playback_control,
      {
          {R"({"type":"seek"})", "missing field `positionMs`"},
          {R"({"type":"mute"})",
           "unknown variant `mute`, expected one of `seek`, `skip-intro`, `skip-outro`, "
           "`set-guide-volume`, `toggle-mic`, `select-mic`, `toggle-monitoring`, `select-theme`, "
           "`select-flavor`"},
          {R"("seek")",
           "invalid type: string \"seek\", expected internally tagged enum PlaybackControl"},
          {"{}", "missing field `type`"},
          {"[]", "missing field `type`"},
          {R"({"type":5})", "invalid type: integer `5`, expected variant identifier"},
          {R"({"type":"seek","positionMs":-5})", "invalid value: integer `-5`, expected u64"},
          {R"(["seek"])",
           "invalid length 0, expected struct variant PlaybackControl::Seek with 1 element"},
          {R"(["set-guide-volume"])",
           "invalid length 0, expected struct variant PlaybackControl::SetGuideVolume with 1 "
           "element"},
          {R"(["select-mic","a","b"])", "invalid length 2, expected 1 element in sequence"},
          {R"(["toggle-mic",1])", "invalid length 1, expected 0 elements in sequence"},
      });
}

TEST(PlaybackRecords, Command) {
  check_round_trips(
      decode_playback_command_args,
      [](json::Encoder& e, const PlaybackCommandArgs& a) { encode_playback_command(e, a.command); },
      {
          {R"({"command":"pause"})", R"("pause")"},
          {R"({"command":{"pause":null}})", R"("pause")"},
          {R"(["exit"])", R"("exit")"},
          {R"({"command":"resume","x":1})", R"("resume")"},
      });
  // The object form of a command takes null as its value and nothing else: {"pause":1} is refused
  // although the name is known.
  check_refusals(decode_playback_command_args,
                 {
                     {R"({"command":"stop"})",
                      "unknown variant `stop`, expected one of `pause`, `resume`, `next`, `exit`"},
                     {R"({"command":{"pause":1}})", "invalid type: integer `1`, expected unit"},
                     {"{}", "missing field `command`"},
                     {"true", "invalid type: boolean `true`, expected struct PlaybackCommandArgs"},
                 });
}

// Has the 32 lower-case hex digits that a file hash needs; the literals in the payloads below
// repeat it so that the decoded field compares equal.
const std::string kHash = "0123456789abcdef0123456789abcdef";

TEST(PlaybackArguments, ReadInBothForms) {
  // Generic over the decoder, since each argument decoder yields a type of its own.
  const auto read = [](auto decode, const std::string& text) {
    return json::decode_value(json::parse(text), decode);
  };
  // A whole number is accepted for the tempo, the unknown "note" is ignored, and the absent
  // addToFront becomes false.
  EXPECT_EQ(
      read(decode_add_queue_entry_args,
           R"({"fileHash":"0123456789abcdef0123456789abcdef","tempo":1,"keyOffset":-2,"note":1})"),
      (AddQueueEntryArgs{kHash, 1.0, -2, false}));
  EXPECT_EQ(read(decode_add_queue_entry_args, R"(["0123456789abcdef0123456789abcdef",1.2,3,true])"),
            (AddQueueEntryArgs{kHash, 1.2, 3, true}));
  // The fourth element may be left out, with the same default as in the object form.
  EXPECT_EQ(read(decode_add_queue_entry_args, R"(["0123456789abcdef0123456789abcdef",1.2,3])"),
            (AddQueueEntryArgs{kHash, 1.2, 3, false}));
  EXPECT_EQ(read(decode_move_queue_entry_args, R"({"id":"4","targetIndex":0})"),
            (MoveQueueEntryArgs{"4", 0}));
  EXPECT_EQ(read(decode_remove_queue_entry_args, R"(["4"])"), (RemoveQueueEntryArgs{"4"}));
  // The smallest session that decodes: the song and queuePlayback, with the other two fields
  // absent.
  const std::string session = R"({"song":)" + kSong + R"(,"queuePlayback":false})";
  // Compares the two forms with each other, so no session has to be built by hand.
  EXPECT_EQ(read(decode_save_playback_session_args, "[" + session + "]"),
            read(decode_save_playback_session_args, R"({"session":)" + session + "}"));
  EXPECT_EQ(
      read(decode_set_remote_microphones_args, R"({"microphones":[{"deviceId":"d","label":"L"}]})"),
      (SetRemoteMicrophonesArgs{{{"d", "L"}}}));
  EXPECT_EQ(read(decode_file_hash_args, R"({"fileHash":"0123456789abcdef0123456789abcdef"})"),
            (FileHashArgs{kHash}));
  EXPECT_EQ(
      read(decode_shift_tempo_args, R"({"fileHash":"0123456789abcdef0123456789abcdef","tempo":2})"),
      (ShiftTempoArgs{kHash, 2.0}));
  // The key keeps its surrounding blanks; the decoder does not trim it.
  EXPECT_EQ(read(decode_shift_key_args, R"(["0123456789abcdef0123456789abcdef"," Am ",1.5,7])"),
            (ShiftKeyArgs{kHash, " Am ", 1.5, 7}));
}

TEST(PlaybackArguments, Refusals) {
  // The key offset is a signed 32-bit integer, at most 2147483647, so 3000000000 is refused by
  // value and 2.5 by type. Numbers in quotes are not converted. addToFront may be absent, but an
  // explicit null is an error.
  check_refusals(
      decode_add_queue_entry_args,
      {
          {R"({"fileHash":"0123456789abcdef0123456789abcdef","tempo":1,"keyOffset":2.5})",
           "invalid type: floating point `2.5`, expected i32"},
          {R"({"fileHash":"0123456789abcdef0123456789abcdef","tempo":1,"keyOffset":3000000000})",
           "invalid value: integer `3000000000`, expected i32"},
          {R"({"fileHash":"0123456789abcdef0123456789abcdef","tempo":"1","keyOffset":0})",
           "invalid type: string \"1\", expected f64"},
          {R"(["0123456789abcdef0123456789abcdef",1.2])",
           "invalid length 2, expected struct Args with 4 elements"},
          {R"({"fileHash":"0123456789abcdef0123456789abcdef","tempo":1,"keyOffset":0,"addToFront":null})",
           "invalid type: null, expected a boolean"},
      });
  // The index is unsigned and whole, so -1 fails by value and 1.5 by type.
  check_refusals(
      decode_move_queue_entry_args,
      {
          {R"({"id":"1","targetIndex":-1})", "invalid value: integer `-1`, expected usize"},
          {R"({"id":"1","targetIndex":1.5})", "invalid type: floating point `1.5`, expected usize"},
      });
  check_refusals(decode_remove_queue_entry_args, {{"{}", "missing field `id`"}});
  // The object form names the missing field, whereas the array form can report only its length.
  check_refusals(decode_save_playback_session_args,
                 {
                     {"{}", "missing field `session`"},
                     {"[]", "invalid length 0, expected struct Args with 1 element"},
                 });
  check_refusals(decode_set_remote_microphones_args,
                 {{R"({"microphones":{}})", "invalid type: map, expected a sequence"}});
  // The hash is checked while decoding: "../x" has the right JSON type and still fails on its
  // contents, so a command with such an argument is refused before it has a record to work on.
  check_refusals(
      decode_file_hash_args,
      {
          {"{}", "missing field `fileHash`"},
          {"5", "invalid type: integer `5`, expected struct FileHashArgs"},
          {"[]", "invalid length 0, expected struct FileHashArgs with 1 element"},
          {R"(["0123456789abcdef0123456789abcdef","b"])",
           "invalid length 2, expected fewer elements in array"},
          {R"({"fileHash":"../x"})",
           "invalid value: string \"../x\", expected a file hash of 32 lower-case hex digits"},
      });
  // Gives the key and offset but no pitch ratio, which has no default.
  check_refusals(decode_shift_key_args,
                 {{R"({"fileHash":"0123456789abcdef0123456789abcdef","key":"Am","keyOffset":0})",
                   "missing field `pitchRatio`"}});
  check_refusals(decode_shift_tempo_args,
                 {{R"({"fileHash":"0123456789abcdef0123456789abcdef","tempo":"fast"})",
                   "invalid type: string \"fast\", expected f64"}});
}

}  // namespace
}  // namespace quill::core
