#include "source/folder/folder_walk.hpp"

#include <sys/stat.h>
#include <utf8proc.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <system_error>
#include <utility>

#include "core_error/core_error.hpp"
#include "library_db/text.hpp"

namespace quill::core {

namespace fs = std::filesystem;

namespace {

struct DirectoryId {
  dev_t device;
  ino_t inode;
  friend bool operator==(const DirectoryId&, const DirectoryId&) = default;
};

// stat() follows links, which is what decides what an entry is.
std::optional<struct stat> stat_following(const fs::path& path, std::error_code& error) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    error = std::error_code(errno, std::generic_category());
    return std::nullopt;
  }
  return info;
}

[[noreturn]] void throw_unreadable_folder(const fs::path& folder, std::error_code error) {
  throw CoreError::message("cannot read library folder " + display_path(folder) + ": " +
                           CoreError::io(error).what());
}

// The entries of one directory in listing order. The listing is read whole before descending,
// so that a deep tree never holds one open directory per level.
std::optional<std::vector<fs::path>> list_directory(const fs::path& directory,
                                                    std::error_code& error) {
  fs::directory_iterator it(directory, error);
  if (error) return std::nullopt;
  std::vector<fs::path> entries;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  // An error in the middle of a listing loses the rest of it; what was read still counts.
  error.clear();
  return entries;
}

class Walker {
 public:
  explicit Walker(std::vector<fs::path>& files) : files_(files) {}

  void walk_directory(DirectoryId id, std::vector<fs::path> entries) {
    ancestors_.push_back(id);
    for (auto& entry : entries) {
      std::error_code error;
      const auto info = stat_following(entry, error);
      if (!info) continue;  // broken link, vanished entry, no access
      if (S_ISREG(info->st_mode)) {
        files_.push_back(std::move(entry));
      } else if (S_ISDIR(info->st_mode)) {
        const DirectoryId child{info->st_dev, info->st_ino};
        if (std::find(ancestors_.begin(), ancestors_.end(), child) != ancestors_.end()) {
          continue;  // a link back to a directory above: following it would never end
        }
        auto child_entries = list_directory(entry, error);
        if (!child_entries) continue;
        walk_directory(child, std::move(*child_entries));
      }
    }
    ancestors_.pop_back();
  }

 private:
  std::vector<fs::path>& files_;
  std::vector<DirectoryId> ancestors_;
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

bool is_valid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto size = static_cast<utf8proc_ssize_t>(text.size());
  for (utf8proc_ssize_t pos = 0; pos < size;) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(bytes + pos, size - pos, &cp);
    if (n <= 0) return false;
    pos += n;
  }
  return true;
}

}  // namespace

std::vector<fs::path> walk_library_folder(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  const auto info = stat_following(folder, error);
  if (!info) throw_unreadable_folder(folder, error);
  if (S_ISREG(info->st_mode)) {
    files.push_back(folder);
    return files;
  }
  if (!S_ISDIR(info->st_mode)) {
    throw_unreadable_folder(folder, std::make_error_code(std::errc::not_a_directory));
  }
  auto entries = list_directory(folder, error);
  if (!entries) throw_unreadable_folder(folder, error);
  Walker(files).walk_directory({info->st_dev, info->st_ino}, std::move(*entries));
  return files;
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
