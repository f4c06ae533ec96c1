#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "config/app_config.hpp"
#include "json/writer.hpp"

namespace quill::core {

// One analyze request (plain functions below; any thread). Fields in the order they are written
// (ascending key order); an absent optional and a false flag are left out of the line.
struct AnalyzeRequest {
  std::string align_backend;
  std::filesystem::path audio_path;
  std::uint32_t batch_size = 8;
  std::uint32_t beam_size = 8;
  std::filesystem::path cache_path;
  std::string engine;
  std::string hash;
  std::optional<std::string> language;
  std::optional<std::filesystem::path> lyrics;
  std::string model;
  std::string separator;
  bool skip_separation = false;
  bool skip_transcription = false;
  double vocal_detection_threshold_pct = 0.15;
};

// The request with the settings' analysis fields and their defaults ("whisperx", 8, 8,
// "whisper", "large-v3", "karaoke", 0.15 limited to 0..1); no language, lyrics or skip flags.
AnalyzeRequest analyze_request_from_settings(const AppConfig& settings,
                                             const std::filesystem::path& audio_path,
                                             const std::filesystem::path& cache_path,
                                             std::string hash);

// The compact line, without line ending. Paths are written as UTF-8 text with invalid parts
// replaced by U+FFFD; never throws for a path.
std::string analyze_request_line(const AnalyzeRequest& request);

}  // namespace quill::core
