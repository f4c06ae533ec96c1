/*
 * Tests the rendering step itself: rubberband_transcode, which turns one audio file into another
 * at a pitch ratio and a tempo, and run_both, which runs two jobs and reports their errors. Real
 * tones are rendered and measured for the sound. Scripts in place of the vendor ffmpeg play the
 * ways a run can go wrong, and the list of files in the cache then shows that neither a broken
 * target nor a temporary file remains.
 */
#include "playback_media/stem_render.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core_error/core_error.hpp"
#include "playback_media/media_fixture.hpp"
#include "support/locked_file.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;
using test::MediaTest;

class StemRender : public MediaTest {};

TEST_F(StemRender, RubberbandChangesLengthByTheTempoAndPitchByTheRatio) {
  const fs::path tone = cached("tone.mp3");
  test::make_tone(tone, 440.0, 3.0);
  struct Case {
    double pitch;
    double tempo;
    double secs;
    double hz;
  };
  // Three semitones up, a ratio of about 1.189.
  const double up3 = std::pow(2.0, 3.0 / 12.0);
  // The 3-second tone should last 3 / tempo: 6 seconds at 0.5 and 2 at 1.5. Its pitch follows the
  // ratio alone, so 440 Hz stays 440 Hz when only the tempo changes.
  const std::vector<Case> cases = {
      {1.0, 0.5, 6.0, 440.0},
      {1.0, 1.5, 2.0, 440.0},
      {up3, 1.0, 3.0, 440.0 * up3},  // 523.25 Hz; +2 would be 493.9
      {up3, 1.5, 2.0, 440.0 * up3},
  };
  for (const auto& c : cases) {
    // The same target in each round, so the later renders also replace an existing file.
    const fs::path out = cached("out.mp3");
    rubberband_transcode(tone, out, c.pitch, c.tempo);
    const test::ToneMeasure m = test::measure_tone(out);
    EXPECT_NEAR(m.secs, c.secs, 0.08) << c.pitch << " " << c.tempo;
    // Half a percent is about 2.6 Hz at 523 Hz, far less than the six percent between neighbouring
    // semitones.
    EXPECT_NEAR(m.peak_hz, c.hz, c.hz * 0.005) << c.pitch << " " << c.tempo;
  }
  // Nothing but the tone and the last render: no temporary file stays behind.
  EXPECT_EQ(cache_files(), (std::vector<std::string>{"out.mp3", "tone.mp3"}));
}

TEST_F(StemRender, AFailedRunLeavesNoStem) {
  const fs::path tone = cached("tone.mp3");
  test::make_tone(tone, 440.0, 2.0);
  const fs::path target = cached("0123456789abcdef0123456789abcdef_vocals_Am_1.0.mp3");
  // The last argument is the output; each fake writes into it before it ends its way.
  const std::string write_output = "for last; do :; done; head -c 20000 /dev/urandom > \"$last\"";
  struct Case {
    std::string name;
    std::string body;
    std::string error;
  };
  // Exit status 0 is not enough. Random bytes are large but hold no audio, and the last script
  // writes real audio of 0.2 seconds where the 2-second tone at tempo 1.0 calls for about 2. That
  // script names the system ffmpeg because the vendor path leads to the script itself.
  const std::vector<Case> cases = {
      {"killed", write_output + "; kill -KILL $$",
       "ffmpeg rubberband failed with status terminated by a signal"},
      {"failed", write_output + "; exit 1", "ffmpeg rubberband failed with status exit code: 1"},
      {"no audio", write_output + "; exit 0",
       "ffmpeg produced no usable audio for 0123456789abcdef0123456789abcdef_vocals_Am_1.0.mp3"},
      {"too short",
       "for last; do :; done; /usr/bin/ffmpeg -v error -y -f lavfi -i "
       "sine=duration=0.2 \"$last\"",
       "ffmpeg produced no usable audio for 0123456789abcdef0123456789abcdef_vocals_Am_1.0.mp3"},
  };
  for (const auto& c : cases) {
    fake_ffmpeg(c.body);
    try {
      rubberband_transcode(tone, target, 1.0, 1.0);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const CoreError& error) {
      EXPECT_EQ(std::string(error.what()), c.error) << c.name;
    }
    // Both the target and the temporary file must be gone, or a later shift could take the broken
    // stem for a finished one.
    EXPECT_EQ(cache_files(), std::vector<std::string>{"tone.mp3"}) << c.name;
  }
}

TEST_F(StemRender, AFailedRenderKeepsTheFileItWouldHaveReplaced) {
  const fs::path tone = cached("tone.mp3");
  test::make_tone(tone, 440.0, 1.0);
  const fs::path target = cached("target.mp3");
  test::write_text(target, "earlier");
  fake_ffmpeg("exit 1");
  EXPECT_THROW(rubberband_transcode(tone, target, 1.0, 1.0), CoreError);
  // The earlier file is replaced only by a finished render, so a failure leaves its content alone.
  EXPECT_EQ(test::read_text(target), "earlier");
}

// A render killed while ffmpeg wrote left its temporary in the songs cache, counted in the
// cache's size; the next render into the cache takes it away, but never one that a running
// render holds, nor any other file.
TEST_F(StemRender, TheNextRenderRemovesWhatKilledRendersLeft) {
  const fs::path tone = cached("tone.mp3");
  test::make_tone(tone, 440.0, 1.0);
  test::write_text(cached(".a_vocals.mp3.4242.0.tmp.mp3"), "half a stem");
  test::write_text(cached(".b_vocals.mp3.4242.1.tmp.mp3"), "");
  // The lock marks the temporary as one in use. It lasts to the end of the test and so covers the
  // render below.
  const test::LockedFile running(cached(".b_vocals.mp3.4242.1.tmp.mp3"));
  // This name lacks the numbers that the other two carry before .tmp, so it must not be taken for
  // a render's leftover.
  test::write_text(cached(".c.tmp.mp3"), "not of a render");
  rubberband_transcode(tone, cached("out.mp3"), 1.0, 1.0);
  EXPECT_EQ(cache_files(), (std::vector<std::string>{".b_vocals.mp3.4242.1.tmp.mp3", ".c.tmp.mp3",
                                                     "out.mp3", "tone.mp3"}));
}

TEST(RunBoth, ReportsTheFirstErrorThenTheSecond) {
  const auto fails = [](const char* text) { return [text] { throw CoreError::message(text); }; };
  const auto succeeds = [] {};
  // An exception that is no CoreError: its own text is dropped and the error names the job by its
  // label.
  const auto crashes = [] { throw std::runtime_error("boom"); };
  const auto error_of = [](auto first, auto second) -> std::string {
    try {
      run_both(first, "instrumental transform", second, "vocals transform");
    } catch (const CoreError& error) {
      return error.what();
    }
    return "(no error)";
  };
  EXPECT_EQ(error_of(succeeds, succeeds), "(no error)");
  EXPECT_EQ(error_of(fails("a"), fails("b")), "a");
  EXPECT_EQ(error_of(succeeds, fails("b")), "b");
  // The order of the jobs decides, not the kind of error: a crash of the first hides the second's
  // message.
  EXPECT_EQ(error_of(crashes, fails("b")), "instrumental transform thread panicked");
  EXPECT_EQ(error_of(succeeds, crashes), "vocals transform thread panicked");
}

}  // namespace
}  // namespace quill::core
