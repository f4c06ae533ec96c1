/*
 * Hands out one exclusive hold per file hash. A hash listed in held_ is taken: acquire inserts it
 * under mutex_, and the returned Guard's destructor erases it through release and wakes the
 * waiters.
 */
#include "playback_media/song_locks.hpp"

#include <utility>

#include "core_error/core_error.hpp"

namespace quill::core {

SongLocks::Guard::Guard(Guard&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), file_hash_(std::move(other.file_hash_)) {}

SongLocks::Guard::~Guard() {
  if (owner_ != nullptr) owner_->release(file_hash_);
}

SongLocks::Guard SongLocks::acquire(std::string_view file_hash,
                                    std::chrono::milliseconds patience) {
  std::unique_lock lock(mutex_);
  const bool free = released_.wait_for(lock, patience, [&] { return !held_.contains(file_hash); });
  if (!free) {
    throw CoreError::message(
        "another change of this song's key, tempo or stems is still running; try again when "
        "it has finished");
  }
  held_.emplace(file_hash);
  return Guard(*this, std::string(file_hash));
}

void SongLocks::release(const std::string& file_hash) {
  {
    std::lock_guard lock(mutex_);
    held_.erase(file_hash);
  }
  // One condition variable serves every song, so waking a single waiter could pick one that wants
  // another hash and leave the right one asleep.
  released_.notify_all();
}

SongLocks& song_transform_locks() {
  static SongLocks locks;
  return locks;
}

}  // namespace quill::core
