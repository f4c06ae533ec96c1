#pragma once

#include <filesystem>
#include <optional>

namespace quill::core {

// The user's profile folder: $HOME when set and not empty, else the home directory of the
// password database entry of the real user. Absent when neither gives one. Any thread, as long
// as nobody changes the environment at the same time.
std::optional<std::filesystem::path> home_dir();

}  // namespace quill::core
