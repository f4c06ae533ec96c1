#include "library_db/library_connection.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "common/function_ref.hpp"
#include "library_db/listing/connection_listing.hpp"
#include "library_db/listing/listing_index.hpp"
#include "library_db/menu/kept_menu.hpp"
#include "library_db/menu/library_menu.hpp"
#include "library_db/store/background_priority.hpp"
#include "library_db/store/connection.hpp"
#include "library_db/store/text.hpp"

namespace quill::core {

namespace {

LibraryConnectionCell& connection_with_parts() {
  LibraryConnectionCell& cell = library_connection();
  register_listing(cell);
  register_kept_menu(cell);
  return cell;
}

// Build threads started by build_listing_index_in_background that are still running.
std::atomic<int> g_builds{0};

void build_listing_index(const std::function<void()>& before_index) {
  // A kept menu that the start must bring up to date holds two copies of its text while it is
  // updated: done first, they are gone before the index takes its memory, and the menu the
  // window asks for meanwhile waits for this update instead of making its own.
  try {
    bring_kept_menu_up_to_date();
  } catch (const std::exception& error) {
    log_library(std::string("Failed to bring the library menu up to date: ") + error.what());
  }
  if (before_index) before_index();
#ifdef __GLIBC__
  // Large blocks come from the system and go back to it when freed. Left to itself, glibc raises
  // that bound to the largest block freed so far (up to 32 MB), and the update's freed lists
  // would make the index's growing and freed lists stay with the process: about 130 MB more at
  // the peak with a million songs. What the update freed goes back now.
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  ::malloc_trim(0);
#endif
  LibraryConnectionCell& cell = library_connection();
  std::shared_ptr<ListingIndex> index;
  const bool current =
      with_listing(cell, [&](SqliteDb& db, const std::shared_ptr<ListingIndex>& listing) {
        index = listing;
        return listing->refresh(db);
      });
  if (current) return;
  index->build(
      [&](FunctionRef<void(SqliteDb&)> step) { return with_listing_of(cell, index.get(), step); });
}

}  // namespace

void build_listing_index_in_background(std::function<void()> before_index) {
  g_builds.fetch_add(1, std::memory_order_relaxed);
  const auto done = [] {
    g_builds.fetch_sub(1, std::memory_order_release);
    g_builds.notify_all();
  };
  try {
    std::thread([done, before_index = std::move(before_index)] {
      lower_this_threads_priority();
      try {
        build_listing_index(before_index);
      } catch (const std::exception& error) {
        log_library(std::string("Failed to build the song listing: ") + error.what());
      }
      done();
    }).detach();
  } catch (const std::system_error& error) {
    done();
    log_library(std::string("Could not start building the song listing: ") + error.what());
  }
}

void wait_for_listing_builds() {
  for (int running = g_builds.load(std::memory_order_acquire); running != 0;
       running = g_builds.load(std::memory_order_acquire)) {
    g_builds.wait(running, std::memory_order_acquire);
  }
}

void init_library_connection(SqliteDb db) {
  connection_with_parts().init(std::move(db));
}

void install_library_connection(SqliteDb db) {
  connection_with_parts().install(std::move(db));
}

void open_library_connection_checking_beside(const std::filesystem::path& path) {
  connection_with_parts().open_checking_beside(path);
}

}  // namespace quill::core
