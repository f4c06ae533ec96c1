#include "source/folder/folder_walk.hpp"

#include <sys/stat.h>
#include <utf8proc.h>

#include <cerrno>
#include <cstddef>
#include <deque>
#include <set>
#include <system_error>
#include <utility>

#include "common/utf8.hpp"
#include "core_error/core_error.hpp"
#include "library_db/store/text.hpp"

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

bool is_link(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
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

// One entry of a directory listing.
struct Listed {
  fs::path path;
  // The listing itself says it is a plain file, not a link: nothing needs to be looked up.
  bool plain_file = false;
};

// The entries of one directory in listing order. The listing is read whole before descending,
// so that a deep tree never holds one open directory per level. An error in the middle of a
// listing loses the rest of it: what was read still counts, and the error is left in `error`.
std::optional<std::vector<Listed>> list_directory(const fs::path& directory,
                                                  std::error_code& error) {
  fs::directory_iterator it(directory, error);
  if (error) return std::nullopt;
  std::vector<Listed> entries;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    // The type comes with the listing on most file systems; where it does not, the entry is
    // looked at as any other.
    std::error_code type_error;
    const bool plain_file = !it->is_symlink(type_error) && !type_error &&
                            it->is_regular_file(type_error) && !type_error;
    entries.push_back({it->path(), plain_file});
  }
  return entries;
}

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
        enter(link, *info);
      }
    }
  }

 private:
  void walk_directory(std::vector<Listed> entries) {
    // Once one entry could be looked up, the directory can be searched, and the plain files the
    // listing shows need no look-up each: most of a music folder is files like these.
    bool searchable = false;
    for (auto& [entry, plain_file] : entries) {
      if (plain_file && searchable) {
        walk_.files.push_back(std::move(entry));
        continue;
      }
      std::error_code error;
      const auto info = stat_following(entry, error);
      if (!info) {
        if (!is_gone(error)) unseen(std::move(entry), error);
        continue;
      }
      searchable = true;
      if (S_ISREG(info->st_mode)) {
        walk_.files.push_back(std::move(entry));
      } else if (S_ISDIR(info->st_mode)) {
        if (is_link(entry)) {
          linked_.push_back(std::move(entry));
        } else {
          enter(entry, *info);
        }
      }
    }
  }

  void enter(const fs::path& directory, const struct stat& info) {
    // A directory walked before (through another link, or an ancestor reached through a link
    // inside itself) is not walked again.
    if (!visited_.insert({info.st_dev, info.st_ino}).second) return;
    std::error_code error;
    auto entries = list_directory(directory, error);
    if (error) unseen(directory, error);
    if (entries) walk_directory(std::move(*entries));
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
  auto entries = list_directory(folder, error);
  if (!entries) throw_unreadable_folder(folder, error);
  if (error) walk.unseen.push_back({folder, CoreError::io(error).what()});
  Walker(walk).walk({info->st_dev, info->st_ino}, std::move(*entries));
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
