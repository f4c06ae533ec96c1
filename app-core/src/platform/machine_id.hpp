#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quill::core {

// The machine identifier: the trimmed content of the first of the two files that exists, can be
// read and is not blank. Absent when neither yields one. Any thread.
std::optional<std::string> machine_id(
    const std::filesystem::path& primary = "/etc/machine-id",
    const std::filesystem::path& fallback = "/var/lib/dbus/machine-id");

}  // namespace quill::core
