// Throughput of the JSON layer on a library-sized document: a ~1 MB array of song records.
//
//   json/parse/*         text to a generic value: ours (json::parse) and nlohmann's
//   json/write/*         generic value to compact text: ours (to_text) and nlohmann's dump()
//   json/typed_decode    text to std::vector<Song> through decode_text, read_list and the song's
//                        field table (decode_song)
//   json/typed_encode    std::vector<Song> to compact text through encode_song
//
// Every benchmark counts the size of the same document, so MB/s figures compare directly.
// After the runs one summary line per pair gives the ratio of our throughput to nlohmann's,
// measured apart from the runs above with the two sides interleaved: short turns of one side,
// then the other, many times over, and the median turn of each. On a shared machine a burst of
// load then slows both sides alike instead of whichever ran at that moment.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/fields.hpp"
#include "json/text_decoder.hpp"
#include "json/writer.hpp"
#include "song/song.hpp"

namespace core = quill::core;
namespace json = quill::json;
namespace fs = std::filesystem;

namespace {

// --- the record: the library's own song codec ---

using core::Song;
using core::TranscriptSource;

std::vector<Song> read_songs(json::Decoder& d) {
  return json::read_list(d, core::decode_song);
}

void write_songs(json::Encoder& e, const std::vector<Song>& songs) {
  e.begin_array();
  for (const Song& s : songs) core::encode_song(e, s);
  e.end_array();
}

// --- the document ---

// A fixed-seed generator, so every run measures the same document.
class Rng {
 public:
  std::uint64_t next() {
    state_ += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  bool chance(std::size_t percent) { return below(100) < percent; }
  template <class T, std::size_t N>
  const T& pick(const std::array<T, N>& items) {
    return items[below(N)];
  }

 private:
  std::uint64_t state_ = 0x5EED;
};

constexpr std::array<std::string_view, 12> kTitles = {
    "Bohemian Rhapsody", "Café del Mar",      "夜に駆ける",        "Дорогой длинною",
    "Señorita",          "Don't Stop Me Now", "Tab\there",         "The \"Quoted\" One",
    "Back\\slash Blues", "Lose Yourself",     "Ça plane pour moi", "잘 지내자, 우리"};
constexpr std::array<std::string_view, 10> kArtists = {
    "Queen", "José González", "YOASOBI",          "Björk", "Sigur Rós",
    "AC/DC", "Motörhead",     "Plastic Bertrand", "BTS",   "The Beatles"};
constexpr std::array<std::string_view, 8> kAlbums = {
    "A Night at the Opera", "Veneer",        "THE BOOK",      "Homogenic",
    "Ágætis byrjun",        "Back in Black", "Ace of Spades", "Abbey Road (Remastered 2009)"};
constexpr std::array<std::string_view, 5> kLanguages = {"en", "ja", "ko", "fr", "is"};
constexpr std::array<std::string_view, 8> kKeys = {"C", "C#m", "D", "Ebm", "F#", "G", "Am", "B"};
constexpr std::array<std::string_view, 4> kContainers = {"flac", "mp3", "m4a", "ogg"};

std::string hex32(Rng& rng) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int half = 0; half < 2; ++half) {
    std::uint64_t bits = rng.next();
    for (int i = 0; i < 16; ++i, bits >>= 4) out.push_back(kHex[bits & 0xF]);
  }
  return out;
}

std::vector<Song> make_songs(std::size_t count) {
  Rng rng;
  std::vector<Song> songs;
  songs.reserve(count);
  for (std::size_t n = 0; n < count; ++n) {
    Song s;
    s.file_hash = hex32(rng);
    s.title = std::string(rng.pick(kTitles)) + " " + std::to_string(n);
    s.artist = rng.pick(kArtists);
    s.album = rng.pick(kAlbums);
    s.path = "/home/user/Music/" + s.artist + "/" + s.album + "/" + std::to_string(n % 20 + 1) +
             " - " + std::string(rng.pick(kTitles)) + ".flac";
    s.duration_secs = 90.0 + static_cast<double>(rng.below(30'000'000)) / 100'000.0;
    if (rng.chance(70)) {
      s.album_art_path = "/home/user/.cache/quillborant/songs/" + s.file_hash + "/cover.jpg";
    }
    s.is_analyzed = rng.chance(60);
    if (s.is_analyzed) {
      s.language = rng.pick(kLanguages);
      s.transcript_source = static_cast<TranscriptSource>(rng.below(4));
      s.key = rng.pick(kKeys);
    }
    if (rng.chance(15)) s.override_key = rng.pick(kKeys);
    s.tempo = static_cast<double>(8 + rng.below(5)) / 10.0;
    s.key_offset = static_cast<std::int32_t>(rng.below(13)) - 6;
    s.is_video = rng.chance(10);
    if (rng.chance(5)) {
      const fs::path dir = "/home/user/UltraStar/" + s.artist + " - " + s.title;
      s.usdx = core::UsdxBundle{
          dir / "song.txt", dir / "song.mp3", std::nullopt, std::nullopt,
          rng.chance(50) ? std::optional<fs::path>(dir / "video.mp4") : std::nullopt};
    }
    if (rng.chance(30)) {
      core::SongOrigin::Plex plex;
      plex.item_id = std::to_string(10'000 + rng.below(90'000));
      plex.part_key = "/library/parts/" + plex.item_id + "/1600000000/file.flac";
      plex.container = rng.pick(kContainers);
      if (rng.chance(80)) {
        plex.cover_tag = "/library/metadata/" + plex.item_id + "/thumb/1600000000";
      }
      s.origin = std::move(plex);
    }
    s.no_stems = rng.chance(5);
    songs.push_back(std::move(s));
  }
  return songs;
}

std::string encode_songs(const std::vector<Song>& songs) {
  return json::encode_text([&](json::Encoder& e) { write_songs(e, songs); });
}

// --- benchmarks and summary ---

struct Document {
  std::vector<Song> songs;
  std::string text;
  json::Value value;
  nlohmann::json nl;
};

void set_bytes(benchmark::State& state, const Document& doc) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(doc.text.size()));
}

void register_benchmarks(const Document& doc) {
  auto add = [](const char* name, auto fn) {
    benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond);
  };
  add("json/parse/quill", [&doc](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(json::parse(doc.text));
    set_bytes(state, doc);
  });
  add("json/parse/nlohmann", [&doc](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(doc.text));
    set_bytes(state, doc);
  });
  add("json/write/quill", [&doc](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(json::to_text(doc.value));
    set_bytes(state, doc);
  });
  add("json/write/nlohmann", [&doc](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(doc.nl.dump());
    set_bytes(state, doc);
  });
  add("json/typed_decode/quill", [&doc](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(json::decode_text(doc.text, read_songs));
    set_bytes(state, doc);
  });
  add("json/typed_encode/quill", [&doc](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(encode_songs(doc.songs));
    set_bytes(state, doc);
  });
}

// The median throughput in MB/s of `ours` and of `theirs`, in alternating turns of about 40 ms.
std::pair<double, double> interleaved(const std::function<void()>& ours,
                                      const std::function<void()>& theirs, std::size_t bytes) {
  using Clock = std::chrono::steady_clock;
  const auto turn = [&](const std::function<void()>& fn) {
    const auto start = Clock::now();
    std::size_t runs = 0;
    do {
      fn();
      ++runs;
    } while (Clock::now() - start < std::chrono::milliseconds(40));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return static_cast<double>(bytes * runs) / seconds / 1e6;
  };
  std::vector<double> a, b;
  for (int round = 0; round < 15; ++round) {
    a.push_back(turn(ours));
    b.push_back(turn(theirs));
  }
  const auto median = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  return {median(a), median(b)};
}

// The machine's load average over the last minute, as /proc/loadavg gives it.
std::string load_average() {
  std::FILE* file = std::fopen("/proc/loadavg", "r");
  if (file == nullptr) return "?";
  char text[32] = "?";
  if (std::fscanf(file, "%31s", text) != 1) text[0] = '?';
  std::fclose(file);
  return text;
}

void print_ratio(const char* label, const char* theirs_name, const std::function<void()>& ours,
                 const std::function<void()>& theirs, std::size_t bytes) {
  const std::string load = load_average();
  const auto [a, b] = interleaved(ours, theirs, bytes);
  std::printf("%-34s %8.1f MB/s vs %-20s %8.1f MB/s  ratio %.2f [load %s]\n", label, a, theirs_name,
              b, a / b, load.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Document doc;
  doc.songs = make_songs(1900);
  doc.text = encode_songs(doc.songs);
  doc.value = json::parse(doc.text);
  doc.nl = nlohmann::json::parse(doc.text);

  // Measure only what works: the document must survive both typed directions.
  const std::vector<Song> decoded = json::decode_text(doc.text, read_songs);
  if (decoded != doc.songs || encode_songs(decoded) != doc.text) {
    std::fprintf(stderr, "bench_json: the song document does not round-trip\n");
    return 1;
  }
  std::printf("document: %zu songs, %zu bytes\n", doc.songs.size(), doc.text.size());

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  register_benchmarks(doc);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const std::size_t bytes = doc.text.size();
  std::printf(
      "\nsummary (ours / nlohmann, median throughput of interleaved turns; above 1.00 is "
      "faster; target: parse and write 2.00 or more):\n");
  const auto parse_theirs = [&] { benchmark::DoNotOptimize(nlohmann::json::parse(doc.text)); };
  const auto write_theirs = [&] { benchmark::DoNotOptimize(doc.nl.dump()); };
  print_ratio(
      "parse to a value  json::parse", "json/parse/nlohmann",
      [&] { benchmark::DoNotOptimize(json::parse(doc.text)); }, parse_theirs, bytes);
  print_ratio(
      "write a value     to_text", "json/write/nlohmann",
      [&] { benchmark::DoNotOptimize(json::to_text(doc.value)); }, write_theirs, bytes);
  print_ratio(
      "typed decode      decode_text", "json/parse/nlohmann",
      [&] { benchmark::DoNotOptimize(json::decode_text(doc.text, read_songs)); }, parse_theirs,
      bytes);
  print_ratio(
      "typed encode      encode_text", "json/write/nlohmann",
      [&] { benchmark::DoNotOptimize(encode_songs(doc.songs)); }, write_theirs, bytes);
  return 0;
}
