#include "microphones/stragglers.hpp"

namespace quill::mic {

Stragglers::~Stragglers() {
  reap();
  // A thread still stuck in a driver call at exit cannot be waited for without end.
  for (Entry& e : entries_) e.thread.detach();
}

void Stragglers::adopt(std::thread thread, std::shared_ptr<const std::atomic<bool>> done) {
  std::lock_guard lock(mutex_);
  entries_.push_back({std::move(thread), std::move(done)});
}

void Stragglers::reap() {
  std::vector<Entry> ended;
  {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->done->load()) {
        ended.push_back(std::move(*it));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Entry& e : ended) e.thread.join();
}

std::size_t Stragglers::waiting() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace quill::mic
