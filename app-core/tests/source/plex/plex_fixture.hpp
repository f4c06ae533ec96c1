#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "library_db/store/connection.hpp"
#include "source/plex/plex_source.hpp"
#include "source/plex/plex_test_network.hpp"
#include "support/plex_fake.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quill::core::plex_test {

// Small images of the three formats covers come in, and bytes that are no image.
std::string jpeg_bytes(char tag = 'a');
std::string png_bytes();
std::string webp_bytes();

// A fresh data folder with its library database and songs cache, and a fake Plex server with
// section "1" ("Music").
class PlexLibraryTest : public ::testing::Test {
 protected:
  PlexLibraryTest();

  std::filesystem::path cache() const { return dir_ / "data" / "cache" / "songs"; }
  PlexSourceConfig config(std::vector<std::string> sections = {"1"}) const;
  std::unique_ptr<PlexSource> source(std::vector<std::string> sections = {"1"}) const;
  // Runs a sync under a new scan generation.
  void sync(PlexSource& source);
  // Stored songs by item id.
  std::map<std::string, Song> songs() const;
  std::vector<std::string> item_ids() const;
  // (playlist id, name, item ids in order).
  std::vector<std::tuple<std::string, std::string, std::vector<std::string>>> playlists() const;
  std::pair<std::string, std::int64_t> meta() const;
  SqliteDb inspect() const;

  test::TempDir dir_;
  test::ScopedEnv env_;
  std::unique_ptr<test::FakePlexServer> server_;
  PlexNetwork network_ = quick_network();
};

}  // namespace quill::core::plex_test
