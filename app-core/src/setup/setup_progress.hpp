#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/writer.hpp"

namespace quill::core {

// The step a progress report belongs to; written as its lower-case name.
enum class SetupStep : std::uint8_t {
  MigrateData,
  ClearVendor,
  Ffmpeg,
  Uv,
  Python,
  Venv,
  Dependencies,
  ExtractScripts,
  Videos,
  Finish,
};

inline constexpr std::array<std::string_view, 10> kSetupStepNames = {
    "migratedata", "clearvendor",  "ffmpeg",         "uv",     "python",
    "venv",        "dependencies", "extractscripts", "videos", "finish"};

// The payload of "setup-progress".
struct SetupProgress {
  SetupStep step = SetupStep::MigrateData;
  std::uint32_t percent = 0;  // share of the whole setup, 0..100
  std::string action;         // what is being done, for the user

  friend bool operator==(const SetupProgress&, const SetupProgress&) = default;
};

// {"step":..,"percent":..,"action":..}. Cannot fail.
void encode_setup_progress(json::Encoder& e, const SetupProgress& progress);

}  // namespace quill::core
