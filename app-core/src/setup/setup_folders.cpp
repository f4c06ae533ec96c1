#include "setup/setup_folders.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <system_error>

#include "core_error/core_error.hpp"
#include "platform/home_dir.hpp"
#include "vendor/cache_locations.hpp"

namespace fs = std::filesystem;

namespace quill::core {

namespace {

// Folders of the system that hold nothing of the user's; neither they nor anything below them
// may hold the application's data.
constexpr std::array<std::string_view, 13> kSystemTrees = {
    "/bin",    "/boot", "/dev", "/etc",  "/lib", "/lib32", "/lib64",
    "/libx32", "/proc", "/run", "/sbin", "/sys", "/usr"};
// Folders that hold other people's or other programs' folders: a subfolder is fine, the folder
// itself is not.
constexpr std::array<std::string_view, 9> kSharedParents = {
    "/home", "/media", "/mnt", "/opt", "/root", "/srv", "/tmp", "/var", "/var/lib"};

bool is_inside(const fs::path& path, std::string_view tree) {
  const fs::path root(tree);
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

bool is_system_folder(const fs::path& folder) {
  if (folder == folder.root_path()) return true;
  for (std::string_view tree : kSystemTrees) {
    if (is_inside(folder, tree)) return true;
  }
  for (std::string_view parent : kSharedParents) {
    if (folder == fs::path(parent)) return true;
  }
  const std::optional<fs::path> home = home_dir();
  if (home) {
    std::error_code error;
    const fs::path canonical_home = fs::weakly_canonical(*home, error);
    if (!error && folder == canonical_home) return true;
  }
  return false;
}

// A relative folder would be taken against the folder the program was started from, which
// differs between a start from a menu, a terminal or a script.
void refuse_relative(const fs::path& requested) {
  if (!requested.empty() && requested.is_relative()) {
    throw CoreError::message("cannot use " + requested.string() +
                             " for application data: give the folder's full path");
  }
}

}  // namespace

fs::path checked_setup_folder(const fs::path& requested) {
  refuse_relative(requested);
  std::error_code error;
  fs::path folder = fs::weakly_canonical(requested, error);
  if (error) throw CoreError::io(error);
  // weakly_canonical keeps a trailing separator of a folder that does not exist yet.
  if (!folder.has_filename() && folder.has_parent_path() && folder != folder.root_path()) {
    folder = folder.parent_path();
  }
  if (is_system_folder(folder)) {
    throw CoreError::message("cannot use " + folder.string() +
                             " for application data: it is a system folder");
  }
  return folder;
}

CachePaths checked_cache_paths(const CachePaths& requested) {
  for (const std::optional<fs::path>* entry :
       {&requested.songs, &requested.videos, &requested.models, &requested.vendor}) {
    if (*entry) refuse_relative(**entry);
  }
  CachePaths resolved = resolve_cache_paths(requested);
  for (std::optional<fs::path>* entry :
       {&resolved.songs, &resolved.videos, &resolved.models, &resolved.vendor}) {
    if (*entry) *entry = checked_setup_folder(**entry);
  }
  return resolved;
}

}  // namespace quill::core
