/*
 * Owns one POSIX descriptor for writing. fd_ is -1 once the file was closed or moved away: writing
 * and syncing then fail with EBADF, while the destructor and a repeated close do nothing. write
 * advances the file position and write_at leaves it, so earlier bytes can be patched between
 * writes.
 */
#include "kvx_format/output_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "core_error/core_error.hpp"

namespace quill::core {

namespace {

CoreError os_error(int code) {
  return CoreError::io(std::error_code(code, std::system_category()));
}

}  // namespace

OutputFile OutputFile::create(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw os_error(errno);
  return OutputFile(fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  // Without this test, self-assignment would close the descriptor it is meant to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OutputFile::~OutputFile() {
  // A destructor cannot report a failed close; call close() first where that matters.
  if (fd_ >= 0) ::close(fd_);
}

void OutputFile::write(std::span<const std::byte> bytes) {
  if (fd_ < 0) throw os_error(EBADF);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw os_error(errno);
    }
    // The system may take fewer bytes than offered: if 6 of 10 are written, the loop offers the
    // last 4.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
}

void OutputFile::write_at(std::uint64_t offset, std::span<const std::byte> bytes) {
  if (fd_ < 0) throw os_error(EBADF);
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw os_error(errno);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    // Offset and span advance together: 30 of 50 bytes written at 100 leave 20 for 130.
    offset += static_cast<std::uint64_t>(n);
  }
}

void OutputFile::sync() {
  if (fd_ < 0) throw os_error(EBADF);
  if (::fsync(fd_) != 0) throw os_error(errno);
}

void OutputFile::close() {
  if (fd_ < 0) return;
  // The descriptor is gone after close() whatever it answers; retrying could close another's.
  if (::close(std::exchange(fd_, -1)) != 0) throw os_error(errno);
}

}  // namespace quill::core
