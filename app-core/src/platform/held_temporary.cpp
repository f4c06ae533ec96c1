#include "platform/held_temporary.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "core_error/core_error.hpp"

namespace quill::core {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_io_error(int error) {
  throw CoreError::io(std::error_code(error, std::system_category()));
}

// The entry, locked, when it is a regular file of ours that nobody holds.
UniqueFd lock_if_stale(const fs::path& entry, struct stat& held) {
  UniqueFd file(::open(entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file || ::fstat(file.get(), &held) != 0 || !S_ISREG(held.st_mode) ||
      held.st_uid != ::geteuid() || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    return UniqueFd();
  }
  return file;
}

// Unlinks the entry when it still names the locked file, not one made under the same name
// since.
void unlink_if_same(const fs::path& entry, const struct stat& held) {
  struct stat named {};
  if (::lstat(entry.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
      named.st_ino == held.st_ino) {
    ::unlink(entry.c_str());
  }
}

// Locks a file just made; false when a sweep took it for a dead writer's before the lock was
// held (it is then gone, and another must be made).
bool lock_new(const UniqueFd& fd, const fs::path& path) {
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      const int error = errno;
      ::unlink(path.c_str());
      throw_io_error(error);
    }
  }
  struct stat st {};
  return ::fstat(fd.get(), &st) == 0 && st.st_nlink > 0;
}

}  // namespace

HeldTemporary HeldTemporary::create(fs::path path) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) {
      const int error = errno;
      struct stat held {};
      if (error != EEXIST) throw_io_error(error);
      const UniqueFd stale = lock_if_stale(path, held);
      if (!stale) throw_io_error(error);
      unlink_if_same(path, held);
      continue;
    }
    // A sweep may have taken it for a dead writer's before the lock was held: make another.
    if (lock_new(fd, path)) return HeldTemporary(path, std::move(fd));
  }
  throw_io_error(EAGAIN);
}

HeldTemporary HeldTemporary::create_unique(const fs::path& folder, std::string_view prefix,
                                           std::string_view suffix) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name = (folder / prefix).string();
    name.append("XXXXXX").append(suffix);
    UniqueFd fd(::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC));
    if (!fd) throw_io_error(errno);
    if (lock_new(fd, name)) return HeldTemporary(fs::path(name), std::move(fd));
  }
  throw_io_error(EAGAIN);
}

HeldTemporary::HeldTemporary(HeldTemporary&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::move(other.fd_)), renamed_(other.renamed_) {
  other.renamed_ = true;
}

HeldTemporary::~HeldTemporary() {
  if (!renamed_ && fd_) ::unlink(path_.c_str());
}

void HeldTemporary::rename_to(const fs::path& target) {
  if (::rename(path_.c_str(), target.c_str()) != 0) throw_io_error(errno);
  renamed_ = true;
}

void remove_stale_temporaries(const fs::path& folder,
                              const std::function<bool(std::string_view name)>& is_temporary) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path entry = it->path();
    if (!is_temporary(entry.filename().native())) continue;
    struct stat held {};
    if (const UniqueFd stale = lock_if_stale(entry, held)) unlink_if_same(entry, held);
  }
}

bool is_unique_temporary_name(std::string_view name, std::string_view prefix,
                              std::string_view suffix, std::size_t min_stem) {
  if (name.size() < min_stem + prefix.size() + 6 + suffix.size() || !name.ends_with(suffix)) {
    return false;
  }
  name.remove_suffix(suffix.size());
  for (const char c : name.substr(name.size() - 6)) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  name.remove_suffix(6);
  return name.ends_with(prefix);
}

}  // namespace quill::core
