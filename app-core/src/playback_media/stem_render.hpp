#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "ffmpeg/ffmpeg_run.hpp"

namespace quill::core {

// Audio files made by ffmpeg count only once they are whole: each is written to a hidden
// temporary file beside its target (".<name>.<pid>.<n>.tmp.mp3", which no stem test matches)
// and renamed over the target only after ffmpeg succeeded and the result reads as audio of the
// expected length. A failed, killed or timed-out run leaves the target as it was and removes
// the temporary file; temporaries that a killed program left are removed by the next render
// into the same folder (the living ones are held locked).

// Makes `target` with the job that `make_job` builds for a given output path. The expected
// length is the input's length divided by `tempo`, when the input's length can be read; the
// result must be within a second (or a quarter) of it, and longer than nothing in any case.
// Throws the run's CoreError, or CoreError "ffmpeg produced no usable audio for <file name>". Any
// thread.
void render_audio_file(const std::filesystem::path& input, const std::filesystem::path& target,
                       double tempo,
                       const std::function<FfmpegJob(const std::filesystem::path&)>& make_job);

// One stem at pitch factor `pitch` and tempo factor `tempo`.
void rubberband_transcode(const std::filesystem::path& input, const std::filesystem::path& output,
                          double pitch, double tempo);

// Runs `first` on a thread of its own and `second` on the caller's, and waits for both. Throws
// the first's error, else the second's; anything but a CoreError escaping one of them is
// reported as CoreError "<label> thread panicked" ("instrumental transform"). Caller's thread.
void run_both(const std::function<void()>& first, std::string_view first_label,
              const std::function<void()>& second, std::string_view second_label);

}  // namespace quill::core
