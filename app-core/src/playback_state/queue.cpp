/*
 * Runs the queue's commands, each as one step under the queue lock that also copies the resulting
 * list. change_queue does the locked part and throws only after the lock is released; announced
 * then emits that copy and returns it. Since the change is evaluated first, a refused or failed
 * one never reaches the event.
 */
#include "playback_state/queue.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <type_traits>

#include "core_error/core_error.hpp"
#include "library_db/records/song_records.hpp"
#include "playback_state/emit.hpp"

namespace quill::core {

namespace {

using Queue = std::deque<PlaybackQueueEntry>;

std::vector<PlaybackQueueEntry> copy_of(const Queue& queue) {
  return {queue.begin(), queue.end()};
}

// Runs `change` on the queue under its lock and gives the queue after it. A change refuses by
// returning its message: throwing under the lock would break it for good.
template <class Change>
std::vector<PlaybackQueueEntry> change_queue(PlaybackState& state, Change&& change) {
  // Set inside the callback and read after the lock is released, which is how a refusal leaves
  // without an exception crossing the lock.
  const char* refusal = nullptr;
  auto after = state.queue.with([&](Queue& queue) {
    // Lets a change that cannot refuse, such as clearing, be a plain void lambda.
    if constexpr (std::is_void_v<decltype(change(queue))>) {
      change(queue);
    } else {
      refusal = change(queue);
    }
    return copy_of(queue);
  });
  // Checked before the refusal: with a broken lock there is no list to answer.
  if (!after) throw CoreError::poisoned("playback queue lock poisoned");
  if (refusal != nullptr) throw CoreError::message(refusal);
  return std::move(*after);
}

// Takes the list by value, so the event and the answer show the same moment even if another thread
// changes the queue meanwhile.
std::vector<PlaybackQueueEntry> announced(std::vector<PlaybackQueueEntry> queue,
                                          EventSink& events) {
  emit_event(events, "playback-queue-changed",
             [&](json::Encoder& e) { encode_playback_queue(e, queue); });
  return queue;
}

}  // namespace

std::vector<PlaybackQueueEntry> load_playback_queue(PlaybackState& state) {
  // A change that does nothing, so reading shares the locking and the error of the other commands.
  return change_queue(state, [](Queue&) {});
}

std::vector<PlaybackQueueEntry> add_playback_queue_entry(PlaybackState& state,
                                                         const AddQueueEntryArgs& args,
                                                         EventSink& events) {
  // The library is read before the queue lock is taken, so a slow lookup does not block other
  // queue commands.
  const std::vector<Song> found = load_songs_by_hashes_or_empty(std::vector{args.file_hash});
  if (found.empty()) throw CoreError::message("song not found");
  const Song& song = found.front();
  if (!song.is_analyzed) {
    throw CoreError::message("song must be analyzed before it can be queued");
  }
  // The id is drawn only after both checks, so a refused song uses none up. It is drawn outside
  // the queue lock, so concurrent adds may be queued in another order than their ids.
  PlaybackQueueEntry entry{std::to_string(state.next_queue_id.fetch_add(1)), song, args.tempo,
                           args.key_offset};
  return announced(change_queue(state,
                                [&](Queue& queue) {
                                  if (args.add_to_front) {
                                    queue.push_front(std::move(entry));
                                  } else {
                                    queue.push_back(std::move(entry));
                                  }
                                }),
                   events);
}

std::vector<PlaybackQueueEntry> move_playback_queue_entry(PlaybackState& state,
                                                          const MoveQueueEntryArgs& args,
                                                          EventSink& events) {
  const auto move = [&](Queue& queue) -> const char* {
    const auto it = std::find_if(queue.begin(), queue.end(),
                                 [&](const PlaybackQueueEntry& e) { return e.id == args.id; });
    if (it == queue.end()) return "queue entry not found";
    // Both refusals come before the first change, so a refused move leaves the queue as it was.
    if (args.target_index >= queue.size()) return "queue position out of range";
    // Taken out before the erase, which invalidates the iterator.
    PlaybackQueueEntry moved = std::move(*it);
    queue.erase(it);
    // The index counts in the shortened queue: moving A to 2 in A, B, C leaves B, C and inserts at
    // the end, giving B, C, A. An index below the old length is at most the new length, so the
    // position is valid.
    queue.insert(queue.begin() + static_cast<std::ptrdiff_t>(args.target_index), std::move(moved));
    return nullptr;
  };
  return announced(change_queue(state, move), events);
}

std::vector<PlaybackQueueEntry> remove_playback_queue_entry(PlaybackState& state,
                                                            const RemoveQueueEntryArgs& args,
                                                            EventSink& events) {
  return announced(change_queue(state,
                                [&](Queue& queue) {
                                  std::erase_if(queue, [&](const PlaybackQueueEntry& e) {
                                    return e.id == args.id;
                                  });
                                }),
                   events);
}

std::vector<PlaybackQueueEntry> clear_playback_queue(PlaybackState& state, EventSink& events) {
  return announced(change_queue(state, [](Queue& queue) { queue.clear(); }), events);
}

void request_queue_playback(const json::Value& payload, EventSink& events) {
  events.emit("playback-queue-play-requested", payload);
}

}  // namespace quill::core
