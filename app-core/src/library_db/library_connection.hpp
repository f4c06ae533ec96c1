#pragma once

#include <filesystem>
#include <functional>

#include "library_db/store/sqlite.hpp"

namespace quill::core {

// The library database as the program uses it: the process-wide connection
// (library_connection()) with the parts that the listing and the menu keep beside it.

// The process-wide forms of LibraryConnectionCell's init, install and open_checking_beside, with
// the listing index and the kept menu registered first.
void init_library_connection(SqliteDb db);
void install_library_connection(SqliteDb db);
void open_library_connection_checking_beside(const std::filesystem::path& path);

// Builds the listing index of the library connection on a thread of its own, at a lower
// priority than the process's (the threads of its parallel read too), so that the first menu and
// search find it ready; until then pages come from the statements. A failure is logged (the next
// listing that needs the index builds it). A kept menu that the log brings up to date is
// brought up to date first (bring_kept_menu_up_to_date), then `before_index` runs on that
// thread, when given: what the build waits for. Any thread; never throws.
void build_listing_index_in_background(std::function<void()> before_index = {});

// Returns once no build started by build_listing_index_in_background runs: for tests, which
// must not end while one still reaches the library. Any thread.
void wait_for_listing_builds();

}  // namespace quill::core
