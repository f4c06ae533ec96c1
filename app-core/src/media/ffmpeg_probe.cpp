#include "media/ffmpeg_probe.hpp"

#include <charconv>
#include <chrono>
#include <vector>

#include "core_error/core_error.hpp"
#include "media/utf8_lossy.hpp"
#include "platform/process.hpp"

namespace quill::core {

namespace {

// Long enough for a slow disk, short enough that a stalled network share cannot hold up a
// library scan for good.
constexpr std::chrono::seconds kFfmpegTimeout{60};

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// A piece of "h:m:s" that does not read as a number counts as 0.
double duration_piece(std::string_view text) {
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return 0.0;
  return value;
}

double parse_duration(std::string_view rest) {
  rest = trim(rest.substr(0, rest.find(',')));
  std::vector<std::string_view> pieces;
  for (;;) {
    const auto colon = rest.find(':');
    pieces.push_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (pieces.size() != 3) return 0.0;
  return duration_piece(pieces[0]) * 3600 + duration_piece(pieces[1]) * 60 +
         duration_piece(pieces[2]);
}

// ffmpeg reads the file we opened and checked through its descriptor 3. It echoes its input's
// name in the description we parse, so a name of its own would let a file name holding a line
// such as "  Duration: 12:34:56.00" change the result; this name is always the same, and no
// file name can pass for an option or for one of ffmpeg's URL protocols either.
constexpr const char* kInputArgument = "/dev/fd/3";

}  // namespace

std::optional<std::string> parse_probe_line(std::string_view line, std::string_view key) {
  // Keys are ASCII, and no non-ASCII character lower-cases to one of their letters, so an
  // ASCII comparison is the same as comparing the lower-cased line.
  if (line.size() < key.size()) return std::nullopt;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (ascii_lower(line[i]) != key[i]) return std::nullopt;
  }
  std::string_view rest = line.substr(key.size());
  while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
  if (rest.empty() || rest.front() != ':') return std::nullopt;
  const std::string_view value = trim(rest.substr(1));
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

std::optional<RawProbe> parse_ffmpeg_info(std::string_view description) {
  RawProbe probe;
  std::string audio_stream_title;
  bool duration_found = false;
  // The container's metadata comes first; its duration, chapters, programs and streams follow.
  bool in_container_header = true;
  bool in_audio_stream = false;
  while (!description.empty()) {
    const auto newline = description.find('\n');
    std::string_view line = description.substr(0, newline);
    description.remove_prefix(newline == std::string_view::npos ? description.size() : newline + 1);
    line = trim(line);

    if (line.starts_with("Stream #") || line.starts_with("Chapter #") ||
        line.starts_with("Program ")) {
      in_container_header = false;
      in_audio_stream =
          line.starts_with("Stream #") && line.find(" Audio:") != std::string_view::npos;
    }
    if (line.starts_with("Duration:")) {
      in_container_header = false;
      probe.duration_secs = parse_duration(line.substr(9));
      duration_found = true;
    }
    if (in_container_header && probe.title.empty()) {
      if (auto title = parse_probe_line(line, "title")) probe.title = std::move(*title);
    }
    if (in_audio_stream && audio_stream_title.empty()) {
      if (auto title = parse_probe_line(line, "title")) audio_stream_title = std::move(*title);
    }
    if (auto artist = parse_probe_line(line, "artist")) probe.artist = std::move(*artist);
    if (auto album = parse_probe_line(line, "album")) probe.album = std::move(*album);
  }
  if (!duration_found) return std::nullopt;
  if (probe.title.empty()) probe.title = std::move(audio_stream_title);
  return probe;
}

RawProbe probe_video(const std::filesystem::path& ffmpeg, const std::filesystem::path& path,
                     int file) {
  ProcessResult run;
  try {
    run = run_process(ProcessSpec{
        .program = ffmpeg,
        .args = {"-nostdin", "-i", kInputArgument},
        .timeout = kFfmpegTimeout,
        .working_dir = std::nullopt,
        .input_fd = file,
    });
  } catch (const CoreError& error) {
    throw CoreError::message("failed reading " + path_display(path) + ": " + error.what());
  }
  if (run.timed_out) {
    throw CoreError::message("failed reading " + path_display(path) +
                             ": ffmpeg did not finish in " +
                             std::to_string(kFfmpegTimeout.count()) + " s");
  }
  // ffmpeg's exit status says nothing here: without an output file it always "fails".
  auto probe = parse_ffmpeg_info(utf8_lossy(run.stderr_data));
  if (!probe) throw CoreError::message("failed reading " + path_display(path));
  return std::move(*probe);
}

std::optional<std::string> video_first_frame(const std::filesystem::path& ffmpeg, int file) {
  try {
    ProcessResult run = run_process(ProcessSpec{
        .program = ffmpeg,
        .args = {"-nostdin", "-i", kInputArgument, "-vframes", "1", "-f", "image2pipe", "-c:v",
                 "mjpeg", "-vf", "scale=300:-1", "-v", "error", "pipe:1"},
        .timeout = kFfmpegTimeout,
        .working_dir = std::nullopt,
        .input_fd = file,
    });
    if (!run.succeeded() || run.stdout_data.empty()) return std::nullopt;
    return std::move(run.stdout_data);
  } catch (const CoreError&) {
    return std::nullopt;
  }
}

}  // namespace quill::core
