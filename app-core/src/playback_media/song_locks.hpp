#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace quill::core {

// One lock per song (by file hash) that keeps two transforms of the same song (key shift,
// tempo shift, stem upgrade) from rendering into the same files or storing the song over each
// other. Songs are independent of each other. All members: any thread.
class SongLocks {
 public:
  // Holds one song's lock until destroyed.
  class Guard {
   public:
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&&) = delete;
    ~Guard();

   private:
    friend class SongLocks;
    Guard(SongLocks& owner, std::string file_hash)
        : owner_(&owner), file_hash_(std::move(file_hash)) {}
    SongLocks* owner_;
    std::string file_hash_;
  };

  // Waits at most `patience` for the song's lock. Throws CoreError "another change of this
  // song's key, tempo or stems is still running; try again when it has finished" when the
  // time runs out.
  Guard acquire(std::string_view file_hash, std::chrono::milliseconds patience);

 private:
  void release(const std::string& file_hash);

  std::mutex mutex_;
  std::condition_variable released_;
  std::set<std::string, std::less<>> held_;
};

// The locks the transforms share: one set for the whole process.
SongLocks& song_transform_locks();

}  // namespace quill::core
