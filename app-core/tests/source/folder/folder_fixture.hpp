#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "source/folder/folder_source.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quill::test {

// A data directory whose vendor folder has ffmpeg (for video probing), a fresh library
// database installed as the library connection, and a songs cache.
class FolderLibrary {
 public:
  FolderLibrary();

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path cache() const { return dir_ / "data" / "cache"; }

  // Runs one sync under a fresh scan generation.
  void sync(core::FolderSource& source);

  // Stored song paths, sorted.
  std::vector<std::string> paths() const;
  std::string hash_of(const std::filesystem::path& path) const;
  // Each playlist as "name: file file", by name.
  std::vector<std::string> playlists() const;

 private:
  TempDir dir_;
  ScopedEnv env_;
};

// Media fixtures made once per test program with Debian's ffmpeg and sox, then copied.
// `name` picks the format by its extension; the title tag is `title`.
void make_audio(const std::filesystem::path& path, const std::string& title);
void make_video(const std::filesystem::path& path);
void make_wav_with_sox(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, std::string_view text);

// UltraStar readers for tests: a ".txt" with #TITLE and #MP3 is a song whose audio is the #MP3
// file beside it.
core::FolderSongReaders readers_with_usdx();

}  // namespace quill::test
