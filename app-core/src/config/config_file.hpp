#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/function_ref.hpp"
#include "config/app_config.hpp"

namespace quill::core {

// config.json in the base directory (default_data_dir), wherever data_path points.
std::filesystem::path config_file_path();

// The settings from config.json, with the stored credential decrypted. Never fails. A missing
// file gives the default record; a file that cannot be read or decoded is kept beside itself as
// "config.json.unreadable-<unix time>" and logged, then the default record is used. Writes the
// file back when it repaired something (a plain credential, a null data_path, a leftover
// last_folder). Any thread; holds the settings lock.
AppConfig load_app_config();

// Writes the whole record as pretty JSON, credential encrypted, replacing config.json
// atomically (temporary file, flush, rename). The caller's record is not changed. Throws
// CoreError when the record cannot be written as text, the credential cannot be encrypted or
// the file cannot be replaced; the file then keeps its previous content.
// Any thread; holds the settings lock.
void save_app_config(const AppConfig& config);

// Loads, applies `change` and saves under the settings lock, so that concurrent updates of
// different settings all survive. Returns the saved record; throws CoreError when the save
// fails. `change` runs with the lock held: it should only edit the record (it may call the
// settings functions of this header, the lock being reentrant).
AppConfig update_app_config(FunctionRef<void(AppConfig&)> change);

// What the library database remembers of the last scanned library. A settings file older than
// library_source names its library only there.
struct StoredLibraryFolder {
  std::string folder;
  std::uint64_t scan_count = 0;
};

// Start-up hands over what the library database remembers once it is open: settings that name no
// library source and leave room for one (config.json exists and has no library_source member at
// all) adopt the folder, when it was scanned at least once and is still a folder, and are saved.
// Any thread; holds the settings lock.
void adopt_stored_library_folder(const StoredLibraryFolder& stored);

}  // namespace quill::core
