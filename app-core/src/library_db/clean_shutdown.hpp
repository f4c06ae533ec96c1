#pragma once

#include <filesystem>

namespace quill::core {

// A note beside the library file, "<file>-clean", that says the last run left the file whole:
// its size, modification time and identity when the run ended, all its changes folded in from
// the write-ahead log. A start that finds the file exactly so need not check every page of it;
// any later change to the file, a log with frames in it, a crash before the note, or a file
// that SQLite called damaged during the run, leaves no valid note, and the next start checks.

// Writes the note for `file`, whose write-ahead log the caller has just emptied. Throws
// CoreError when it cannot be written. Any thread.
void write_clean_shutdown_note(const std::filesystem::path& file);

// Whether the note matches `file` as it lies now, with an empty or no write-ahead log. Removes
// the note either way, so that a run that ends without writing it again leaves none. Any
// thread; never throws.
bool take_clean_shutdown_note(const std::filesystem::path& file);

// Whether the file's first 100 bytes, SQLite's header, are out of range: no SQLite file, a page
// size SQLite never writes, or (while the header's page count is current) fewer bytes than the
// pages it counts. False for an empty or missing file, which SQLite makes a new database of.
// Any thread; never throws.
bool header_out_of_range(const std::filesystem::path& file);

}  // namespace quill::core
