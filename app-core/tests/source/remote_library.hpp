#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "song/song.hpp"
#include "source/remote/remote_network.hpp"
#include "source/source_provider.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quill::test {

// Settings for the clients of a test: the test CA trusted, and time-outs that a busy machine does
// not reach while a fake answers (a sync sends hundreds of requests, and any one that waited a
// moment too long would end it).
core::RemoteNetwork quick_network();
// The same with time-outs of a second, for the tests of a server that stops answering.
core::RemoteNetwork impatient_network();

// A JPEG image as far as a cover check can tell: its signature, then `text`.
std::string jpeg_image(std::string_view text);

// A data directory with a fresh library database installed as the library connection and a
// songs cache, for the media-server sources.
class RemoteLibrary {
 public:
  RemoteLibrary();

  std::filesystem::path cache() const { return dir_ / "data" / "cache"; }
  std::filesystem::path data() const { return dir_ / "data"; }

  // A sync context under a fresh scan generation.
  core::SyncContext fresh_scan() const;

  // The stored songs of an origin kind, by item id.
  std::map<std::string, core::Song> songs(const std::string& kind) const;
  // Each playlist as "id name: item item", by id.
  std::vector<std::string> playlists() const;
  // The library meta's scan count.
  std::int64_t meta_count() const;
  // Stores the settings with `source` as config.json.
  void configure(const core::LibrarySource& source) const;

 private:
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace quill::test
