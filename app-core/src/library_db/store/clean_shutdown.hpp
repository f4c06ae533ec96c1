#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quill::core {

// A note beside the library file, "<file>-clean", that says the last run left the file whole:
// its size, modification time and identity when the run ended, all its changes folded in from
// the write-ahead log. A start that finds the file exactly so need not check every page of it;
// any later change to the file, a log with frames in it, a crash before the note, or a file
// that SQLite called damaged during the run, leaves no valid note, and the next start checks.
//
// The note may also name the library menu's JSON text kept beside the file, "<file>-menu",
// counted from the library as the run left it: at a million songs counting it takes a second.
// The note holds the kept text's own size, modification time and identity, so the text is
// taken only as written then. The text itself ends with the library generation it was counted
// at (connection.hpp), and is answered only while the library shows that generation: file
// times can be set back by a copy that keeps them, the content's generation cannot; and a write
// since the run ended that the menu does not count (by this program or another) leaves it
// good. An open takes it aside as "<file>-menu-taken" (and removes it when the note does not
// name it), where the run reads it. A run that ends without a clean end leaves the taken text
// there, and the next open keeps it: it names the generation it shows, and the log of changes
// since (menu_changes.hpp), which only a clean end empties, brings it up to date, so that a start
// after a crash need not count the menu either.

// Writes the note for `file`, whose write-ahead log the caller has just emptied; with
// `menu_kept`, naming the menu text beside it as it lies now. Throws CoreError when it cannot
// be written. Any thread.
void write_clean_shutdown_note(const std::filesystem::path& file, bool menu_kept = false);

struct CleanShutdownNote {
  bool valid = false;       // the file is as the last run left it, with no log waiting
  bool menu_taken = false;  // the menu text it names is "<file>-menu-taken"
};

// Whether the note matches `file` as it lies now, with an empty or no write-ahead log. Removes
// the note either way, so that a run that ends without writing it again leaves none; likewise
// a kept menu text is taken aside when the note names it as it lies, and is removed otherwise.
// Without a note, a text taken by the last open stays taken (`menu_taken`) when it is whole;
// with one that does not name it, it is removed. Any thread; never throws.
CleanShutdownNote take_clean_shutdown_note(const std::filesystem::path& file);

// The library generation (connection.hpp) that the menu text taken by an open of `file` shows,
// read from the text's end; none when there is no such text or it is not whole. Any thread;
// never throws.
std::optional<std::int64_t> taken_menu_generation(const std::filesystem::path& file);

// A kept menu text and the library generation it shows.
struct KeptMenuText {
  std::string text;
  std::int64_t generation = 0;
  bool updatable = false;  // may be brought up to date from the log of changes (menu_changes.hpp)
};

// The menu text taken by the open of `file`; none when it is gone, cannot be read or is not
// whole. Any thread.
std::optional<KeptMenuText> read_taken_menu(const std::filesystem::path& file);

// For the clean end, before the note: puts the menu text taken at the open back in place, as
// it was. False when it is no longer there. Any thread; never throws.
bool restore_taken_menu(const std::filesystem::path& file);
// Writes `text`, which shows the library at `generation`, as the menu text kept beside `file`
// and removes a taken one; `updatable` as in KeptMenuText. Throws CoreError when it cannot be
// written. Any thread.
void keep_menu_text(const std::filesystem::path& file, std::string_view text,
                    std::int64_t generation, bool updatable);
// Removes the menu texts kept or taken beside `file`. Any thread; never throws.
void drop_kept_menu(const std::filesystem::path& file);

// Whether the file's first 100 bytes, SQLite's header, are out of range: no SQLite file, a page
// size SQLite never writes, or (while the header's page count is current) fewer bytes than the
// pages it counts. False for an empty or missing file, which SQLite makes a new database of.
// Any thread; never throws.
bool header_out_of_range(const std::filesystem::path& file);

}  // namespace quill::core
