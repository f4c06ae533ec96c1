#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "library_db/library_fixture.hpp"
#include "song/song.hpp"
#include "support/scoped_env.hpp"

namespace quill::test {

// Debian's ffmpeg: makes the fixtures and stands in for the vendor directory's copy.
inline const std::filesystem::path kSystemFfmpeg = "/usr/bin/ffmpeg";

// The file hash of the song the suite's tests work on.
inline constexpr const char* kHash = "00000000000000000000000000000001";

// Runs the system ffmpeg quietly; throws std::runtime_error with its messages when it fails.
void system_ffmpeg(std::vector<std::string> args);
// A sine tone of `hz` lasting `secs`, encoded by the file's extension (.mp3, .ogg, .wav).
void make_tone(const std::filesystem::path& path, double hz, double secs);

struct ToneMeasure {
  double secs = 0;
  double peak_hz = 0;
};
// Decodes the file and measures its length and the frequency of its strongest partial with
// numpy (Debian's python3).
ToneMeasure measure_tone(const std::filesystem::path& path);

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, std::string_view text);

// A bundle file: the entries stored as they are, with a manifest listing them in order.
void write_bundle(const std::filesystem::path& path, std::string_view file_hash,
                  const std::vector<std::pair<std::string, std::string>>& entries);

// A data directory of its own (QUILLBORANT_DATA_PATH) with a songs cache, a fresh library and
// the system ffmpeg as the vendor directory's ffmpeg. Process-wide: one test at a time.
class MediaTest : public LibraryTest {
 protected:
  void SetUp() override;

  std::filesystem::path data() const { return dir_ / "data"; }
  std::filesystem::path cache() const { return data() / "cache"; }
  std::filesystem::path vendor_ffmpeg() const { return data() / "vendor" / "ffmpeg"; }

  // Puts a shell script in place of the vendor ffmpeg (the body follows "#!/bin/sh").
  void fake_ffmpeg(const std::string& body);
  // Removes the vendor ffmpeg, so that any run fails to start.
  void no_ffmpeg();

  // Stores the song (its hash from `n`, see make_song) and gives it back.
  core::Song store(core::Song song);
  core::Song stored(const std::string& file_hash);
  void delete_all_songs();
  // The names of the songs cache's files, sorted.
  std::vector<std::string> cache_files() const;
  std::filesystem::path cached(const std::string& name) const { return cache() / name; }

  ScopedEnv data_env_{"QUILLBORANT_DATA_PATH", (dir_ / "data").string()};
};

}  // namespace quill::test
