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
// last_folder, or the library folder adopted from the library database).
// Any thread; holds the settings lock while it reads and writes, but not while it asks the
// library database.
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

// The library database's answer; may throw (as when the database is not open), which counts as
// nothing remembered.
using StoredLibraryFolderLookup = StoredLibraryFolder (*)();

// Installs the lookup that load_app_config asks; null removes it. Until one is installed no
// library folder is adopted. Any thread.
void set_stored_library_folder_lookup(StoredLibraryFolderLookup lookup);

}  // namespace quill::core
