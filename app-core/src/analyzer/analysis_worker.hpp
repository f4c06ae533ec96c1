#pragma once

#include <filesystem>
#include <string>

namespace quill::core {

// The single analysis worker. The queue (analysis_queue.hpp) owns the state it works on; these two
// functions are the worker's side of that contract.

// Starts one detached thread running analysis_worker_main. The caller has set `worker_running`
// under the queue lock and released the lock before calling. When the thread cannot be started,
// `worker_running` is cleared again (under the queue lock) so that the next enqueue starts one.
// Any thread; must not hold the queue lock. Never throws.
void spawn_analysis_worker();

// The worker thread's body: creates the songs cache directory, then takes hashes from the front
// of `pending_hashes` one at a time and runs the analysis job on each, until the queue is empty;
// it then clears `worker_running` and `current_hash` under the same lock and returns. When the
// songs cache directory cannot be created, every waiting song is marked failed with the reason and
// the worker ends the same way (worker_running cleared). Worker thread only; never throws.
void analysis_worker_main();

}  // namespace quill::core
