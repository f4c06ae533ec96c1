#pragma once

#include <string>
#include <variant>
#include <vector>

#include "json/decoder.hpp"
#include "json/value.hpp"
#include "song/library_filters.hpp"

namespace quill::core {

// The songs a bulk command applies to: named by file hash, or selected by a library filter.
struct SongTarget {
  struct Hashes {
    // Each one 32 lower-case hex digits (checked when decoded); repeats are allowed.
    std::vector<std::string> hashes;
    friend bool operator==(const Hashes&, const Hashes&) = default;
  };
  struct Filter {
    LibraryMenuFilters filters;
    friend bool operator==(const Filter&, const Filter&) = default;
  };
  std::variant<Hashes, Filter> target;

  // A filter with every field absent: the whole library.
  static SongTarget whole_library() { return SongTarget{Filter{}}; }

  friend bool operator==(const SongTarget&, const SongTarget&) = default;
};

// Tagged by `kind` ("hashes" or "filter"), as an object or an array. A hash that is not a file
// hash fails: the commands that take a target build cache file names from its hashes.
SongTarget decode_song_target(json::Decoder& in);
SongTarget song_target_from_content(const json::Value& value);

}  // namespace quill::core
