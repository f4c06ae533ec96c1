#include "startup/core_startup.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "analyzer/analysis_commands.hpp"
#include "analyzer/analyzer_temporaries.hpp"
#include "analyzer/legacy_queue_import.hpp"
#include "backgrounds/custom/custom_backgrounds.hpp"
#include "backgrounds/stock_videos/stock_video_service.hpp"
#include "blake3/blake3.hpp"
#include "config/config_file.hpp"
#include "core_error/core_error.hpp"
#include "library_db/library_connection.hpp"
#include "library_db/listing/song_pages.hpp"
#include "library_db/menu/library_menu.hpp"
#include "library_db/records/legacy_import.hpp"
#include "library_db/records/queue_meta.hpp"
#include "library_db/store/connection.hpp"
#include "log/log.hpp"
#include "media_http/http_agent.hpp"
#include "paths/directories.hpp"
#include "platform/file_io.hpp"
#include "platform/held_temporary.hpp"
#include "vendor/analyzer_scripts.hpp"

namespace quill::core {

namespace {

// One write per line, so that the lines of concurrent threads never mix.
void log_warning(std::string_view line) {
  log_warn(line);
}

// Opens the library once per process. The legacy queue is imported before the songs so that a
// database error while storing it stops start-up before any song import begins; both imports
// run only at the opening, so a second init_core repeats neither.
void open_library_at_data_dir() {
  if (library_connection().is_initialized()) return;
  // The start reads the library while its file is checked, when it needs a check; writes wait.
  open_library_connection_checking_beside(data_dir() / "songs.db");
  import_legacy_analysis_queue();
  migrate_legacy_songs_json();
}

// Settings older than library_source name their library only in the database's meta row (the
// legacy import may just have filled it): the settings adopt it now that the database is open.
void adopt_remembered_library_folder() {
  try {
    const LibraryMeta meta = load_library_meta();
    adopt_stored_library_folder(StoredLibraryFolder{
        meta.folder, meta.scan_count > 0 ? static_cast<std::uint64_t>(meta.scan_count) : 0});
  } catch (const CoreError&) {
    // A meta row that cannot be read leaves the settings as they are.
  }
}

// Writers hold their temporaries while they write; those nobody holds were left by a writer
// that a kill or a power loss ended, and would only take disk space.
void remove_abandoned_temporaries(const std::filesystem::path& songs_cache) {
  // The covers' and the analyzer's, in one walk of the songs cache: at a million songs it holds
  // millions of files.
  remove_stale_temporaries(songs_cache, [](std::string_view name) {
    return is_saved_file_temporary(name) || is_analyzer_temporary(name);
  });
  remove_stale_downloads(songs_cache / "sources");  // media-server songs
  remove_stale_import_temporaries();                // custom backgrounds
  remove_stale_stock_video_temporaries();
}

// What a start leaves for the work that follows its window.
struct StartState {
  // Set by init_core, taken by the first start_background_work after it.
  std::atomic<bool> background_work_due{false};
  // The menu answers let go before init_core: the listing index waits for one more.
  std::atomic<std::uint64_t> menu_answers_before{0};
};

StartState& start_state() {
  static StartState state;
  return state;
}

}  // namespace

std::optional<std::string> init_core() {
  // Before the first thread that hashes (the legacy import, the worker, scans) is started.
  warm_up_blake3();
  try {
    open_library_at_data_dir();
  } catch (const CoreError& error) {
    return fmt_core_error(error);
  }
  adopt_remembered_library_folder();

  // No queue entry outlives a run: the in-memory queue starts empty, so a row would only show a
  // state that nothing is working on.
  try {
    clear_analysis_queue();
  } catch (const CoreError&) {
  }
  // The listing index waits for start_background_work.
  start_state().menu_answers_before.store(menu_answers_let_go(), std::memory_order_relaxed);
  start_state().background_work_due.store(true, std::memory_order_release);

  std::filesystem::path songs_cache;
  try {
    songs_cache = ensure_songs_cache_dir();
  } catch (const CoreError& error) {
    return fmt_core_error(error);
  }

  remove_abandoned_temporaries(songs_cache);

  try {
    migrate_legacy_jellyfin_paths(songs_cache);
  } catch (const CoreError& error) {
    log_warning("Failed to migrate legacy Jellyfin paths: " + fmt_core_error(error));
  }

  try {
    refresh_analyzer_scripts();
  } catch (const CoreError& error) {
    log_warning(fmt_core_error(error));
  }

  if (load_app_config().auto_analyze == true) {
    try {
      enqueue(SongTarget::whole_library());
    } catch (const CoreError&) {
    }
  }
  return std::nullopt;
}

void start_background_work(std::chrono::milliseconds menu_wait) {
  StartState& state = start_state();
  if (!state.background_work_due.exchange(false, std::memory_order_acq_rel)) return;
  // The first pages come from the statements meanwhile; searches and folders build the index
  // themselves when they come first.
  const std::uint64_t before = state.menu_answers_before.load(std::memory_order_relaxed);
  const auto until = std::chrono::steady_clock::now() + menu_wait;
  build_listing_index_in_background(
      [before, until] { wait_for_menu_answer_let_go(before, until); });
}

}  // namespace quill::core
