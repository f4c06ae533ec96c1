// The generated library of the library benchmarks: QUILL_BENCH_SONGS songs (100,000 by
// default); one artist per 20 songs with four albums each, in folders /music/<artist>/<album>/;
// accented and non-Latin words; videos, analysed songs, UltraStar songs, queue rows and a
// playlist. The same seed gives the same library, so a program that opens a library made
// by another one knows its names (generated_entries).
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "blake3/blake3.hpp"
#include "library_db/library_connection.hpp"
#include "library_db/records/playlists.hpp"
#include "library_db/records/queue_meta.hpp"
#include "library_db/records/song_records.hpp"
#include "library_db/store/connection.hpp"

namespace bench {

namespace core = quill::core;
namespace fs = std::filesystem;

constexpr int kSongsPerArtist = 20;
constexpr int kAlbumsPerArtist = 4;
constexpr std::size_t kInsertBatch = 5000;

inline int song_count() {
  const char* text = std::getenv("QUILL_BENCH_SONGS");
  const int count = text != nullptr ? std::atoi(text) : 0;
  return count > 0 ? count : 100'000;
}

inline const char* const kWords[] = {
    "love",  "night",  "heart", "fire",   "dream",    "summer",  "rain",     "dance", "light",
    "river", "moon",   "road",  "home",   "blue",     "gold",    "wild",     "city",  "ocean",
    "star",  "shadow", "Café",  "Señor",  "Ångström", "Beyoncé", "Οδυσσεύς", "사랑",  "夜",
    "fever", "storm",  "angel", "silver", "thunder",  "forever", "tonight",  "sweet", "lonely"};
constexpr int kWordCount = sizeof(kWords) / sizeof(kWords[0]);

inline std::string words(std::mt19937& rng, int count) {
  std::uniform_int_distribution<int> pick(0, kWordCount - 1);
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    text += kWords[pick(rng)];
  }
  return text;
}

// Values of the generated library that the menu-entry pages select.
struct Entries {
  std::string artist, album, artist_folder;
};

struct Names {
  std::vector<std::string> artists;
  std::vector<std::string> albums;  // kAlbumsPerArtist per artist
  Entries entries;
};

inline Names generated_names(std::mt19937& rng, int songs) {
  Names names;
  const int artist_count = std::max(1, songs / kSongsPerArtist);
  for (int i = 0; i < artist_count; ++i) {
    names.artists.push_back(words(rng, 2) + " " + std::to_string(i));
    for (int a = 0; a < kAlbumsPerArtist; ++a) names.albums.push_back(words(rng, 2));
  }
  const std::size_t middle = static_cast<std::size_t>(artist_count / 2);
  names.entries.artist = names.artists[middle];
  names.entries.album = names.artists[middle] + '\x1F' + names.albums[middle * kAlbumsPerArtist];
  names.entries.artist_folder = "/music/" + names.artists[middle] + "/";
  return names;
}

inline constexpr std::uint32_t kSeed = 20261214;

// The names of the library that GeneratedLibrary makes with `songs` songs.
inline Entries generated_entries(int songs) {
  std::mt19937 rng(kSeed);
  return generated_names(rng, songs).entries;
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Makes <dir>/songs.db with `songs` songs and installs it as the library connection. The songs
// are stored as a first scan's writer stores them (store_row_batches), handed over in batches
// of 5,000 made when the writer asks for them (in the order QUILL_BENCH_ORDER chooses, below); the
// writer's time spent on each tenth of the songs is kept (from handing over its first batch to
// asking for the next tenth's, the making of batches left out); the end of the store, from the
// writer finding no more batches to its return (the indexes a first store builds at its end), is
// kept apart. With QUILL_BENCH_REUSE set, a songs.db already there is opened as it is, for timing
// changes to the listing. `storing` runs once the connection is installed, just before the store
// begins; `stored` once the store has returned, before the queue and the playlist are set up.
class GeneratedLibrary {
 public:
  GeneratedLibrary(fs::path dir, int songs, const std::function<void()>& storing = {},
                   const std::function<void()>& stored = {})
      : dir_(std::move(dir)) {
    const bool reuse = std::getenv("QUILL_BENCH_REUSE") != nullptr && fs::exists(path());
    fs::create_directories(dir_);
    core::install_library_connection(core::open_library_db(path()));

    std::mt19937 rng(kSeed);
    const Names names = generated_names(rng, songs);
    entries_ = names.entries;
    if (reuse) return;
    const int artist_count = static_cast<int>(names.artists.size());
    std::string skipped;
    std::vector<std::string> queued;
    std::vector<std::string> playlist;
    const auto make_row = [&](int i) {
      core::Song song;
      const std::size_t artist_index = static_cast<std::size_t>(i % artist_count);
      const std::size_t album_index = artist_index * kAlbumsPerArtist +
                                      static_cast<std::size_t>(i / artist_count % kAlbumsPerArtist);
      const std::string& artist = names.artists[artist_index];
      song.artist = i % 97 == 0 ? "Unknown Artist" : artist;
      song.album = i % 89 == 0 ? "Unknown Album" : names.albums[album_index];
      song.title = words(rng, 3);
      song.path = "/music/" + artist + "/" + names.albums[album_index] + "/" + std::to_string(i) +
                  " " + song.title + (i % 20 == 0 ? ".mp4" : ".mp3");
      song.file_hash = core::hex_prefix_32(core::blake3_hash(song.path.native()));
      song.duration_secs = 120.0 + i % 240;
      song.is_video = i % 20 == 0;
      song.is_analyzed = i % 3 == 0;
      if (song.is_analyzed) {
        song.language = "en";
        song.transcript_source =
            i % 51 == 0 ? core::TranscriptSource::Usdx : core::TranscriptSource::Generated;
      }
      if (i % 500 == 1) queued.push_back(song.file_hash);
      if (i % 1000 == 2) playlist.push_back(song.path.native());
      return *core::storable_row(song, skipped);
    };

    // The song stored `made`-th: by default one artist after another, round and round, so that
    // every batch brings paths from all over the library; with QUILL_BENCH_ORDER=folders as a
    // scan's walk hands them over, each artist's folder whole, the folders in the order of their
    // numbers, which is no order of their names (as a file system that lists a directory by the
    // hashes of its names gives them).
    const char* order = std::getenv("QUILL_BENCH_ORDER");
    const bool by_folder =
        order != nullptr && std::string(order) == "folders" && songs % artist_count == 0;
    const int per_artist = songs / artist_count;
    const auto song_at = [&](int made) {
      return by_folder ? made % per_artist * artist_count + made / per_artist : made;
    };
    const int tenth = std::max(1, songs / 10);
    int made = 0;
    auto writer_since = std::chrono::steady_clock::now();
    double in_tenth = 0;
    auto ended = writer_since;
    const auto next = [&](bool) {
      in_tenth += seconds_since(writer_since);
      // The writer asks for the next tenth's first batch: the tenth before it is stored.
      if (made > 0 && made < songs && made % tenth == 0 && tenths_.size() < 9) {
        tenths_.push_back(in_tenth);
        in_tenth = 0;
      }
      std::vector<core::SongRow> batch;
      // A batch never spans two tenths.
      const int end =
          std::min({songs, made + static_cast<int>(kInsertBatch), (made / tenth + 1) * tenth});
      for (; made < end; ++made) batch.push_back(make_row(song_at(made)));
      writer_since = std::chrono::steady_clock::now();
      if (batch.empty()) ended = writer_since;  // the last time asked, when the store ends
      return batch;
    };
    if (storing) storing();
    core::store_row_batches(core::current_scan_generation(), next);
    tenths_.push_back(in_tenth);
    end_of_store_ = seconds_since(ended);
    if (stored) stored();

    for (std::size_t i = 0; i < queued.size(); ++i) {
      core::upsert_queue_entry(queued[i], i == 0 ? "analyzing" : "queued", std::nullopt,
                               std::nullopt);
    }
    core::replace_playlists(
        std::vector<core::SourcePlaylist>{{"folder:/music/mix.m3u", "Mix", playlist}},
        std::nullopt);
    core::set_library_meta("/music", songs);
  }

  fs::path path() const { return dir_ / "songs.db"; }
  const Entries& entries() const { return entries_; }
  // Seconds spent storing each tenth of the songs, in order.
  const std::vector<double>& tenths() const { return tenths_; }
  // Seconds from the writer finding no more songs to the store's return.
  double end_of_store() const { return end_of_store_; }

 private:
  fs::path dir_;
  Entries entries_;
  std::vector<double> tenths_;
  double end_of_store_ = 0;
};

// A new folder under the temporary folder.
inline fs::path temporary_folder(const char* name) {
  std::string pattern = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace bench
