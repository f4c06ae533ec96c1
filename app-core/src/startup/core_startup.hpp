#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace quill::core {

// Brings the core into working order; the desktop shell calls it once, from its set-up hook,
// before the media server starts. In order: runs BLAKE3's one-time set-up, opens songs.db of the
// data directory when no library connection exists yet (then imports the legacy analysis_queue.json
// and starts the legacy songs.json import), lets settings older than library_source adopt the
// library folder the database remembers, empties the analysis queue table, creates the songs
// cache, removes the temporaries of writers that died (covers, analyzer files, media-server
// downloads, background imports, stock videos), repairs legacy Jellyfin paths, rewrites the
// analyzer scripts, and queues the library when auto_analyze is on. Only a database that cannot be
// opened (legacy queue import included) and a songs cache that cannot be created stop it: the
// error's text is returned. The other steps log their failure, or ignore it, and go on. None on
// success. Set-up thread. The listing index is not built here: see start_background_work.
std::optional<std::string> init_core();

// How long the listing index waits at most for the page's first menu answer: a page started
// under load may ask for it seconds after its window is shown, and until the index is built a
// search or a folder builds it itself.
inline constexpr std::chrono::seconds kMenuAnswerWait{10};

// Starts the start's work that nothing shown needs at once: the kept menu brought up to date,
// then the song listing index built, on threads of their own at a lower priority (until then,
// pages come from the listing's statements and a search or a folder builds the index itself).
// A host with a window calls it once that window is shown, so that the work does not compete
// with the web view's start for the processors and adds no memory before it; a host without
// one, right after init_core. The index waits besides until a menu answer has been let go since
// init_core (library_menu.hpp: the page has fetched its menu, and the web view's copy of a large
// one is on its way out), for at most `menu_wait` from this call: a million songs' menu and the
// index's build would otherwise add up at the start's peak. Only the first call after init_core
// starts anything. Any thread.
void start_background_work(std::chrono::milliseconds menu_wait = kMenuAnswerWait);

}  // namespace quill::core
