#pragma once

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

// Read-only access to one zip archive for the bundle readers, on top of libzip. Errors are
// CoreError: Io for the file system, and a Message "kvx: <libzip's text>" for the archive.
// Nothing here ever decompresses: only stored entries can be opened. Objects are not shared
// between threads; any number of readers may work on the same file at once.
namespace quill::core::kvx {

struct ZipEntryInfo {
  std::uint64_t index = 0;
  std::string raw_name;  // the name's bytes as recorded
  std::uint64_t size = 0;
  bool stored = false;
};

// A file descriptor opened read-only, closed on destruction.
class ReadOnlyFile {
 public:
  static ReadOnlyFile open(const std::filesystem::path& path);
  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ~ReadOnlyFile();

  int fd() const noexcept { return fd_; }
  // The file's current size.
  std::uint64_t size() const;
  // Fills `out` from `offset`; false when the file ends first.
  bool read_exact_at(std::uint64_t offset, std::span<std::byte> out) const;

 private:
  explicit ReadOnlyFile(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

// One opened entry's content, read front to back; closed on destruction.
class ZipEntryReader {
 public:
  // Up to out.size() bytes; 0 at the end of the content. Throws Io, also for libzip's own read
  // failures such as a CRC error.
  std::size_t read(std::span<std::byte> out);

 private:
  friend class ZipReader;
  struct Close {
    void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
  };
  explicit ZipEntryReader(zip_file_t* file) noexcept : file_(file) {}
  std::unique_ptr<zip_file_t, Close> file_;
};

class ZipReader {
 public:
  // Opens the file (Io) and reads its central directory.
  static ZipReader open(const std::filesystem::path& path);

  std::uint64_t entry_count() const;
  // The entry whose raw name is exactly `name`.
  std::optional<std::uint64_t> locate(std::string_view name) const;
  ZipEntryInfo stat(std::uint64_t index) const;
  // The name as text for messages.
  std::string display_name(std::uint64_t index) const;
  // A compressed entry is refused with libzip's text for an unsupported compression method.
  ZipEntryReader open_entry(const ZipEntryInfo& entry) const;
  // Position in the file of the entry's first content byte, behind its local header. Throws
  // "kvx: Zip archive inconsistent" when the archive's records do not agree with each other.
  std::uint64_t data_offset(const ZipEntryInfo& entry) const;
  // The file's current size.
  std::uint64_t file_size() const { return file_.size(); }

 private:
  struct Discard {
    void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
  };
  ZipReader(ReadOnlyFile file, zip_t* archive) noexcept
      : file_(std::move(file)), archive_(archive) {}

  ReadOnlyFile file_;
  std::unique_ptr<zip_t, Discard> archive_;
};

}  // namespace quill::core::kvx
