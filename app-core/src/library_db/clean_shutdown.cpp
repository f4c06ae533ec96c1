/*
 * Decides whether a database file may have been damaged or changed since the last run, using a
 * small note file and the database's own header. One function writes the file's state to the note,
 * and another consumes the note and compares it with the present state. The header check works
 * without a note. Both checks look at the write-ahead log, since changes still waiting there make
 * the main file alone inconclusive.
 */
#include "library_db/clean_shutdown.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "platform/file_io.hpp"

namespace quill::core {

namespace fs = std::filesystem;

namespace {

fs::path note_path(const fs::path& file) {
  return file.string() + "-clean";
}

// The file's size, modification time and identity, as the note holds them.
std::optional<std::string> file_state(const fs::path& file) {
  // The text is only compared as a whole, never parsed, so any difference in it invalidates the
  // note.
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return std::to_string(info.st_size) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
         std::to_string(info.st_mtim.tv_nsec) + " " + std::to_string(info.st_dev) + ":" +
         std::to_string(info.st_ino) + "\n";
}

bool log_is_empty(const fs::path& file) {
  struct stat info {};
  const fs::path log = file.string() + "-wal";
  // A missing log counts as empty, but any other failure to inspect it does not.
  if (::stat(log.c_str(), &info) != 0) return errno == ENOENT;
  return S_ISREG(info.st_mode) && info.st_size == 0;
}

std::uint32_t big_endian(const unsigned char* bytes, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

void write_clean_shutdown_note(const fs::path& file) {
  const std::optional<std::string> state = file_state(file);
  if (!state) return;
  write_file_atomically(note_path(file), *state, 0644, ExistingMode::Reset);
}

bool take_clean_shutdown_note(const fs::path& file) {
  const fs::path note = note_path(file);
  const std::optional<std::string> noted = read_file(note);
  if (!noted) return false;
  std::error_code ignored;
  // Removal comes before the comparison, so a note that fails to match is not left for a later
  // start.
  fs::remove(note, ignored);
  const std::optional<std::string> state = file_state(file);
  return state && *state == *noted && log_is_empty(file);
}

bool header_out_of_range(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::array<unsigned char, 100> header{};
  const ssize_t read = ::pread(fd, header.data(), header.size(), 0);
  struct stat info {};
  const bool stated = ::fstat(fd, &info) == 0;
  ::close(fd);
  // This must come before the test for a short read, which would report an empty file as out of
  // range.
  if (read == 0) return false;
  // The 16 bytes compared include the literal's terminating NUL, which is part of the header.
  if (read < 0 || !stated || static_cast<std::size_t>(read) < header.size() ||
      std::memcmp(header.data(), "SQLite format 3", 16) != 0) {
    return true;
  }
  // The page size: a power of two from 512 to 32768, or 1 for 65536.
  const std::uint32_t size_field = big_endian(&header[16], 2);
  // 65536 does not fit into two bytes, hence the special value. The test below accepts 4096, as
  // 4096 & 4095 is 0, and rejects 1000, as 1000 & 999 is not.
  const std::uint64_t page_size = size_field == 1 ? 65536 : size_field;
  if (page_size < 512 || (page_size & (page_size - 1)) != 0) return true;
  // The page count is current when the change counter equals the version-valid-for number. A
  // log still to be folded in may hold the pages the file lacks.
  const std::uint32_t pages = big_endian(&header[28], 4);
  const bool current = pages != 0 && big_endian(&header[24], 4) == big_endian(&header[92], 4);
  // The product is computed in 64 bits: 1048576 pages of 4096 bytes are 4 GiB, which would wrap to
  // 0 in 32. A file longer than its page count is accepted.
  return current && log_is_empty(file) &&
         static_cast<std::uint64_t>(info.st_size) < pages * page_size;
}

}  // namespace quill::core
