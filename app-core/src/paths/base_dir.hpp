#pragma once

#include <filesystem>
#include <optional>

namespace quill::core::detail {

using HomeLookup = std::optional<std::filesystem::path> (*)();

// default_data_dir with the profile-folder lookup supplied by the caller, so that the fatal
// path (no profile folder) can be exercised where the real lookup always answers.
std::filesystem::path default_data_dir_with(HomeLookup home);

}  // namespace quill::core::detail
