/*
 * Covers the transcripts that go with a song's tempo: write_tempo_transcript makes a scaled copy,
 * tempo_transcript_to_play picks the file for the stored tempo and makes the copy if it is needed,
 * and load_transcript reads from the cache or, failing that, from the song's bundle. The tests
 * write the source JSON into the cache, call one of these and compare the text, the single times
 * or the path. The rest concerns input that is missing or broken: some of it is an error, some is
 * logged, and some means that there is no transcript.
 */
#include "playback_media/transcripts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core_error/core_error.hpp"
#include "json/text_decoder.hpp"
#include "json/writer.hpp"
#include "playback_media/media_fixture.hpp"
#include "support/captured_stderr.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;
using test::MediaTest;

using test::kHash;

// Integer, float and non-number times; fields beside the times that must stay as they are.
constexpr const char* kTranscript = R"({"language":"en","source":"generated","key":"C",
"tempo":1.0,"extra":{"start":5},"segments":[{"text":"Hello world","start":10,"end":12.5,
"words":[{"word":"Hello","start":1.0,"end":1.5,"score":0.9,"estimated":true,"reading":"he"},
{"word":"world","start":"x","end":null}]},{"text":"b","start":3.0,"words":7}]})";

std::string error_of(auto&& call) {
  try {
    call();
  } catch (const CoreError& error) {
    return error.what();
  }
  return "(no error)";
}

class TempoTranscript : public MediaTest {
 protected:
  // Goes through the file that was written, so the checks see the numbers as a reader of the copy
  // would.
  json::Value written(double tempo, const std::string& key = "Am") {
    return json::parse(test::read_text(write_tempo_transcript(cache(), kHash, key, tempo)));
  }
};

TEST_F(TempoTranscript, ScalesEveryTimeAndKeepsTheRest) {
  test::write_text(cached(std::string(kHash) + "_transcript.json"), kTranscript);
  // Times are divided by the tempo: 10 becomes 5.0, a float even though the source was an integer,
  // and 12.5 becomes 6.25. Times that are not numbers stay ("x" and null), as does a `words` that
  // is no list. The `start` under `extra` is outside the segments and keeps its 5. The key C of
  // the source gives way to the one passed in.
  EXPECT_EQ(test::read_text(write_tempo_transcript(cache(), kHash, "Am", 2.0)),
            R"({
  "extra": {
    "start": 5
  },
  "key": "Am",
  "language": "en",
  "segments": [
    {
      "end": 6.25,
      "start": 5.0,
      "text": "Hello world",
      "words": [
        {
          "end": 0.75,
          "estimated": true,
          "reading": "he",
          "score": 0.9,
          "start": 0.5,
          "word": "Hello"
        },
        {
          "end": null,
          "start": "x",
          "word": "world"
        }
      ]
    },
    {
      "start": 1.5,
      "text": "b",
      "words": 7
    }
  ],
  "source": "generated",
  "tempo": 2.0
})");
  EXPECT_TRUE(fs::exists(cached(std::string(kHash) + "_transcript_2.0.json")));

  struct Case {
    double tempo;
    double segment_start, segment_end, word_start, word_end, second_start;
  };
  // Results are rounded to three decimals: 10 / 1.5 = 6.6667 gives 6.667, and 12.5 / 0.7 = 17.8571
  // gives 17.857.
  const std::vector<Case> cases = {
      {1.5, 6.667, 8.333, 0.667, 1.0, 2.0},
      {0.7, 14.286, 17.857, 1.429, 2.143, 4.286},
      {1.3, 7.692, 9.615, 0.769, 1.154, 2.308},
  };
  for (const auto& c : cases) {
    const json::Value copy = written(c.tempo);
    const json::Value& first = copy.find("segments")->as_array()[0];
    const json::Value& word = first.find("words")->as_array()[0];
    // Exact comparison works because the value was rounded and written as a short decimal, which
    // reads back as the same double.
    EXPECT_EQ(first.find("start")->as_float(), c.segment_start) << c.tempo;
    EXPECT_EQ(first.find("end")->as_float(), c.segment_end) << c.tempo;
    EXPECT_EQ(word.find("start")->as_float(), c.word_start) << c.tempo;
    EXPECT_EQ(word.find("end")->as_float(), c.word_end) << c.tempo;
    EXPECT_EQ(copy.find("segments")->as_array()[1].find("start")->as_float(), c.second_start);
    EXPECT_EQ(copy.find("tempo")->as_float(), c.tempo);
  }
  // Always made from the transcript, never from an earlier copy.
  EXPECT_EQ(written(2.0).find("segments")->as_array()[0].find("start")->as_float(), 5.0);
}

TEST_F(TempoTranscript, WithoutSegmentsOnlyTempoAndKeyChange) {
  // Here `segments` is an object and not a list, so its `start` is no segment time and stays 4.
  test::write_text(cached(std::string(kHash) + "_transcript.json"),
                   R"({"language":null,"segments":{"start":4},"tempo":1.0,"no_stems":true})");
  json::Value copy = written(1.2, "F#m");
  // The source had no key; the copy gets one all the same.
  EXPECT_EQ(json::to_text(copy),
            R"({"key":"F#m","language":null,"no_stems":true,"segments":{"start":4},"tempo":1.2})");
}

TEST_F(TempoTranscript, Refusals) {
  const fs::path transcript = cached(std::string(kHash) + "_transcript.json");
  EXPECT_EQ(error_of([&] { written(1.2); }), "No such file or directory (os error 2)");
  // Valid JSON, but the tempo and key can only be set in an object.
  test::write_text(transcript, "[1,2]");
  EXPECT_EQ(error_of([&] { written(1.2); }), "transcript is not a JSON object");
  test::write_text(transcript, "{\"segments\":");
  // The text ends right after the colon, its twelfth character, where a value should begin.
  EXPECT_EQ(error_of([&] { written(1.2); }), "EOF while parsing a value at line 1 column 12");
  // The hash becomes part of a file name, so one that could lead out of the cache is refused
  // before a path is built from it.
  EXPECT_EQ(error_of([&] { write_tempo_transcript(cache(), "../x", "C", 1.2); }),
            "invalid file hash");
  // None of the failed attempts may leave a copy, since a copy that exists is later used without a
  // check.
  EXPECT_FALSE(fs::exists(cached(std::string(kHash) + "_transcript_1.2.json")));
}

TEST_F(TempoTranscript, TheTranscriptToPlayFollowsTheStoredTempo) {
  const fs::path plain = cached(std::string(kHash) + "_transcript.json");
  const auto song_at = [&](double tempo, std::optional<std::string> key) {
    Song song = test::make_song(1);
    song.key = std::move(key);
    song.tempo = tempo;
    return song;
  };
  test::write_text(plain, kTranscript);
  struct Case {
    std::optional<Song> song;
    std::string file;
  };
  // The plain transcript serves when there is no song, when the song has no key to write into a
  // copy, and when the tempo normalises to 1.0, as 1.04, 0 and NaN do. Only 1.25 with a key,
  // rounded to 1.3, leads to a scaled copy.
  const std::vector<Case> cases = {
      {std::nullopt, "_transcript.json"},
      {song_at(1.3, std::nullopt), "_transcript.json"},
      {song_at(1.04, "C"), "_transcript.json"},
      {song_at(0.0, "C"), "_transcript.json"},
      {song_at(std::numeric_limits<double>::quiet_NaN(), "C"), "_transcript.json"},
      {song_at(1.25, "C"), "_transcript_1.3.json"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tempo_transcript_to_play(cache(), kHash, c.song), cached(kHash + c.file));
  }
  // Only the song at 1.25 needed a copy, and it holds the normalised tempo and the key.
  EXPECT_EQ(cache_files(), (std::vector<std::string>{std::string(kHash) + "_transcript.json",
                                                     std::string(kHash) + "_transcript_1.3.json"}));
  EXPECT_EQ(json::parse(test::read_text(cached(std::string(kHash) + "_transcript_1.3.json")))
                .find("tempo")
                ->as_float(),
            1.3);
  // A copy that exists is used as it is.
  test::write_text(cached(std::string(kHash) + "_transcript_1.3.json"), "{}");
  tempo_transcript_to_play(cache(), kHash, song_at(1.3, "C"));
  EXPECT_EQ(test::read_text(cached(std::string(kHash) + "_transcript_1.3.json")), "{}");
}

TEST_F(TempoTranscript, AMissingTranscriptIsLoggedAndTheUnscaledPathAnswered) {
  Song song = test::make_song(1);
  song.key = "C";
  song.tempo = 1.3;
  // Has to be in place before the call, which writes its message to stderr.
  test::CapturedStderr log;
  // The caller gets a path and no exception, even though no file is there in this case.
  EXPECT_EQ(tempo_transcript_to_play(cache(), kHash, song),
            cached(std::string(kHash) + "_transcript.json"));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[playback] Failed to build tempo 1.3 "
                                                  "transcript: No such file or directory (os "
                                                  "error 2)"});
}

class LoadTranscript : public MediaTest {};

TEST_F(LoadTranscript, FromTheCacheOrTheBundle) {
  // An unknown song reads the cache's transcript, which may be missing.
  EXPECT_EQ(load_transcript(kHash), std::nullopt);
  test::write_text(cached(std::string(kHash) + "_transcript.json"), R"({"from":"cache"})");
  EXPECT_EQ(json::to_text(*load_transcript(kHash)), R"({"from":"cache"})");
  // It has the right length of 32, but G is not a hexadecimal digit.
  EXPECT_EQ(error_of([] { load_transcript("0000000000000000000000000000000G"); }),
            "invalid file hash");

  // A bundle song whose transcript was never extracted reads the bundle's.
  const std::string bundle_hash = test::make_song(2).file_hash;
  // The upper-case extension still marks the song as a bundle.
  const fs::path bundle = dir_ / "song.KVX";
  test::write_bundle(bundle, bundle_hash, {{"transcript.json", R"({"from":"bundle"})"}});
  store(test::make_song(2, bundle.string()));
  EXPECT_EQ(json::to_text(*load_transcript(bundle_hash)), R"({"from":"bundle"})");
  // Once the cache has a transcript it wins over the one in the bundle.
  test::write_text(cached(bundle_hash + "_transcript.json"), R"({"from":"cache"})");
  EXPECT_EQ(json::to_text(*load_transcript(bundle_hash)), R"({"from":"cache"})");

  // A bundle without one has none; a transcript that is there but cannot be read is an error.
  const std::string bare_hash = test::make_song(3).file_hash;
  const fs::path bare = dir_ / "bare.kvx";
  test::write_bundle(bare, bare_hash, {{"audio.mp3", "a"}});
  store(test::make_song(3, bare.string()));
  EXPECT_EQ(load_transcript(bare_hash), std::nullopt);
  // A directory in the transcript's place exists but cannot be read as a file. The error has to
  // come through; answering that there is none, as just before, would hide it.
  fs::create_directories(cached(bare_hash + "_transcript.json"));
  EXPECT_EQ(error_of([&] { load_transcript(bare_hash); }), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace quill::core
