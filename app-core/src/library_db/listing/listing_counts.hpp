#pragma once

// The counts the listing answers: of a request's songs, of the library, of the queue.

#include <cstdint>

namespace quill::core {

// The counts of the songs that a page request's filters and search terms select.
struct FilteredCounts {
  std::uint64_t total = 0;
  std::uint64_t analyzed = 0;
  std::uint64_t busy = 0;  // queued or analysing

  friend bool operator==(const FilteredCounts&, const FilteredCounts&) = default;
};

// Library-wide counts of songs: all, with is_video 0, with is_video 1, with is_analyzed 1.
struct LibraryTotals {
  std::uint64_t songs = 0;
  std::uint64_t audio = 0;
  std::uint64_t videos = 0;
  std::uint64_t analyzed = 0;
};

// How many queue rows are queued and how many analysing, their songs in the library or not.
struct QueueTotals {
  std::uint64_t queued = 0;
  std::uint64_t analysing = 0;
};

}  // namespace quill::core
