// The start of the program on a library made beforehand (bench_library with
// QUILL_BENCH_LIBRARY_DIR), as one process that bench/library-at-scale times from outside:
//
//   bench_startup <dir>          starts as the desktop program's setup does, with <dir> as the
//                                data folder (QUILLBORANT_DATA_PATH): init_core (the library
//                                opened, its queue reset, the start's repairs), the media
//                                server, the settings and the library-wide counts of the
//                                window's globals, in that order; then the background work the
//                                program starts once its window is shown (the listing index
//                                built), and at once as the front end asks for them, the
//                                first page with its counts and the menu, each answer encoded as
//                                the commands answer; prints when each was done (ms since main)
//                                and the peak resident memory, and ends there, as a run that ends
//                                cleanly does (which keeps the menu's text for the next start);
//                                with QUILL_BENCH_SORT=duration or status the first page is asked
//                                in that stored order (with QUILL_BENCH_FOLDER=<folder> for that
//                                folder's songs), and with QUILL_BENCH_AFTER_INDEX=1 the run also
//                                waits for the listing index and prints when it was ready and the
//                                peak after it, as a running program reaches it;
//                                QUILL_BENCH_KEEP_QUEUE=1 only opens the library, makes the menu
//                                and ends cleanly with the analysis queue as it is, as a run that
//                                ends with songs queued (the program's start would empty it);
//                                QUILL_BENCH_UNCLEAN_END=1 ends the run as a crash does, without
//                                noting the clean end (the next start checks the file)
//   bench_startup --evict <dir>  drops <dir>/songs.db and its companions (the kept menu text
//                                among them) from the page cache,
//                                so that the next start reads them from the disk

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "config/config_file.hpp"
#include "json/writer.hpp"
#include "library_db/library_connection.hpp"
#include "library_db/listing/library_counts.hpp"
#include "library_db/listing/song_pages.hpp"
#include "library_db/menu/library_menu.hpp"
#include "library_db/store/connection.hpp"
#include "media_server/media_server.hpp"
#include "song/library_listing.hpp"
#include "startup/core_startup.hpp"

namespace core = quill::core;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const Clock::time_point g_start = Clock::now();

double ms_since_start() {
  return std::chrono::duration<double, std::milli>(Clock::now() - g_start).count();
}

int evict(const fs::path& dir) {
  for (const char* name : {"songs.db", "songs.db-wal", "songs.db-shm", "songs.db-menu"}) {
    const fs::path file = dir / name;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::fdatasync(fd);
    const int rc = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    if (rc != 0) {
      std::fprintf(stderr, "cannot drop %s from the page cache: %s\n", file.c_str(),
                   std::strerror(rc));
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--evict") == 0) return evict(argv[2]);
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_startup [--evict] <folder of songs.db>\n");
    return 2;
  }
  const fs::path dir = argv[1];
  // QUILL_BENCH_KEEP_QUEUE=1: a run that ends with songs queued, which the start would empty.
  if (const char* keep = std::getenv("QUILL_BENCH_KEEP_QUEUE"); keep != nullptr && *keep == '1') {
    core::open_library_connection_checking_beside(dir / "songs.db");
    core::load_library_menu_text();  // kept with the queue's songs as the run ends
    core::note_library_clean_shutdown();
    std::_Exit(0);
  }
  ::setenv("QUILLBORANT_DATA_PATH", dir.c_str(), 1);
  // As the desktop program's setup: the core, the media server, the settings, the globals.
  if (const std::optional<std::string> failure = core::init_core()) {
    std::fprintf(stderr, "init_core failed: %s\n", failure->c_str());
    return 1;
  }
  const double initialised = ms_since_start();
  core::start_media_server();
  const core::MediaEndpoint endpoint = core::media_endpoint();
  const core::AppConfig config = core::load_app_config();
  const double served = ms_since_start();

  const core::SongsMeta meta = core::load_songs_meta_or_default();
  const std::string meta_text = quill::json::to_text(quill::json::encode_value(
      [&](quill::json::Encoder& out) { core::encode_songs_meta(out, meta); }));
  const double counted = ms_since_start();
  // Where the program's window is shown: the front end asks for the first page and the menu
  // while this work runs (the program's first page may come before it too).
  core::start_background_work();
  (void)endpoint;
  (void)config;

  double paged = 0;
  std::size_t page_songs = 0;
  core::LoadSongsParams first{.take = 25};
  if (const char* sort = std::getenv("QUILL_BENCH_SORT"); sort != nullptr) {
    const std::string column = sort;
    if (column == "duration" || column == "status") {
      first.sort = core::SongSortList{
          {column == "duration" ? core::SongSortColumn::Duration : core::SongSortColumn::Status,
           core::SortDirection::Ascending}};
    }
  }
  // QUILL_BENCH_FOLDER=<folder>: the first page is that folder's, as a folder entry clicked at
  // once.
  if (const char* folder = std::getenv("QUILL_BENCH_FOLDER"); folder != nullptr && *folder) {
    first.filters.folder = folder;
  }
  std::thread page([&] {
    const core::SongsStore store = core::load_songs_page_or_empty(first);
    const std::string text = quill::json::to_text(quill::json::encode_value(
        [&](quill::json::Encoder& out) { core::encode_songs_store(out, store); }));
    page_songs = store.processed.size();
    paged = ms_since_start();
  });
  std::shared_ptr<const std::string> menu_text = core::load_library_menu_text();
  const double menu_done = ms_since_start();
  // Let go, as the page lets go of its answer once fetched: the listing index waits for that.
  const std::size_t menu_bytes = menu_text->size();
  menu_text.reset();
  page.join();

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "startup: init_core %.0f ms, media server %.0f ms, counts %.0f ms, first page %.0f ms, "
      "menu %.0f ms; %llu songs, page of %zu, menu of %zu bytes; peak %.0f MB\n",
      initialised, served, counted, paged, menu_done,
      static_cast<unsigned long long>(meta.processed_count), page_songs, menu_bytes,
      static_cast<double>(usage.ru_maxrss) / 1024.0);
  std::fflush(stdout);
  if (const char* after = std::getenv("QUILL_BENCH_AFTER_INDEX"); after && *after == '1') {
    core::wait_for_listing_builds();
    // A search is answered by the index only: it is built by now.
    core::load_songs_page_or_empty({.search = "night", .take = 25});
    const double indexed = ms_since_start();
    getrusage(RUSAGE_SELF, &usage);
    std::printf("after index: %.0f ms; peak %.0f MB\n", indexed,
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    std::fflush(stdout);
  }
  if (const char* unclean = std::getenv("QUILL_BENCH_UNCLEAN_END"); !unclean || *unclean != '1') {
    core::note_library_clean_shutdown();
  }
  // What a running program keeps is not torn down here: the start ends with the menu.
  std::_Exit(0);
}
