#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library_db/store/sqlite.hpp"
#include "song/song.hpp"
#include "support/temp_dir.hpp"

// A fresh songs.db made the process-wide library connection, and quick ways to fill it.
namespace quill::test {

// A song at `path` with a hash derived from the path, unless given.
core::Song make_song(std::string path, std::string title, std::string artist = "Artist",
                     std::string album = "Album");

class ListingLibrary {
 public:
  ListingLibrary();

  // Stores the songs as they are, in order (row ids follow the order).
  void add(const std::vector<core::Song>& songs);
  void queue(std::string_view file_hash, std::string_view status);
  // A playlist with these song paths at positions 0, 1, ...
  void playlist(std::string_view id, std::string_view name, const std::vector<std::string>& paths);
  void set_meta(std::string_view folder, std::int64_t scan_count);
  // Runs raw SQL for states no operation makes (a broken payload, a deleted meta row).
  void exec(const std::string& sql);

  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
};

// The titles of songs, in order.
std::vector<std::string> titles(const std::vector<core::Song>& songs);

}  // namespace quill::test
