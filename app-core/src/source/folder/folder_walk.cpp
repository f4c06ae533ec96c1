#include "source/folder/folder_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <utf8proc.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "common/parallel_parts.hpp"
#include "common/utf8.hpp"
#include "core_error/core_error.hpp"
#include "library_db/store/text.hpp"
#include "platform/unique_fd.hpp"

namespace quill::core {

namespace fs = std::filesystem;

namespace {

using DirectoryId = std::pair<dev_t, ino_t>;

// stat() follows links, which is what decides what an entry is.
std::optional<struct stat> stat_following(const fs::path& path, std::error_code& error) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    error = std::error_code(errno, std::generic_category());
    return std::nullopt;
  }
  return info;
}

// An entry that no longer exists, a link to nothing or a loop of links: nothing can be stored
// under it.
bool is_gone(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
         error == std::errc::too_many_symbolic_link_levels;
}

[[noreturn]] void throw_unreadable_folder(const fs::path& folder, std::error_code error) {
  throw CoreError::message("cannot read library folder " + display_path(folder) + ": " +
                           CoreError::io(error).what());
}

// What a look-up found an entry to be.
enum class EntryKind : std::uint8_t { Nothing, File, Directory, Other };

struct Listing;

// One entry of a directory listing.
struct Listed {
  fs::path path;
  // Whether the entry was looked up (links followed) as it was listed: all but the plain files
  // that follow the first entry found, whose type the listing gives.
  bool looked_up = false;
  EntryKind kind = EntryKind::Nothing;  // what the look-up found
  bool link = false;                    // a directory found through a symbolic link
  DirectoryId id{};                     // a directory's
  std::error_code error;                // why the look-up found nothing
  // A directory's own listing, made ahead of the walk (ListingsAhead); none for a directory
  // reached by more than one path, which the walk lists when it gets there.
  std::unique_ptr<Listing> below;
};

// A directory's entries in listing order, or why it could not be listed; an error in the middle
// of a listing leaves the entries read before it.
struct Listing {
  std::optional<std::vector<Listed>> entries;
  std::error_code error;
};

// Closes a directory stream and its descriptor.
struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

// Looks `name` up in the open directory, links followed; the entry's own type decides whether a
// directory found is a link. Relative to the open directory, so that each look-up resolves one
// name rather than the whole path again.
void look_up(int directory, const char* name, unsigned char type, Listed& entry) {
  entry.looked_up = true;
  struct stat info {};
  if (::fstatat(directory, name, &info, 0) != 0) {
    entry.error = std::error_code(errno, std::generic_category());
    return;
  }
  if (S_ISREG(info.st_mode)) {
    entry.kind = EntryKind::File;
    return;
  }
  if (!S_ISDIR(info.st_mode)) {
    entry.kind = EntryKind::Other;
    return;
  }
  entry.kind = EntryKind::Directory;
  entry.id = {info.st_dev, info.st_ino};
  if (type == DT_LNK) {
    entry.link = true;
  } else if (type != DT_DIR) {
    struct stat own {};
    entry.link = ::fstatat(directory, name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode);
  }
}

// The entries of one directory in listing order, each looked up as it is listed unless the
// listing says it is a plain file and an entry before it could be looked up (then the directory
// can be searched, and most of a music folder is files like these). The listing is read whole
// before descending, so that a deep tree never holds one open directory per level.
Listing list_directory(const fs::path& directory) {
  Listing listing;
  UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC));
  const std::unique_ptr<DIR, DirectoryCloser> stream(fd ? ::fdopendir(fd.get()) : nullptr);
  if (!stream) {
    listing.error = std::error_code(errno, std::generic_category());
    return listing;
  }
  fd.release();  // the stream owns it now
  const int descriptor = ::dirfd(stream.get());
  std::vector<Listed>& entries = listing.entries.emplace();
  bool searchable = false;
  for (;;) {
    errno = 0;
    const dirent* listed = ::readdir(stream.get());
    if (listed == nullptr) {
      if (errno != 0) listing.error = std::error_code(errno, std::generic_category());
      break;
    }
    const std::string_view name = listed->d_name;
    if (name == "." || name == "..") continue;
    Listed& entry = entries.emplace_back();
    entry.path = directory / name;
    if (listed->d_type == DT_REG && searchable) continue;
    look_up(descriptor, listed->d_name, listed->d_type, entry);
    if (entry.kind != EntryKind::Nothing) searchable = true;
  }
  return listing;
}

// Lists the directories of the folder's own tree on several threads before the walk takes them
// in order: listing is mostly waiting for the file system, one directory at a time. Each
// directory is listed once, by device and inode; linked directories are left to the walk.
class ListingsAhead {
 public:
  // Lists every directory below `entries` into their `below`, but for those in `known` (the
  // directory of the entries among them) and those reached through links.
  static void list(std::set<DirectoryId> known, std::vector<Listed>& entries) {
    ListingsAhead ahead;
    ahead.claimed_ = std::move(known);
    ahead.queue_below(entries);
    if (ahead.queue_.empty()) return;
    // Kept to a few threads: beyond them the file system's own locks decide.
    run_parts(std::min(usable_cores(), 8u), [&](std::size_t) { ahead.work(); });
  }

 private:
  // Under mutex_, or before the threads start.
  void queue_below(std::vector<Listed>& entries) {
    for (Listed& entry : entries) {
      if (entry.kind != EntryKind::Directory || entry.link) continue;
      if (!claimed_.insert(entry.id).second) continue;
      entry.below = std::make_unique<Listing>();
      queue_.push_back(&entry);
    }
  }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !queue_.empty() || busy_ == 0; });
      if (queue_.empty()) return;
      Listed* entry = queue_.front();
      queue_.pop_front();
      ++busy_;
      lock.unlock();
      Listing listing;
      try {
        listing = list_directory(entry->path);
      } catch (...) {
        // Out of memory: the others stop too, and the walk fails with it.
        lock.lock();
        queue_.clear();
        --busy_;
        changed_.notify_all();
        throw;
      }
      lock.lock();
      *entry->below = std::move(listing);
      if (entry->below->entries) queue_below(*entry->below->entries);
      --busy_;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Listed*> queue_;      // directories to list
  std::size_t busy_ = 0;           // threads listing one
  std::set<DirectoryId> claimed_;  // directories listed or queued
};

class Walker {
 public:
  explicit Walker(LibraryWalk& walk) : walk_(walk) {}

  // Each real directory is walked once, however many links lead to it, so that no song is
  // found twice. Linked directories wait until the folder's own tree is done: a directory
  // that lies in the tree and is also linked from it keeps its own path, whichever the file
  // system happens to list first.
  void walk(DirectoryId root, std::vector<Listed> entries) {
    visited_.insert(root);
    walk_directory(std::move(entries));
    while (!linked_.empty()) {
      const fs::path link = std::move(linked_.front());
      linked_.pop_front();
      std::error_code error;
      const auto info = stat_following(link, error);
      if (!info) {
        if (!is_gone(error)) unseen(link, error);
      } else if (S_ISDIR(info->st_mode)) {
        enter(link, {info->st_dev, info->st_ino}, nullptr);
      }
    }
  }

 private:
  void walk_directory(std::vector<Listed> entries) {
    for (Listed& entry : entries) {
      if (!entry.looked_up) {
        walk_.files.push_back(std::move(entry.path));
        continue;
      }
      switch (entry.kind) {
        case EntryKind::Nothing:
          if (!is_gone(entry.error)) unseen(std::move(entry.path), entry.error);
          break;
        case EntryKind::File:
          walk_.files.push_back(std::move(entry.path));
          break;
        case EntryKind::Directory:
          if (entry.link) {
            linked_.push_back(std::move(entry.path));
          } else {
            enter(entry.path, entry.id, std::move(entry.below));
          }
          break;
        case EntryKind::Other:
          break;
      }
    }
  }

  // `listed`: the directory's listing made ahead; else it is listed now, and the directories
  // below it ahead (a directory reached through a link, or by two paths).
  void enter(const fs::path& directory, DirectoryId id, std::unique_ptr<Listing> listed) {
    // A directory walked before (through another link, or an ancestor reached through a link
    // inside itself) is not walked again.
    if (!visited_.insert(id).second) return;
    Listing listing;
    if (listed) {
      listing = std::move(*listed);
      listed.reset();
    } else {
      listing = list_directory(directory);
      if (listing.entries) ListingsAhead::list(visited_, *listing.entries);
    }
    // Looked up when its parent was listed, it may have gone since: then it holds nothing, as
    // when it had gone before.
    if (listing.error && !(!listing.entries && is_gone(listing.error))) {
      unseen(directory, listing.error);
    }
    if (listing.entries) walk_directory(std::move(*listing.entries));
  }

  void unseen(fs::path path, std::error_code error) {
    walk_.unseen.push_back({std::move(path), CoreError::io(error).what()});
  }

  LibraryWalk& walk_;
  std::set<DirectoryId> visited_;
  std::deque<fs::path> linked_;
};

std::string lower_case_utf8(std::string_view text) {
  std::string out;
  utf8proc_ssize_t pos = 0;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto size = static_cast<utf8proc_ssize_t>(text.size());
  while (pos < size) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(bytes + pos, size - pos, &cp);
    if (n <= 0) return std::string(text);  // checked valid by the caller
    utf8proc_uint8_t buffer[4];
    const utf8proc_ssize_t written = utf8proc_encode_char(utf8proc_tolower(cp), buffer);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(written));
    pos += n;
  }
  return out;
}

}  // namespace

LibraryWalk walk_library_folder(const fs::path& folder) {
  LibraryWalk walk;
  std::error_code error;
  const auto info = stat_following(folder, error);
  if (!info) throw_unreadable_folder(folder, error);
  if (S_ISREG(info->st_mode)) {
    walk.files.push_back(folder);
    return walk;
  }
  if (!S_ISDIR(info->st_mode)) {
    throw_unreadable_folder(folder, std::make_error_code(std::errc::not_a_directory));
  }
  Listing listing = list_directory(folder);
  if (!listing.entries) throw_unreadable_folder(folder, listing.error);
  if (listing.error) walk.unseen.push_back({folder, CoreError::io(listing.error).what()});
  const DirectoryId root{info->st_dev, info->st_ino};
  ListingsAhead::list({root}, *listing.entries);
  Walker(walk).walk(root, std::move(*listing.entries));
  return walk;
}

void check_library_folder(const fs::path& folder) {
  std::error_code error;
  const auto info = stat_following(folder, error);
  if (!info) throw_unreadable_folder(folder, error);
  if (S_ISREG(info->st_mode)) return;
  if (!S_ISDIR(info->st_mode)) {
    throw_unreadable_folder(folder, std::make_error_code(std::errc::not_a_directory));
  }
  const fs::directory_iterator listing(folder, error);
  if (error) throw_unreadable_folder(folder, error);
}

std::optional<std::string> file_extension(const fs::path& path) {
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string extension = name.substr(dot + 1);
  if (!is_valid_utf8(extension)) return std::nullopt;
  return extension;
}

std::optional<SongFileKind> song_file_kind_by_extension(const fs::path& path) {
  const auto extension = file_extension(path);
  if (!extension) return std::nullopt;
  const std::string lower = lower_case_utf8(*extension);
  for (const char* audio : {"mp3", "ogg", "wav", "m4a", "aac", "wma", "flac", "opus"}) {
    if (lower == audio) return SongFileKind::Audio;
  }
  for (const char* video : {"mp4", "mkv", "avi", "mov", "m4v", "webm"}) {
    if (lower == video) return SongFileKind::Video;
  }
  if (lower == "usdx" || lower == "txt") return SongFileKind::Usdx;
  if (lower == "kvx") return SongFileKind::Bundle;
  return std::nullopt;
}

bool is_playlist_file(const fs::path& path) {
  auto extension = file_extension(path);
  if (!extension) return false;
  for (char& c : *extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return *extension == "m3u" || *extension == "m3u8" || *extension == "pls";
}

}  // namespace quill::core
