/*
 * Describes ffmpeg runs as data and executes them. The three job functions fill an FfmpegJob with
 * arguments, output path, failure text and time limit but start nothing. run_ffmpeg picks the
 * vendor program and hands over to run_ffmpeg_program, which adds the common arguments, blocks
 * until the process ends and turns any failure into a CoreError after logging what ffmpeg wrote.
 */
#include "ffmpeg/ffmpeg_run.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <utility>

#include "core_error/core_error.hpp"
#include "log/log.hpp"
#include "platform/process.hpp"
#include "text/utf8.hpp"
#include "vendor/vendor_layout.hpp"

namespace quill::core {

namespace fs = std::filesystem;

namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// Rubberband runs at several times real time even on slow machines; a song of a quarter of
// an hour renders in a few minutes.
constexpr seconds kStemRenderLimit = minutes(20);
constexpr seconds kStemEncodeLimit = minutes(10);
// A long concert video at the "veryfast" preset on two cores.
constexpr seconds kVideoTranscodeLimit = minutes(180);

// Longest stretch of ffmpeg's own messages that goes into the log.
constexpr std::size_t kLoggedErrorBytes = 4096;

// When the absolute form cannot be worked out, the path is used as given instead of throwing.
std::string absolute_text(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  return ec ? path.native() : absolute.native();
}

void log_ffmpeg_errors(const std::string& stderr_data) {
  // The cut comes before the conversion, so a multi-byte character split at byte 4096 goes through
  // utf8_lossy and does not reach the log as a broken sequence.
  std::string text = utf8_lossy(std::string_view(stderr_data).substr(0, kLoggedErrorBytes));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (!text.empty()) log_warn("[ffmpeg] " + text);
}

}  // namespace

FfmpegJob rubberband_job(const fs::path& input, const fs::path& output, double pitch,
                         double tempo) {
  // Both factors are written with shortest_decimal, which ignores the locale: a decimal comma
  // would break the filter text. Pitch 0.9 and tempo 1 give "rubberband=pitch=0.9:tempo=1".
  std::string filter =
      "rubberband=pitch=" + shortest_decimal(pitch) + ":tempo=" + shortest_decimal(tempo);
  return FfmpegJob{
      .args = {"-i", absolute_text(input), "-af", std::move(filter), "-c:a", "libmp3lame", "-q:a",
               "2"},
      .output = output,
      .failure = "ffmpeg rubberband failed with status ",
      .time_limit = kStemRenderLimit,
  };
}

FfmpegJob ogg_to_mp3_job(const fs::path& input, const fs::path& output) {
  return FfmpegJob{
      .args = {"-i", absolute_text(input), "-c:a", "libmp3lame", "-q:a", "2"},
      .output = output,
      .failure = "ffmpeg exited with status ",
      .time_limit = kStemEncodeLimit,
  };
}

FfmpegJob playable_video_job(const fs::path& input, const fs::path& output) {
  return FfmpegJob{
      .args = {"-i",        absolute_text(input),
               "-c:v",      "libx264",
               "-preset",   "veryfast",
               "-crf",      "23",
               "-pix_fmt",  "yuv420p",
               "-movflags", "+faststart",
               "-c:a",      "aac",
               "-b:a",      "160k",
               "-ac",       "2",
               "-ar",       "48000",
               "-sn",       "-dn"},
      .output = output,
      .failure = "ffmpeg playable-video transcode failed with status ",
      .time_limit = kVideoTranscodeLimit,
  };
}

void run_ffmpeg(const FfmpegJob& job) {
  run_ffmpeg_program(vendor_ffmpeg_path(), job);
}

void run_ffmpeg_program(const fs::path& program, const FfmpegJob& job) {
  std::vector<std::string> args;
  // Four more than the job's own: "-y", "-v", "error" and the output path.
  args.reserve(job.args.size() + 4);
  args.emplace_back("-y");
  args.insert(args.end(), job.args.begin(), job.args.end());
  args.emplace_back("-v");
  args.emplace_back("error");
  // The output must stay last, since ffmpeg applies the options before an output name to that
  // output. "-y" lets it overwrite an existing file; without it ffmpeg would ask or refuse.
  args.push_back(absolute_text(job.output));

  const ProcessResult result = run_process(ProcessSpec{
      .program = program,
      .args = std::move(args),
      .timeout = job.time_limit,
  });
  if (result.succeeded()) return;
  log_ffmpeg_errors(result.stderr_data);
  // Tested before the exit code, so a run stopped for its time limit is reported as such and not
  // by the way its process ended.
  if (result.timed_out) {
    // Whole minutes, rounded down: the limit of 1200 seconds for a stem render reads as 20.
    const auto limit = std::chrono::duration_cast<minutes>(job.time_limit).count();
    throw CoreError::message("ffmpeg did not finish within " + std::to_string(limit) + " minutes");
  }
  if (result.exit_code) {
    throw CoreError::message(std::string(job.failure) + exit_status_text(*result.exit_code));
  }
  // Ended by a signal: there is no exit code to show.
  throw CoreError::message(std::string(job.failure) + "terminated by a signal");
}

std::string exit_status_text(int code) {
  // The unsigned view makes the top bit testable and prints without a sign: -1073741819 has the
  // bits 0xc0000005. At most eight digits and the terminator are written, so 16 bytes are enough.
  const auto bits = static_cast<std::uint32_t>(code);
  if ((bits & 0x8000'0000u) == 0) return "exit code: " + std::to_string(code);
  std::array<char, 16> hex{};
  const int n = std::snprintf(hex.data(), hex.size(), "%x", bits);
  return "exit code: 0x" + std::string(hex.data(), static_cast<std::size_t>(n));
}

std::string shortest_decimal(double value) {
  // The longest shortest-form double takes 24 characters, so 32 always hold it. The fallback "1"
  // is the neutral factor for both pitch and tempo.
  std::array<char, 32> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return ec == std::errc() ? std::string(buffer.data(), end) : std::string("1");
}

}  // namespace quill::core
