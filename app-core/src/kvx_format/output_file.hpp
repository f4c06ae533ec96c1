#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace quill::core {

// A file opened for writing, created or truncated; closed on destruction. Errors are CoreError
// of the I/O kind. One thread at a time.
class OutputFile {
 public:
  static OutputFile create(const std::filesystem::path& path);
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  ~OutputFile();

  void write(std::span<const std::byte> bytes);
  // Overwrites bytes already written, at `offset` from the start; the write position stays.
  void write_at(std::uint64_t offset, std::span<const std::byte> bytes);
  // Flushes what was written to the disk.
  void sync();
  // Closes now, so that a failure of the close itself is reported.
  void close();

 private:
  explicit OutputFile(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace quill::core
