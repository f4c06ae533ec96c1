#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quill::core {

// One ffmpeg run: "-y", `args`, "-v", "error", the output path. No shell; paths are passed as
// absolute paths, so no file name can pass for an option or a protocol ("concat:", "http:").
struct FfmpegJob {
  std::vector<std::string> args;
  std::filesystem::path output;
  // The fixed text a non-zero exit gives, followed by the exit status text.
  std::string_view failure;
  // The run is killed after this; no render waits for ever.
  std::chrono::seconds time_limit{0};
};

// A stem rendered at pitch factor `pitch` and tempo factor `tempo` (its duration divided by
// `tempo`), as MP3 at VBR quality 2.
FfmpegJob rubberband_job(const std::filesystem::path& input, const std::filesystem::path& output,
                         double pitch, double tempo);
// A legacy OGG stem as MP3 at VBR quality 2.
FfmpegJob ogg_to_mp3_job(const std::filesystem::path& input, const std::filesystem::path& output);
// A video that every page can play: H.264 4:2:0 with the index at the front, stereo 48 kHz AAC
// at 160 kb/s, no subtitle or data streams.
FfmpegJob playable_video_job(const std::filesystem::path& input,
                             const std::filesystem::path& output);

// Runs the job with <vendor>/ffmpeg. Throws CoreError: the I/O error when the program cannot
// be started; job.failure + the exit status text when it ends otherwise than with exit code 0;
// "ffmpeg did not finish within N minutes" when it ran out of time. What ffmpeg wrote to its
// standard error is logged when it fails. The output file is not checked. Any thread; blocks
// until the program has ended.
void run_ffmpeg(const FfmpegJob& job);
// The same with another program in place of the vendor directory's ffmpeg.
void run_ffmpeg_program(const std::filesystem::path& program, const FfmpegJob& job);

// "exit code: 3"; a code with its highest bit set in hexadecimal, "exit code: 0xc0000005".
std::string exit_status_text(int code);
// The shortest decimal text that reads back as the same double: "1", "0.9",
// "1.0594630943592953".
std::string shortest_decimal(double value);

}  // namespace quill::core
