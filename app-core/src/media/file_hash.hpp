#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "blake3/blake3.hpp"

namespace quill::core {

// The file hash: the first 32 lower-case hex digits of the BLAKE3 digest of the whole file.
// Nothing but the content enters it. Throws CoreError (I/O kind) when the file cannot be opened
// or read, or is not a regular file (a FIFO or a device is refused at once). Memory use does not
// grow with the file size. Any thread.
//
// Large regular files are hashed through read-only mappings, as b3sum does, which saves copying
// every byte out of the page cache. A file that shrinks while mapped would normally kill the
// process with SIGBUS; the first such hash therefore installs a process-wide SIGBUS handler
// that turns a fault inside a mapping being hashed into a fresh read of the file, and passes
// every other SIGBUS on to the handler that was there before.
std::string compute_file_hash(const std::filesystem::path& path);

// compute_file_hash of a regular file opened already (open_regular_file) and not read from yet,
// whose size is `size` (fstat). When `content` is given, it views the whole file once a file of
// less than a megabyte has been read whole (as such files are): the bytes hashed, in a buffer of
// the calling thread's that stays as it is until the thread hashes again; else it is empty.
// Throws CoreError (I/O kind). Any thread.
std::string compute_open_file_hash(int fd, std::uint64_t size,
                                   std::optional<std::string_view>* content);

namespace detail {

// The digest of the first `size` bytes of the open file, read through mappings; none when a
// mapping cannot be made or the file turns out shorter than `size`.
std::optional<Blake3Digest> hash_mapped(int fd, std::uint64_t size);

}  // namespace detail

}  // namespace quill::core
