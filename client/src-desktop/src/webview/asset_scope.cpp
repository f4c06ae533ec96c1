/*
 * Decides which files on disk the windows may load. Folders are registered through
 * allow_directory, and each request is then checked against that list. asset_path_from_uri turns a
 * URI into a path, and resolve turns a path into a canonical file or none. Both members that
 * consult the file system do so without holding the mutex; resolve works on a copy of the list.
 */
#include "webview/asset_scope.hpp"

#include <glib.h>

#include <system_error>

#include "media_server/media_paths.hpp"
#include "webview/gobject_ptr.hpp"

namespace quill::desktop {

namespace fs = std::filesystem;

namespace {

// fs::canonical needs the path to exist, so a missing file or folder gives none here instead of an
// exception.
std::optional<fs::path> canonical_or_none(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return canonical;
}

}  // namespace

AssetScope::AssetScope(ProtectedDirs protected_dirs) : protected_dirs_(protected_dirs) {}

std::optional<std::string> AssetScope::allow_directory(const fs::path& directory) {
  if (directory.empty() || !directory.is_absolute()) {
    return "not an absolute folder path";
  }
  // A folder that does not exist yet is compared as written; it is made canonical per request.
  const fs::path candidate = canonical_or_none(directory).value_or(directory.lexically_normal());
  for (const fs::path& protected_dir : protected_dirs_()) {
    const fs::path shielded =
        canonical_or_none(protected_dir).value_or(protected_dir.lexically_normal());
    // The protected folder is the first argument: the question is whether it lies within the
    // candidate. With /home/a/data protected, opening /home/a is refused.
    if (core::path_is_within(shielded, candidate)) {
      return "the folder holds the settings and cannot be opened to the windows";
    }
  }
  const std::lock_guard lock(mutex_);
  // Compared and stored as written, not in canonical form, so two spellings of one folder give two
  // entries; resolve finds out on each request where they lead.
  for (const fs::path& known : directories_) {
    if (known == directory) return std::nullopt;
  }
  directories_.push_back(directory);
  return std::nullopt;
}

std::vector<fs::path> AssetScope::directories() const {
  const std::lock_guard lock(mutex_);
  return directories_;
}

std::optional<fs::path> AssetScope::resolve(const fs::path& requested) const {
  if (!requested.is_absolute()) return std::nullopt;
  // Checked on the path as asked for, because the canonical form no longer shows a "..".
  for (const fs::path& part : requested) {
    if (part == "..") return std::nullopt;
  }
  const std::optional<fs::path> file = canonical_or_none(requested);
  if (!file) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(*file, ec)) return std::nullopt;
  // The name checked is the one the link finally points at, so a link cannot dress up a
  // settings file as a picture.
  if (!core::is_servable_media_name(file->filename())) return std::nullopt;
  for (const fs::path& directory : directories()) {
    const std::optional<fs::path> root = canonical_or_none(directory);
    if (root && core::path_is_within(*file, *root)) return file;
  }
  return std::nullopt;
}

std::optional<fs::path> asset_path_from_uri(std::string_view uri) {
  constexpr std::string_view kPrefix = "quillborant-asset://localhost/";
  if (uri.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  // The slash that ends the prefix is not part of the path: after it, %2Fpics%2Fa.png gives
  // /pics/a.png, while pics/a.png gives a relative path, which resolve refuses.
  std::string_view encoded = uri.substr(kPrefix.size());
  // Cut before decoding, so that an encoded ? or # stays in the file name: a%23b.png?v=1 gives
  // a#b.png.
  if (const std::size_t stop = encoded.find_first_of("?#"); stop != std::string_view::npos) {
    encoded = encoded.substr(0, stop);
  }
  const std::string text(encoded);
  GCharPtr decoded(g_uri_unescape_string(text.c_str(), nullptr));
  if (!decoded) return std::nullopt;
  const std::string_view path(decoded.get());
  if (g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr) == FALSE) {
    return std::nullopt;
  }
  return fs::path(std::string(path));
}

}  // namespace quill::desktop
