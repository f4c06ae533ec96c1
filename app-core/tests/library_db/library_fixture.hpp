#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "library_db/library_connection.hpp"
#include "library_db/store/connection.hpp"
#include "song/song.hpp"
#include "support/temp_dir.hpp"

namespace quill::test {

// A fresh songs.db in a temporary folder, installed as the process-wide library connection.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { core::install_library_connection(core::open_library_db(db_path())); }
  // A store's last fold of the log runs beside it; it ends before the folder goes.
  ~LibraryTest() override { core::library_connection().wait_for_log_fold(); }

  std::filesystem::path db_path() const { return dir_ / "songs.db"; }

  // A second connection on the same file, for looking at what the library wrote.
  core::SqliteDb inspect() const { return core::SqliteDb::open(db_path().string(), false); }

  std::int64_t count(const std::string& sql) const {
    core::SqliteDb db = inspect();
    core::Statement statement = db.prepare(sql);
    return statement.step() ? statement.column_int64(0) : -1;
  }

  TempDir dir_;
};

// A local song with the fields the tests look at; the hash is 32 hex digits made from `n`.
inline core::Song make_song(int n, const std::string& path = {}) {
  char hash[33];
  std::snprintf(hash, sizeof hash, "%032x", n);
  core::Song song;
  song.path = path.empty() ? "/music/song" + std::to_string(n) + ".mp3" : path;
  song.file_hash = hash;
  song.title = "Title " + std::to_string(n);
  song.artist = "Artist";
  song.album = "Album";
  song.duration_secs = 180.5;
  return song;
}

}  // namespace quill::test
