#include "platform/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "core_error/core_error.hpp"

namespace quill::core {

namespace {

// Owns a descriptor; closes it on every path out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  // Closes now, reporting the error that close(2) may carry for buffered writes.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

[[noreturn]] void throw_errno(int error) {
  throw CoreError::io(std::error_code(error, std::system_category()));
}

}  // namespace

namespace {

// The whole file, or the errno of the failed open or read.
int read_whole_file(const std::filesystem::path& path, std::string& bytes) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return errno;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;  // EISDIR for a folder, EIO, ...
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::string bytes;
  if (read_whole_file(path, bytes) != 0) return std::nullopt;
  return bytes;
}

std::string read_file_or_throw(const std::filesystem::path& path) {
  std::string bytes;
  if (const int error = read_whole_file(path, bytes); error != 0) throw_errno(error);
  return bytes;
}

void write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                           mode_t mode) {
  std::string temp = target.string() + ".tmp-XXXXXX";
  // mkstemp creates the file readable by its owner only; fchmod widens it where asked, so a
  // private file is never readable by others, not even for a moment.
  Descriptor file(::mkstemp(temp.data()));
  if (file.get() < 0) throw_errno(errno);
  auto fail = [&](int error) {
    ::unlink(temp.c_str());
    throw_errno(error);
  };
  if (::fchmod(file.get(), mode) != 0) fail(errno);
  while (!bytes.empty()) {
    const ssize_t n = ::write(file.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(file.get()) != 0) fail(errno);
  if (file.close() != 0) fail(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) fail(errno);
}

std::filesystem::path set_aside_unreadable(const std::filesystem::path& file) {
  using namespace std::chrono;
  const auto now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  const std::string stem = file.string() + ".unreadable-" + std::to_string(now);
  std::filesystem::path target = stem;
  std::error_code ec;
  for (int n = 1;
       std::filesystem::symlink_status(target, ec).type() != std::filesystem::file_type::not_found;
       ++n) {
    target = stem + "." + std::to_string(n);
  }
  if (::rename(file.c_str(), target.c_str()) != 0) throw_errno(errno);
  return target;
}

}  // namespace quill::core
