#pragma once

#include <cstdint>
#include <filesystem>

namespace quill::core {

// Progress of the legacy songs.json import, read by the library counts without the library lock.
struct LegacyImportProgress {
  bool running = false;
  std::uint64_t total = 0;
  std::uint64_t done = 0;
};

// Any thread.
LegacyImportProgress legacy_import_progress() noexcept;

// Blocks until no import runs (at once when none does): its thread has stored what it could and,
// when every batch was stored, renamed the file. Any thread but the import's own.
void wait_for_legacy_import();

// Imports songs.json of the data directory once, when the library holds no song: its folder
// label and count go to the meta row before it returns, its songs are stored in batches of 50 on a
// thread of its own, and the file is then renamed songs.json.bak; only then does the import stop
// counting as running. Returns without waiting for the thread. Never fails: every failure leaves
// things as they are. Start-up thread.
void migrate_legacy_songs_json();

// Gives every Jellyfin song still stored with a jellyfin:// path its place in the sources folder
// of the songs cache ("<hash>.<container or bin>"), in one transaction. Moves no files.
// Throws CoreError. Start-up thread.
void migrate_legacy_jellyfin_paths(const std::filesystem::path& songs_cache_dir);

}  // namespace quill::core
