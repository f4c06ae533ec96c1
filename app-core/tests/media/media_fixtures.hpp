#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/bundle_builder.hpp"  // read_file, write_file
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quill::test {

// Debian's ffmpeg, which makes the fixtures and stands in for the vendor directory's copy.
inline const std::filesystem::path kSystemFfmpeg = "/usr/bin/ffmpeg";

// Runs the system ffmpeg quietly with these arguments; throws std::runtime_error with its
// messages when it fails.
void ffmpeg(std::vector<std::string> args);

// The text of the CoreError that `call` throws, "(no error)" when it ends without one. It must
// not block on `path`: after 10 s the test fails, and a FIFO at `path` gets a writer that leaves
// at once, so that a blocked open ends and the test can go on.
std::string error_without_blocking(const std::filesystem::path& path, std::function<void()> call);

// A one-colour PNG of the given size and colour (an ffmpeg colour name).
std::string make_png(const std::filesystem::path& dir, const std::string& colour, int size);

// A data directory (QUILLBORANT_DATA_PATH) whose vendor folder holds ffmpeg as a link to the
// system's, or no ffmpeg at all. Process-wide: single-threaded tests only.
class DataDirWithFfmpeg {
 public:
  explicit DataDirWithFfmpeg(bool with_ffmpeg = true);
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace quill::test
