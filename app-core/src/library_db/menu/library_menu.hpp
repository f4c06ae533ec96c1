#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library_db/menu/menu_counting.hpp"
#include "song/library_listing.hpp"

namespace quill::core {

// One folder between the library folder and a song's file: `prefix` is the song path up to and
// including the separator after the folder, `name` the folder's name.
struct FolderComponent {
  std::string prefix;
  std::string name;

  friend bool operator==(const FolderComponent&, const FolderComponent&) = default;
};

// The folders of `song_path` below `library_folder`, outermost first. Both '/' and '\' separate;
// separators at the end of the library folder are ignored. Nothing for a path outside the
// folder (compared byte for byte) or an empty folder; empty segments give nothing.
std::vector<FolderComponent> folder_components(std::string_view song_path,
                                               std::string_view library_folder);

// Takes the menu one entry at a time: each section (even an empty one), then its entries.
class MenuSink {
 public:
  virtual ~MenuSink() = default;
  // About how many bytes the entries take as JSON text, before the first section.
  virtual void expect(std::size_t /*bytes*/) {}
  virtual void section(MenuSection section) = 0;
  virtual void item(const LibraryMenuItem& item) = 0;
};

// The whole library menu with its counts, made from one consistent state of the database, each
// entry handed to `sink` as it is made. Throws CoreError. Any thread; holds the library lock
// while it reads, and the listing index's lock (shared) while it counts.
void load_library_menu(MenuSink& sink);

// The menu's entries, kept.
LibraryMenuItems load_library_menu_items();

// The menu as the JSON text that encode_library_menu_items gives, written entry by entry without
// keeping the entries: at a million songs they take about as much memory as the text. Counted
// anew at every call.
std::string load_library_menu_json();

// The menu's JSON text as the command answers it: the text the connection keeps while the
// library shows what it was counted from (kept from the last run's clean end, or answered
// before in this run), else that text brought up to date from the changes logged since, else
// load_library_menu_json's; then kept. The text the last run kept is not held between requests
// but read again from its file (it would stay in memory beside the listing index otherwise);
// an answer still held meanwhile is answered again. Throws CoreError. Any thread.
std::shared_ptr<const std::string> load_library_menu_text();

// Beside a scan's long store, load_library_menu_text answers the last text it made at once
// while a newer one is counted on a thread of its own; this waits for such counts to end. Any
// thread.
void wait_for_menu_counts_beside_store();

// How many of load_library_menu_text's answers have been let go by all that took them, in this
// process so far: a page that fetched its answer has let go of it. Any thread.
std::uint64_t menu_answers_let_go();

// Waits until more than `seen` answers have been let go (menu_answers_let_go), or until `until`;
// whether they were. Any thread.
bool wait_for_menu_answer_let_go(std::uint64_t seen, std::chrono::steady_clock::time_point until);

// Brings the kept menu's text up to date now when the changes logged since tell it exactly, and
// keeps it, as load_library_menu_text would; nothing else (no count). The start runs it before
// the listing index is built, so that the copies the update makes are gone before the index
// takes its memory. Throws CoreError. Any thread.
void bring_kept_menu_up_to_date();

class SqliteDb;
struct KeptMenu;
class LibraryConnectionCell;

// The kept menu (kept_menu.hpp) as a part of each connection of `cell`: made with the connection,
// taking up the text the open took aside, and left beside the file at the run's clean end
// (as the text the connection holds, or brought up to date). Before the cell is filled. Any
// thread.
void register_kept_menu(LibraryConnectionCell& cell);

// The menu's JSON text of the library at generation `now`, made from the text `menu` keeps (or
// the one the open of `file` took aside) and the changes logged since (menu_changes.hpp),
// without counting; none when they do not tell it exactly. Library lock held by the caller.
std::optional<std::string> kept_menu_brought_up_to_date(SqliteDb& db, const KeptMenu& menu,
                                                        std::int64_t now, const std::string& file);

}  // namespace quill::core
