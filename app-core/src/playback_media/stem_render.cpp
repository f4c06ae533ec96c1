#include "playback_media/stem_render.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "core_error/core_error.hpp"
#include "media/audio_tags.hpp"
#include "platform/held_temporary.hpp"
#include "text/utf8.hpp"

namespace quill::core {

namespace fs = std::filesystem;

namespace {

// A render differs from the expected length by MP3 padding and rubberband's rounding, and the
// input's length is only an estimate for a variable-rate MP3 without a length header; a render
// off by more than this is cut short or broken.
constexpr double kLengthToleranceSecs = 1.0;
constexpr double kLengthToleranceShare = 0.25;

fs::path temporary_beside(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  std::string name = "." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
                     std::to_string(counter.fetch_add(1)) + ".tmp.mp3";
  return target.parent_path() / name;
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A name that temporary_beside makes: ".<name>.<pid>.<n>.tmp.mp3".
bool is_render_temporary(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp.mp3";
  if (!name.starts_with('.') || !name.ends_with(kSuffix)) return false;
  name.remove_suffix(kSuffix.size());
  for (int number = 0; number < 2; ++number) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || !all_digits(name.substr(dot + 1))) {
      return false;
    }
    name = name.substr(0, dot);
  }
  return true;
}

std::optional<double> audio_length(const fs::path& path) {
  try {
    const double secs = read_audio_tags(path).duration_secs;
    if (std::isfinite(secs) && secs > 0.0) return secs;
  } catch (const CoreError&) {
  }
  return std::nullopt;
}

bool has_expected_length(const fs::path& rendered, std::optional<double> expected) {
  const std::optional<double> length = audio_length(rendered);
  if (!length) return false;
  if (!expected) return true;
  const double tolerance = std::max(kLengthToleranceSecs, *expected * kLengthToleranceShare);
  return std::abs(*length - *expected) <= tolerance;
}

// The text of what escaped `work`, none when it succeeded.
std::optional<std::string> error_of(const std::function<void()>& work, std::string_view label) {
  try {
    work();
    return std::nullopt;
  } catch (const CoreError& error) {
    return std::string(error.what());
  } catch (...) {
    return std::string(label) + " thread panicked";
  }
}

}  // namespace

void render_audio_file(const fs::path& input, const fs::path& target, double tempo,
                       const std::function<FfmpegJob(const fs::path&)>& make_job) {
  std::optional<double> expected = audio_length(input);
  if (expected) *expected /= tempo;
  // What renders killed while ffmpeg wrote (ours or an earlier run's) left here goes now.
  remove_stale_temporaries(target.parent_path(), is_render_temporary);
  // Held while ffmpeg writes into it; removed by its destructor on any failure.
  HeldTemporary temporary = HeldTemporary::create(temporary_beside(target));
  run_ffmpeg(make_job(temporary.path()));
  if (!has_expected_length(temporary.path(), expected)) {
    throw CoreError::message("ffmpeg produced no usable audio for " +
                             display_path(target.filename()));
  }
  temporary.rename_to(target);
}

void rubberband_transcode(const fs::path& input, const fs::path& output, double pitch,
                          double tempo) {
  render_audio_file(input, output, tempo, [&](const fs::path& temporary) {
    return rubberband_job(input, temporary, pitch, tempo);
  });
}

void run_both(const std::function<void()>& first, std::string_view first_label,
              const std::function<void()>& second, std::string_view second_label) {
  std::optional<std::string> first_error;
  std::thread thread;
  try {
    thread = std::thread([&] { first_error = error_of(first, first_label); });
  } catch (const std::system_error&) {
    // No thread to be had: the two run one after the other.
    first_error = error_of(first, first_label);
  }
  const std::optional<std::string> second_error = error_of(second, second_label);
  if (thread.joinable()) thread.join();
  if (first_error) throw CoreError::message(*first_error);
  if (second_error) throw CoreError::message(*second_error);
}

}  // namespace quill::core
