/*
 * Runs the media commands through a recorder and compares the event that follows each run, name
 * and JSON text alike. The blocks share one song hash and depend on their order: first neither the
 * song nor its stem files exist, then the song is stored and the files are written, and the same
 * commands must succeed. As none of the cases renders, the shifted stems have to be in place
 * beforehand.
 */
#include "playback_media/transform_commands.hpp"

#include <gtest/gtest.h>

#include "playback_media/media_fixture.hpp"
#include "support/recording_events.hpp"

namespace quill::core {
namespace {

using test::MediaTest;
using Event = test::RecordingEvents::Event;

using test::kHash;

class TransformCommands : public MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    no_ffmpeg();  // none of these cases renders
  }
  // Runs one command and gives the one event that follows it.
  Event event_of(auto start) {
    auto events = std::make_shared<test::RecordingEvents>();
    start(events);
    // Waits for the event, as a command may send it after start has returned. If none comes, the
    // size check fails and an empty Event is compared instead of calling front() on an empty
    // vector.
    const auto received = events->wait_for(1);
    EXPECT_EQ(received.size(), 1u);
    return received.empty() ? Event{} : received.front();
  }
};

TEST_F(TransformCommands, EachWorkEndsInOneEvent) {
  const std::string h = kHash;
  // Unknown song: the arguments come back as sent.
  EXPECT_EQ(event_of([](auto events) {
              start_shift_key({kHash, " Am ", 1.2, 3}, events);
            }),
            (Event{"shift-key-done", R"({"error":"Song not found","file_hash":")" + h +
                                         R"(","key":" Am ","tempo":null})"}));
  EXPECT_EQ(event_of([](auto events) {
              start_shift_tempo({kHash, 1.26}, events);
            }),
            (Event{"shift-tempo-done", R"({"error":"Song not found","file_hash":")" + h +
                                           R"(","key":null,"tempo":1.26})"}));
  EXPECT_EQ(
      event_of([](auto events) { start_ensure_mp3_stems({kHash}, events); }),
      (Event{"stems-ready",
             R"x({"error":"No stems found (neither mp3 nor ogg)","file_hash":")x" + h + R"("})"}));

  // Known song: the key without its blanks, the tempo normalised.
  Song song = test::make_song(1);
  song.key = "Am";
  store(song);
  // The second pair carries the key and tempo in the form the answer reports them: a request for
  // 1.26 is answered with 1.3, so the file is _instrumental_Am_1.3.mp3.
  for (const char* stem : {"_instrumental", "_vocals"}) {
    test::write_text(cached(h + stem + ".mp3"), "x");
    test::write_text(cached(h + stem + "_Am_1.3.mp3"), "x");
  }
  EXPECT_EQ(event_of([](auto events) {
              start_shift_key({kHash, " Am ", 1.0, 0}, events);
            }),
            (Event{"shift-key-done",
                   R"({"error":null,"file_hash":")" + h + R"(","key":"Am","tempo":1.0})"}));
  // Only a tempo is sent, yet the answer also names the key; for the unknown song above it was
  // null.
  EXPECT_EQ(event_of([](auto events) {
              start_shift_tempo({kHash, 1.26}, events);
            }),
            (Event{"shift-tempo-done",
                   R"({"error":null,"file_hash":")" + h + R"(","key":"Am","tempo":1.3})"}));
  EXPECT_EQ(event_of([](auto events) { start_ensure_mp3_stems({kHash}, events); }),
            (Event{"stems-ready", R"({"error":null,"file_hash":")" + h + R"("})"}));
}

}  // namespace
}  // namespace quill::core
