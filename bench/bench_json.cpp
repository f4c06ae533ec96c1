// Throughput of the JSON layer on a library-sized document: a ~1 MB array of song records.
//
//   json/parse/*         text to a generic value: ours (json::parse) and nlohmann's
//   json/write/*         generic value to compact text: ours (to_text) and nlohmann's dump()
//   json/typed_decode    text to std::vector<BenchSong> through decode_text + read_list +
//   read_record json/typed_encode    std::vector<BenchSong> to compact text through an Encoder
//   function
//
// Every benchmark counts the size of the same document, so MB/s figures compare directly.
// After the runs one summary line per pair gives the ratio of our throughput to nlohmann's.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/fields.hpp"
#include "json/text_decoder.hpp"
#include "json/writer.hpp"

namespace json = quill::json;
namespace fs = std::filesystem;

namespace {

// --- the record: the shape of a library song ---

struct Usdx {
  fs::path txt_path;
  fs::path audio;
  std::optional<fs::path> vocals;
  std::optional<fs::path> instrumental;
  std::optional<fs::path> video;
  bool operator==(const Usdx&) const = default;
};

struct Origin {
  enum class Kind : std::uint8_t { LocalFile, Plex };
  Kind kind = Kind::LocalFile;
  std::string item_id;
  std::string part_key;
  std::optional<std::string> container;
  std::optional<std::string> cover_tag;
  bool operator==(const Origin&) const = default;
};

enum class TranscriptSource : std::uint8_t { Lyrics, Generated, Usdx, Lrc };
constexpr std::array<std::string_view, 4> kTranscriptSources = {"Lyrics", "Generated", "Usdx",
                                                                "Lrc"};

struct BenchSong {
  fs::path path;
  std::string file_hash;
  std::string title;
  std::string artist;
  std::string album;
  double duration_secs = 0;
  std::optional<fs::path> album_art_path;
  bool is_analyzed = false;
  std::optional<std::string> language;
  std::optional<TranscriptSource> transcript_source;
  std::optional<std::string> key;
  std::optional<std::string> override_key;
  double tempo = 1.0;
  std::int32_t key_offset = 0;
  bool is_video = false;
  std::optional<Usdx> usdx;
  Origin origin;
  bool no_stems = false;
  bool operator==(const BenchSong&) const = default;
};

using P = json::Presence;

constexpr std::array<json::Field, 18> kSongFields = {{
    {"path", P::Required},
    {"file_hash", P::Required},
    {"title", P::Required},
    {"artist", P::Required},
    {"album", P::Required},
    {"duration_secs", P::Required},
    {"album_art_path", P::Optional},
    {"is_analyzed", P::Required},
    {"language", P::Optional},
    {"transcript_source", P::Optional},
    {"key", P::Optional},
    {"override_key", P::Optional},
    {"tempo", P::Defaulted},
    {"key_offset", P::Defaulted},
    {"is_video", P::Required},
    {"usdx", P::Defaulted},
    {"origin", P::Defaulted},
    {"no_stems", P::Defaulted},
}};
constexpr json::RecordShape kSongShape{"BenchSong", kSongFields};

constexpr std::array<json::Field, 5> kUsdxFields = {{
    {"txt_path", P::Required},
    {"audio", P::Required},
    {"vocals", P::Defaulted},
    {"instrumental", P::Defaulted},
    {"video", P::Defaulted},
}};
constexpr json::RecordShape kUsdxShape{"UsdxBundle", kUsdxFields};

constexpr std::array<std::string_view, 2> kOriginKinds = {"local_file", "plex"};
constexpr json::TaggedShape kOriginShape{"kind", "SongOrigin", kOriginKinds};
constexpr std::array<json::Field, 4> kPlexFields = {{
    {"item_id", P::Required},
    {"part_key", P::Required},
    {"container", P::Optional},
    {"cover_tag", P::Optional},
}};

std::optional<fs::path> read_optional_path(json::Decoder& d) {
  return json::read_optional(d, json::read_path);
}
std::optional<std::string> read_optional_text(json::Decoder& d) {
  return json::read_optional(d, json::read_text);
}

Usdx read_usdx(json::Decoder& d) {
  Usdx u;
  json::read_record(d, kUsdxShape, [&](std::size_t index, json::Decoder& f) {
    switch (index) {
      case 0:
        u.txt_path = json::read_path(f);
        break;
      case 1:
        u.audio = json::read_path(f);
        break;
      case 2:
        u.vocals = read_optional_path(f);
        break;
      case 3:
        u.instrumental = read_optional_path(f);
        break;
      default:
        u.video = read_optional_path(f);
        break;
    }
  });
  return u;
}

Origin read_origin(json::Decoder& d) {
  Origin o;
  json::read_tagged(d, kOriginShape, [&](std::size_t variant, const json::TaggedFields& fields) {
    o.kind = static_cast<Origin::Kind>(variant);
    if (o.kind == Origin::Kind::LocalFile) return;
    fields.read("Plex", kPlexFields, [&](std::size_t index, json::Decoder& f) {
      switch (index) {
        case 0:
          o.item_id = json::read_text(f);
          break;
        case 1:
          o.part_key = json::read_text(f);
          break;
        case 2:
          o.container = read_optional_text(f);
          break;
        default:
          o.cover_tag = read_optional_text(f);
          break;
      }
    });
  });
  return o;
}

BenchSong read_song(json::Decoder& d) {
  BenchSong s;
  json::read_record(d, kSongShape, [&](std::size_t index, json::Decoder& f) {
    switch (index) {
      case 0:
        s.path = json::read_path(f);
        break;
      case 1:
        s.file_hash = json::read_text(f);
        break;
      case 2:
        s.title = json::read_text(f);
        break;
      case 3:
        s.artist = json::read_text(f);
        break;
      case 4:
        s.album = json::read_text(f);
        break;
      case 5:
        s.duration_secs = json::read_f64(f);
        break;
      case 6:
        s.album_art_path = read_optional_path(f);
        break;
      case 7:
        s.is_analyzed = json::read_bool(f);
        break;
      case 8:
        s.language = read_optional_text(f);
        break;
      case 9:
        s.transcript_source = json::read_optional(f, [](json::Decoder& e) {
          return json::read_unit_enum<TranscriptSource>(e, kTranscriptSources);
        });
        break;
      case 10:
        s.key = read_optional_text(f);
        break;
      case 11:
        s.override_key = read_optional_text(f);
        break;
      case 12:
        s.tempo = json::read_f64(f);
        break;
      case 13:
        s.key_offset = json::read_i32(f);
        break;
      case 14:
        s.is_video = json::read_bool(f);
        break;
      case 15:
        s.usdx = json::read_optional(f, read_usdx);
        break;
      case 16:
        s.origin = read_origin(f);
        break;
      default:
        s.no_stems = json::read_bool(f);
        break;
    }
  });
  return s;
}

std::vector<BenchSong> read_songs(json::Decoder& d) {
  return json::read_list(d, read_song);
}

void write_origin(json::Encoder& e, const Origin& o) {
  e.begin_object();
  e.key("kind");
  e.string(kOriginKinds[static_cast<std::size_t>(o.kind)]);
  if (o.kind == Origin::Kind::Plex) {
    e.key("item_id");
    e.string(o.item_id);
    e.key("part_key");
    e.string(o.part_key);
    e.key("container");
    e.optional_string(o.container);
    e.key("cover_tag");
    e.optional_string(o.cover_tag);
  }
  e.end_object();
}

void write_usdx(json::Encoder& e, const Usdx& u) {
  e.begin_object();
  e.key("txt_path");
  e.path(u.txt_path);
  e.key("audio");
  e.path(u.audio);
  e.key("vocals");
  e.optional_path(u.vocals);
  e.key("instrumental");
  e.optional_path(u.instrumental);
  e.key("video");
  e.optional_path(u.video);
  e.end_object();
}

void write_song(json::Encoder& e, const BenchSong& s) {
  e.begin_object();
  e.key("path");
  e.path(s.path);
  e.key("file_hash");
  e.string(s.file_hash);
  e.key("title");
  e.string(s.title);
  e.key("artist");
  e.string(s.artist);
  e.key("album");
  e.string(s.album);
  e.key("duration_secs");
  e.f64(s.duration_secs);
  e.key("album_art_path");
  e.optional_path(s.album_art_path);
  e.key("is_analyzed");
  e.boolean(s.is_analyzed);
  e.key("language");
  e.optional_string(s.language);
  e.key("transcript_source");
  if (s.transcript_source) {
    e.string(kTranscriptSources[static_cast<std::size_t>(*s.transcript_source)]);
  } else {
    e.null();
  }
  e.key("key");
  e.optional_string(s.key);
  e.key("override_key");
  e.optional_string(s.override_key);
  e.key("tempo");
  e.f64(s.tempo);
  e.key("key_offset");
  e.i64(s.key_offset);
  e.key("is_video");
  e.boolean(s.is_video);
  e.key("usdx");
  if (s.usdx) {
    write_usdx(e, *s.usdx);
  } else {
    e.null();
  }
  e.key("origin");
  write_origin(e, s.origin);
  e.key("no_stems");
  e.boolean(s.no_stems);
  e.end_object();
}

void write_songs(json::Encoder& e, const std::vector<BenchSong>& songs) {
  e.begin_array();
  for (const BenchSong& s : songs) write_song(e, s);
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

std::vector<BenchSong> make_songs(std::size_t count) {
  Rng rng;
  std::vector<BenchSong> songs;
  songs.reserve(count);
  for (std::size_t n = 0; n < count; ++n) {
    BenchSong s;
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
      s.usdx = Usdx{dir / "song.txt", dir / "song.mp3", std::nullopt, std::nullopt,
                    rng.chance(50) ? std::optional<fs::path>(dir / "video.mp4") : std::nullopt};
    }
    if (rng.chance(30)) {
      s.origin.kind = Origin::Kind::Plex;
      s.origin.item_id = std::to_string(10'000 + rng.below(90'000));
      s.origin.part_key = "/library/parts/" + s.origin.item_id + "/1600000000/file.flac";
      s.origin.container = rng.pick(kContainers);
      if (rng.chance(80)) {
        s.origin.cover_tag = "/library/metadata/" + s.origin.item_id + "/thumb/1600000000";
      }
    }
    s.no_stems = rng.chance(5);
    songs.push_back(std::move(s));
  }
  return songs;
}

std::string encode_songs(const std::vector<BenchSong>& songs) {
  return json::encode_text([&](json::Encoder& e) { write_songs(e, songs); });
}

// --- benchmarks and summary ---

struct Document {
  std::vector<BenchSong> songs;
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

// The console output, plus the throughput of each benchmark for the summary.
class Reporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean") continue;
      const auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) mb_per_s[run.run_name.function_name] = it->second / 1e6;
    }
  }
  std::map<std::string, double> mb_per_s;
};

void print_ratio(const Reporter& r, const char* label, const std::string& ours,
                 const std::string& theirs) {
  const auto a = r.mb_per_s.find(ours);
  const auto b = r.mb_per_s.find(theirs);
  if (a == r.mb_per_s.end() || b == r.mb_per_s.end()) return;
  std::printf("%-34s %8.1f MB/s vs %-20s %8.1f MB/s  ratio %.2f\n", label, a->second,
              theirs.c_str(), b->second, a->second / b->second);
}

}  // namespace

int main(int argc, char** argv) {
  Document doc;
  doc.songs = make_songs(1900);
  doc.text = encode_songs(doc.songs);
  doc.value = json::parse(doc.text);
  doc.nl = nlohmann::json::parse(doc.text);

  // Measure only what works: the document must survive both typed directions.
  const std::vector<BenchSong> decoded = json::decode_text(doc.text, read_songs);
  if (decoded != doc.songs || encode_songs(decoded) != doc.text) {
    std::fprintf(stderr, "bench_json: the song document does not round-trip\n");
    return 1;
  }
  std::printf("document: %zu songs, %zu bytes\n", doc.songs.size(), doc.text.size());

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  register_benchmarks(doc);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nsummary (ours / nlohmann, throughput; above 1.00 is faster):\n");
  print_ratio(reporter, "parse to a value  json::parse", "json/parse/quill", "json/parse/nlohmann");
  print_ratio(reporter, "write a value     to_text", "json/write/quill", "json/write/nlohmann");
  print_ratio(reporter, "typed decode      decode_text", "json/typed_decode/quill",
              "json/parse/nlohmann");
  print_ratio(reporter, "typed encode      encode_text", "json/typed_encode/quill",
              "json/write/nlohmann");
  return 0;
}
