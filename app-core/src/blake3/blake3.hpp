#pragma once

#include <blake3.h>

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace quill::core {

using Blake3Digest = std::array<std::byte, 32>;

// Incremental BLAKE3 hashing (regular hash mode). Holds no resources; copy it to fork a state.
// Any thread, one thread per object at a time.
class Blake3Hasher {
 public:
  Blake3Hasher();

  void update(std::span<const std::byte> bytes);
  void update(std::string_view text);
  // Does not consume the state: more updates may follow.
  Blake3Digest finalize() const;

 private:
  blake3_hasher state_;
};

// Runs BLAKE3's one-time detection of the CPU's features. BLAKE3 stores what it finds without
// synchronisation, so this is called once before any thread hashes (at start-up); later threads
// then only read it. Any thread.
void warm_up_blake3();

Blake3Digest blake3_hash(std::span<const std::byte> bytes);
Blake3Digest blake3_hash(std::string_view text);

// BLAKE3's key-derivation mode. The context should be a fixed, program-wide text.
Blake3Digest blake3_derive_key(std::string_view context, std::span<const std::byte> material);

// The first 32 lower-case hex digits of a digest: the form of a file hash.
std::string hex_prefix_32(const Blake3Digest& digest);

// True iff `text` is exactly 32 characters of [0-9a-f]. A hash that comes from outside must pass
// this before it becomes part of a path.
bool is_file_hash(std::string_view text);

}  // namespace quill::core
