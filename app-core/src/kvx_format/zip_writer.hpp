#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kvx_format/output_file.hpp"

// Writing one zip archive of stored entries for the bundle export. Written here rather than
// through libzip because bundles fix what libzip decides for itself: ZIP64 records on every
// entry or on none, chosen from the whole archive's size and not per entry, and content
// streamed once from its source while the caller digests it. Errors are CoreError of the I/O
// kind. One thread at a time.
namespace quill::core::kvx {

// The length of every entry is known before its content: the local header carries the sizes
// at once and the CRC-32 is filled in behind the content, so no data descriptor is written.
// Every entry carries the zip epoch (1980-01-01 00:00:00) as its time and no extra field but
// the ZIP64 one.
class ZipWriter {
 public:
  // Whether an archive of entries with these names and lengths needs ZIP64 records: an entry
  // of 4 GiB - 1 or more, or an archive that would reach that size (so an offset would not fit).
  static bool needs_zip64(std::span<const std::string> names,
                          std::span<const std::uint64_t> lengths);

  // Creates or truncates the file. With `zip64` every entry and the archive's end get ZIP64
  // records.
  static ZipWriter create(const std::filesystem::path& path, bool zip64);

  void begin_entry(std::string_view name, std::uint64_t length);
  // Content of the current entry; more than its announced length throws CoreError.
  void write(std::span<const std::byte> bytes);
  // Ends the current entry, which must have received exactly its length.
  void end_entry();
  // Writes the central directory and the end records, flushes the file to disk and closes it.
  void finish();

 private:
  struct Entry {
    std::string name;
    std::uint64_t length = 0;
    std::uint32_t crc = 0;
    std::uint64_t header_offset = 0;
  };

  ZipWriter(OutputFile file, bool zip64) : file_(std::move(file)), zip64_(zip64) {}
  void put(const std::string& bytes);

  OutputFile file_;
  bool zip64_;
  std::uint64_t offset_ = 0;
  std::uint64_t written_ = 0;  // of the current entry
  std::vector<Entry> entries_;
};

}  // namespace quill::core::kvx
