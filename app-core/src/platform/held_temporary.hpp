#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/unique_fd.hpp"

namespace quill::core {

// A file written under a temporary name, by us or by a program we run (ffmpeg opens it by its
// name and truncates it: the same file), and renamed into place when complete. It is held
// locked from its creation until it is renamed or removed, so a temporary that nobody holds
// locked was left by a writer that died (a kill, a power loss) and can go. Every writer of a
// kind of temporary must hold it this way, or the next writer's sweep would take its file.
class HeldTemporary {
 public:
  // Creates `path` empty (mode 0644 less the umask) and locks it. A stale file of that name is
  // taken over; one that a living writer holds fails with "File exists". Throws CoreError (the
  // system's message).
  static HeldTemporary create(std::filesystem::path path);
  // Creates "<prefix>XXXXXX<suffix>" in `folder` (six letters and digits chosen so that the name
  // is new) readable by its owner only, and locks it. Throws CoreError (the system's message).
  static HeldTemporary create_unique(const std::filesystem::path& folder, std::string_view prefix,
                                     std::string_view suffix);
  HeldTemporary(HeldTemporary&& other) noexcept;
  HeldTemporary& operator=(HeldTemporary&&) = delete;
  HeldTemporary(const HeldTemporary&) = delete;
  HeldTemporary& operator=(const HeldTemporary&) = delete;
  // Removes the file unless it was renamed; closing releases the lock.
  ~HeldTemporary();

  const std::filesystem::path& path() const noexcept { return path_; }
  // The open file, for writing; it stays ours until this object goes.
  int fd() const noexcept { return fd_.get(); }
  // Renames the file to `target`, replacing a file there. Throws CoreError (the system's
  // message); the temporary then stays ours and goes with this object.
  void rename_to(const std::filesystem::path& target);

 private:
  HeldTemporary(std::filesystem::path path, UniqueFd fd)
      : path_(std::move(path)), fd_(std::move(fd)) {}

  std::filesystem::path path_;
  UniqueFd fd_;
  bool renamed_ = false;
};

// Removes from `folder` the entries named as `is_temporary` says that no living writer holds
// locked: regular files of our own user only, and every failure leaves an entry alone. Any
// thread.
void remove_stale_temporaries(const std::filesystem::path& folder,
                              const std::function<bool(std::string_view name)>& is_temporary);

// Whether `name` is `prefix`, six ASCII letters or digits, and `suffix`, with at least
// `min_stem` characters before `prefix`: the names create_unique gives, for a sweep.
bool is_unique_temporary_name(std::string_view name, std::string_view prefix,
                              std::string_view suffix, std::size_t min_stem = 0);

}  // namespace quill::core
