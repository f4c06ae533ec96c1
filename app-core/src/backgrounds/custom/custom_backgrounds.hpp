#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "backgrounds/background_records.hpp"
#include "config/app_config.hpp"

namespace quill::core {

// The user's own backgrounds: managed copies in <data_dir>/backgrounds and linked https
// addresses, kept in config.json's custom_backgrounds. Every operation that changes the list
// loads, changes and saves config.json under the settings lock (update_app_config), so
// overlapping changes all survive, and a save that fails is reported. Failures are CoreError
// (message kind) with the text shown to the user. Any thread; they block on the disk.

// Copies the file at `path` into the backgrounds folder under a new identifier and appends a
// managed background named `display_name`. Its kind and extension come from the name of the
// file the path leads to (links followed), and its size and first bytes are checked against
// that kind. The checked bytes are the copied bytes: the file is read once, through one open
// handle, and a file that grows past its limit meanwhile is refused. Nothing is left in the
// backgrounds folder when the import fails. Returns the saved settings.
AppConfig import_custom_background_file(const std::filesystem::path& path,
                                        std::string_view display_name);

// Removes the temporaries of imports that a kill or a power loss cut short (".<file>.XXXXXX"
// in the backgrounds folder, held by every living import); each import does it first, and
// start-up. Any thread.
void remove_stale_import_temporaries();

// Appends a background linked by an https address (at most 2048 characters, without
// credentials), stored as browsers serialise it. Its kind comes from the extension of the
// address's path. Returns the saved settings.
AppConfig add_custom_background_url(std::string_view name, std::string_view url);

struct ResolvedBackground {
  CustomBackgroundKind kind = CustomBackgroundKind::Image;
  std::filesystem::path path;
};

// The kind and existing file of the managed background `id`.
ResolvedBackground resolve_managed_background(std::string_view id);

// The managed file's path as text (U+FFFD for bytes that are not UTF-8).
std::string resolve_custom_background_path(std::string_view id);

// The text of a managed shader background.
std::string load_custom_background_shader(std::string_view id);

// Removes the background (the first with that id) and its managed file; clears last_background
// when it selects it. Returns the saved settings.
AppConfig remove_custom_background(std::string_view id);

}  // namespace quill::core
