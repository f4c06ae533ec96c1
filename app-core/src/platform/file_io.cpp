#include "platform/file_io.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "core_error/core_error.hpp"
#include "platform/held_temporary.hpp"
#include "platform/unique_fd.hpp"

namespace quill::core {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_errno(int error) {
  throw CoreError::io(std::error_code(error, std::system_category()));
}

// The whole file, or the errno of the failed open or read.
int read_whole_file(const fs::path& path, std::string& bytes) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return errno;
  // Room for the whole file at once: some are tens of megabytes (a kept library menu).
  struct stat st {};
  if (::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode)) {
    bytes.reserve(bytes.size() + static_cast<std::size_t>(st.st_size));
  }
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

// The file a chain of symbolic links ends at (the path itself when it is no link), so that a
// write replaces that file and leaves the links in place. The end need not exist yet.
fs::path through_links(const fs::path& target) {
  fs::path current = target;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::error_code ec;
    const fs::path link = fs::read_symlink(current, ec);
    if (ec) throw CoreError::io(ec);
    current = link.is_absolute() ? link : current.parent_path() / link;
  }
  throw_errno(ELOOP);
}

fs::path folder_of(const fs::path& file) {
  return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

// Makes a rename or a new name in `folder` survive a power loss. Best effort: some file
// systems cannot flush a folder, and the file itself has been flushed already.
void flush_folder(const fs::path& folder) {
  const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

// "<name>.tmp-" followed by the six letters and digits that mkostemp puts in.
bool is_temporary_of(std::string_view entry, std::string_view name) {
  if (entry.size() != name.size() + 11 || !entry.starts_with(name)) return false;
  entry.remove_prefix(name.size());
  if (!entry.starts_with(".tmp-")) return false;
  for (const char c : entry.substr(5)) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

// Removes the temporaries of `target` that a writer which died left behind: a living writer
// holds a lock on its temporary from creation to rename.
void remove_stale_temporaries_of(const fs::path& target) {
  const std::string name = target.filename().string();
  remove_stale_temporaries(folder_of(target),
                           [&](std::string_view entry) { return is_temporary_of(entry, name); });
}

// A temporary file beside `target` holding `bytes` with `bits`, flushed to disk and still open
// and locked (see remove_stale_temporaries). Throws CoreError, leaving nothing behind.
class Temporary {
 public:
  Temporary(const fs::path& target, std::span<const std::string_view> parts, mode_t bits) {
    create(target);
    if (::fchmod(fd_.get(), bits) != 0) fail(errno);
    for (std::string_view bytes : parts) {
      while (!bytes.empty()) {
        const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        if (n < 0) {
          if (errno == EINTR) continue;
          fail(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
      }
    }
    if (::fsync(fd_.get()) != 0) fail(errno);
  }
  Temporary(const fs::path& target, std::string_view bytes, mode_t bits)
      : Temporary(target, std::span<const std::string_view>(&bytes, 1), bits) {}
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  // Closing releases the lock: by then the temporary has been renamed or removed.
  ~Temporary() {
    if (!name_.empty()) ::unlink(name_.c_str());
  }

  const std::string& name() const { return name_; }
  // The name is gone (renamed to the target); nothing to remove any more.
  void release() { name_.clear(); }
  [[noreturn]] void fail(int error) {
    ::unlink(name_.c_str());
    name_.clear();
    throw_errno(error);
  }

 private:
  void create(const fs::path& target) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      // mkostemp creates the file readable by its owner only; fchmod then sets the final bits,
      // so a private file is never readable by others, not even for a moment.
      std::string name = target.string() + ".tmp-XXXXXX";
      UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
      if (!fd) throw_errno(errno);
      while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
          const int error = errno;
          ::unlink(name.c_str());
          throw_errno(error);
        }
      }
      struct stat st {};
      if (::fstat(fd.get(), &st) == 0 && st.st_nlink > 0) {
        fd_ = std::move(fd);
        name_ = std::move(name);
        return;
      }
      // A cleaner took it for a dead writer's before the lock was held: make another.
    }
    throw_errno(EAGAIN);
  }

  UniqueFd fd_;
  std::string name_;
};

}  // namespace

std::optional<std::string> read_file(const fs::path& path) {
  std::string bytes;
  if (read_whole_file(path, bytes) != 0) return std::nullopt;
  return bytes;
}

std::string read_file_or_throw(const fs::path& path) {
  std::string bytes;
  if (const int error = read_whole_file(path, bytes); error != 0) throw_errno(error);
  return bytes;
}

void write_file_atomically(const fs::path& target, std::string_view bytes, mode_t mode,
                           ExistingMode existing) {
  write_file_atomically(target, std::span<const std::string_view>(&bytes, 1), mode, existing);
}

void write_file_atomically(const fs::path& target, std::span<const std::string_view> parts,
                           mode_t mode, ExistingMode existing) {
  const fs::path path = through_links(target);
  mode_t bits = mode;
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists) {
    if (existing == ExistingMode::Keep && S_ISREG(st.st_mode)) bits = st.st_mode & 07777;
    remove_stale_temporaries_of(path);
  }
  Temporary temporary(path, parts, bits);
  if (::rename(temporary.name().c_str(), path.c_str()) != 0) temporary.fail(errno);
  temporary.release();
  flush_folder(folder_of(path));
}

bool is_saved_file_temporary(std::string_view name) {
  return is_unique_temporary_name(name, ".tmp-", "", 1);
}

void remove_stale_saved_file_temporaries(const fs::path& folder) {
  remove_stale_temporaries(folder, is_saved_file_temporary);
}

bool create_file_exclusively(const fs::path& target, std::string_view bytes, mode_t mode) {
  Temporary temporary(target, bytes, mode);
  // link() gives the complete file its name only when the name is free, in one step.
  if (::link(temporary.name().c_str(), target.c_str()) != 0) {
    if (errno == EEXIST) return false;
    temporary.fail(errno);
  }
  flush_folder(folder_of(target));
  return true;
}

UniqueFd open_regular_file(const fs::path& path, struct stat* info) {
  // Non-blocking only for the open: a FIFO must not make it wait for a writer.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file) throw_errno(errno);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) throw_errno(errno);
  if (!S_ISREG(st.st_mode)) throw CoreError::io("not a regular file");
  if (info != nullptr) *info = st;
  // F_SETFL sets only the status flags it can change, of which the open above set O_NONBLOCK
  // alone: clearing them all needs no F_GETFL first (a scan opens every file it reads).
  if (::fcntl(file.get(), F_SETFL, 0) != 0) throw_errno(errno);
  return file;
}

fs::path set_aside_unreadable(const fs::path& file) {
  using namespace std::chrono;
  const auto now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  const std::string stem = file.string() + ".unreadable-" + std::to_string(now);
  fs::path target = stem;
  std::error_code ec;
  for (int n = 1; fs::symlink_status(target, ec).type() != fs::file_type::not_found; ++n) {
    target = stem + "." + std::to_string(n);
  }
  if (::rename(file.c_str(), target.c_str()) != 0) throw_errno(errno);
  return target;
}

}  // namespace quill::core
