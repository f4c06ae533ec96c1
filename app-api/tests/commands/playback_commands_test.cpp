/*
 * Checks the playback commands by their answers and by the events they leave on the recording
 * host. Queue, status and options are values that a command stores and then announces, so the
 * tests compare answers, event payloads and later loads with each other. Requests to the player
 * are checked and brought into one form before they go out as events. Slow work is answered at
 * once and reports its result in a later event.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "json/text_decoder.hpp"
#include "support/api_fixture.hpp"

namespace quill::test {
namespace {

constexpr const char* kH1 = "00000000000000000000000000000001";

class PlaybackCommands : public ApiTest {
 protected:
  void SetUp() override { add_songs({test_song(1)}); }
  std::vector<std::string> events() const {
    std::vector<std::string> lines;
    for (const auto& event : host_->events()) lines.push_back(event.name + " " + event.payload);
    return lines;
  }
  // Returns the command's answer, which the tests compare with the event's payload. Two calls with
  // different offsets give two entries for the same song that can be told apart.
  std::string add(int key_offset) {
    return answer("add_playback_queue_entry", std::string(R"({"fileHash":")") + kH1 +
                                                  R"(","tempo":1,"keyOffset":)" +
                                                  std::to_string(key_offset) + "}");
  }
};

TEST_F(PlaybackCommands, EachChangeIsStoredBeforeItsEventWhichCarriesTheStoredValue) {
  // Whatever a listener loads on hearing an event is already the new value.
  std::vector<std::string> seen_by_listener;
  // The listener calls back into the API while the command is still emitting, so the new value
  // must be stored and readable by then. It holds a reference to the local vector, so no event may
  // be emitted once this test's body has ended.
  host_->on_emit([&](const RecordingHost::Event& event) {
    if (event.name == "playback-queue-changed") {
      seen_by_listener.push_back(answer("load_playback_queue", "null"));
    } else if (event.name == "playback-status-changed") {
      seen_by_listener.push_back(answer("load_playback_status", "null"));
    }
  });
  const std::string first = add(1);
  const std::string second = add(2);
  const std::string moved = answer("move_playback_queue_entry", R"({"id":"1","targetIndex":0})");
  // The queue holds two entries, so index 5 is out of range. The refusal must emit nothing: the
  // expected list has just one move between the second add and the clear.
  EXPECT_TRUE(
      answer("move_playback_queue_entry", R"({"id":"1","targetIndex":5})").starts_with("400"));
  const std::string cleared = answer("clear_playback_queue", "null");
  // The status goes in as five booleans by position and is announced as an object with named
  // members. The two leading true values come out as active and paused.
  ASSERT_EQ(answer("set_playback_status", "[true,true,false,false,false]"), "null");
  const std::string status =
      R"({"active":true,"finished":false,"hasNext":false,"paused":true,"sessionPlayback":false})";

  EXPECT_EQ(events(), (std::vector<std::string>{
                          "playback-queue-changed " + first, "playback-queue-changed " + second,
                          "playback-queue-changed " + moved, "playback-queue-changed " + cleared,
                          "playback-status-changed " + status}));
  EXPECT_EQ(seen_by_listener, (std::vector<std::string>{first, second, moved, cleared, status}));
}

TEST_F(PlaybackCommands, APoisonedValueAnswersAnErrorAndEmitsNothing) {
  // An exception that leaves the callback reaches the caller and also marks that value's lock as
  // poisoned. Options and queue have a lock each, so both are broken here.
  EXPECT_THROW(state_.playback->options.with([](auto&) { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_THROW(state_.playback->queue.with([](auto&) { throw std::runtime_error("x"); }),
               std::runtime_error);
  // The options are complete so that the arguments decode and the command gets as far as the lock.
  const std::string options =
      R"({"guideVolume":1,"guideAvailable":true,"multiplayer":false,"micEnabled":true,)"
      R"("micMonitorEnabled":false,"selectedMicId":null,"microphones":[],"themes":[],)"
      R"("themeKey":"","flavors":[],"flavorKey":"","flavorAvailable":false})";
  EXPECT_EQ(answer("set_playback_options", options), "500 playback options lock poisoned");
  EXPECT_EQ(answer("load_playback_options", "null"), "500 playback options lock poisoned");
  // A control request looks at the options too, so even skip-intro fails when they cannot be read.
  EXPECT_EQ(answer("request_playback_control", R"({"type":"skip-intro"})"),
            "500 playback options lock poisoned");
  // A broken lock is the system's fault, also for the commands whose refusals are 400.
  EXPECT_EQ(add(0), "500 playback queue lock poisoned");
  EXPECT_EQ(answer("load_playback_queue", "null"), "500 playback queue lock poisoned");
  EXPECT_TRUE(host_->events().empty());
  // The other values go on working.
  EXPECT_EQ(answer("set_playback_status", "[false,false,false,false,false]"), "null");
  // The one event is that of the status change, so the failed commands before it added none.
  EXPECT_EQ(host_->events().size(), 1u);
}

TEST_F(PlaybackCommands, RequestsGoOnCheckedAndTyped) {
  // The duration given here is the upper limit for the seek below: 900000 ms is asked for and
  // 240000 ms goes out.
  ASSERT_EQ(
      answer("set_playback_progress",
             R"({"active":true,"playing":true,"paused":false,"finished":false,)"
             R"("hasNext":false,"sessionPlayback":false,"positionMs":0,"durationMs":240000,)"
             R"("skipIntro":false,"skipOutro":false,"previousLineMs":null,"nextLineMs":null})"),
      "null");
  // A fresh host drops what the setup above emitted. Both pointers must change together, since
  // commands emit through state_.host while events() reads host_.
  host_ = std::make_shared<RecordingHost>();
  state_.host = host_;

  EXPECT_EQ(answer("request_playback_control", R"({"type":"seek","positionMs":900000})"), "null");
  EXPECT_EQ(answer("request_playback_control", R"({"type":"toggle-mic"})"), "null");
  // This test sets no options, and without them the guide volume is not available. The refusal
  // leaves no event in the list below.
  EXPECT_EQ(answer("request_playback_control", R"({"type":"set-guide-volume","volume":0.5})"),
            "400 playback control is not available");
  // The command may come as an object with one null member; the event carries the plain string
  // "exit".
  EXPECT_EQ(answer("request_playback_command", R"({"command":{"exit":null}})"), "null");
  // Only the lineup goes on: other keys, of the request or of a player, stay behind.
  EXPECT_EQ(answer("request_queue_playback",
                   R"({"players":[{"id":"player-1","microphoneId":"m1","color":"amber","x":1},)"
                   R"(["player-2","Ann","m2"]],"script":"<b>"})"),
            "null");
  // A null request is an empty lineup, not an error: its event has an empty players list.
  EXPECT_EQ(answer("request_queue_playback", "null"), "null");
  // A microphone id of 300 characters is refused while the arguments are decoded, so no event
  // follows.
  EXPECT_TRUE(answer("request_queue_playback", R"({"players":[{"id":"p","microphoneId":")" +
                                                   std::string(300, 'm') + R"("}]})")
                  .starts_with("400 invalid args: "));

  // The second player came as an array, read in the order id, profile, microphone id. It gave no
  // color and gets "rose"; the first gave no profile and gets null.
  EXPECT_EQ(events(),
            (std::vector<std::string>{
                R"(playback-control-requested {"positionMs":240000,"type":"seek"})",
                R"(playback-control-requested {"type":"toggle-mic"})",
                R"(playback-command-requested {"command":"exit"})",
                R"(playback-queue-play-requested {"players":[{"color":"amber","id":"player-1",)"
                R"("microphoneId":"m1","profile":null},{"color":"rose","id":"player-2",)"
                R"("microphoneId":"m2","profile":"Ann"}]})",
                R"(playback-queue-play-requested {"players":[]})"}));
}

TEST_F(PlaybackCommands, WorkersAnswerAtOnceAndReportOnceByEvent) {
  const std::string unknown = "00000000000000000000000000000009";
  // Even a song the library does not know is answered with null, because the lookup fails later in
  // the worker and is reported in the event's error member.
  EXPECT_EQ(answer("shift_tempo", R"({"fileHash":")" + unknown + R"(","tempo":1.5})"), "null");
  EXPECT_EQ(answer("ensure_mp3_stems", R"({"fileHash":")" + unknown + R"("})"), "null");
  EXPECT_TRUE(answer("shift_tempo", R"({"tempo":1.5})").starts_with("400 invalid args: "));
  // Destroying the dispatcher waits for its workers, so the counts below are final. No command may
  // be called after this.
  dispatcher_.reset();  // the workers have ended

  const auto tempo = host_->payloads("shift-tempo-done");
  ASSERT_EQ(tempo.size(), 1u);
  const json::Value done = json::parse(tempo[0]);
  EXPECT_EQ(done.find("file_hash")->as_string(), unknown);
  // The request named a tempo but no key, and the event says so with null.
  EXPECT_TRUE(done.find("key")->is_null());
  EXPECT_EQ(done.find("tempo")->as_number(), 1.5);
  EXPECT_TRUE(done.find("error")->is_string());
  const auto stems = host_->payloads("stems-ready");
  ASSERT_EQ(stems.size(), 1u);
  EXPECT_TRUE(json::parse(stems[0]).find("error")->is_string()) << stems[0];
  // One event for each accepted request; the call without a file hash started no worker.
  EXPECT_EQ(host_->events().size(), 2u);
}

}  // namespace
}  // namespace quill::test
