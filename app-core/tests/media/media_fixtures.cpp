/*
 * Makes media files with the system's ffmpeg and runs calls that might hang under a time limit.
 * make_png goes through ffmpeg, whose failure surfaces as an exception, so a fixture is not
 * silently missing.
 */
#include "media/media_fixtures.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <thread>

#include "core_error/core_error.hpp"
#include "platform/process.hpp"

namespace quill::test {

void ffmpeg(std::vector<std::string> args) {
  // These go in front of the caller's arguments, whose last one is the output file. -nostdin and
  // -y keep ffmpeg from waiting for an answer.
  args.insert(args.begin(), {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"});
  const core::ProcessResult result = core::run_process(core::ProcessSpec{
      .program = kSystemFfmpeg, .args = std::move(args), .timeout = std::chrono::seconds(120)});
  if (!result.succeeded()) throw std::runtime_error("ffmpeg failed: " + result.stderr_data);
}

std::string error_without_blocking(const std::filesystem::path& path, std::function<void()> call) {
  // Shared with the thread, which may still be running after this function has given up and
  // returned.
  auto result = std::make_shared<std::promise<std::string>>();
  std::future<std::string> done = result->get_future();
  // Detached, so that a call that never ends cannot stop the test run with it.
  std::thread([result, call = std::move(call)] {
    try {
      call();
      result->set_value("(no error)");
    } catch (const core::CoreError& error) {
      result->set_value(error.what());
    } catch (...) {
      result->set_value("(another exception)");
    }
  }).detach();
  if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return done.get();
  ADD_FAILURE() << "blocked on " << path;
  // Opening a FIFO for writing without blocking succeeds only if a reader is there. Closing it at
  // once gives that reader an end of file.
  const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer >= 0) ::close(writer);
  if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return done.get();
  return "(blocked)";
}

std::string make_png(const std::filesystem::path& dir, const std::string& colour, int size) {
  const auto path = dir / (colour + ".png");
  const std::string dims = std::to_string(size) + "x" + std::to_string(size);
  ffmpeg({"-f", "lavfi", "-i", "color=c=" + colour + ":s=" + dims, "-frames:v", "1", path});
  return read_file(path);
}

// dir_ is declared before env_, so the folder exists when the variable is set and outlives it.
DataDirWithFfmpeg::DataDirWithFfmpeg(bool with_ffmpeg)
    : env_("QUILLBORANT_DATA_PATH", dir_.path().string()) {
  if (with_ffmpeg) {
    std::filesystem::create_directories(dir_ / "vendor");
    std::filesystem::create_symlink(kSystemFfmpeg, dir_ / "vendor" / "ffmpeg");
  }
}

}  // namespace quill::test
