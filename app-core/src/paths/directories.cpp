#include "paths/directories.hpp"

#include <cstdio>
#include <cstdlib>
#include <ios>
#include <string>
#include <system_error>

#include "common/utf8.hpp"
#include "core_error/core_error.hpp"
#include "json/format.hpp"
#include "json/text_decoder.hpp"
#include "paths/base_dir.hpp"
#include "paths/config_views.hpp"
#include "platform/file_io.hpp"
#include "platform/home_dir.hpp"

namespace quill::core {

namespace {

constexpr const char* kDataPathVariable = "QUILLBORANT_DATA_PATH";

[[noreturn]] void fail_without_home() {
  std::fputs("could not find home directory\n", stderr);
  std::fflush(stderr);
  // _Exit rather than exit: other threads may be running, and static destructors must not race
  // them; nothing has been written that would need flushing.
  std::_Exit(1);
}

// config.json of the base directory as UTF-8 text; absent when it cannot be read.
std::optional<std::string> read_config_text(const std::filesystem::path& base) {
  // None for a read error too (a folder named config.json, an I/O fault).
  const std::optional<std::string> read = read_file(base / "config.json");
  if (!read) return std::nullopt;
  const std::string& text = *read;
  if (!is_valid_utf8(text)) return std::nullopt;
  // Some editors save with a byte-order mark; the settings loader accepts it too.
  return std::string(json::without_byte_order_mark(text));
}

// A view of config.json, or absent when the file cannot be read or decoded. A broken file is
// the settings loader's business to repair; here it only means the defaults apply.
template <class View, class Decode>
std::optional<View> read_view(const std::filesystem::path& base, Decode decode) {
  const std::optional<std::string> text = read_config_text(base);
  if (!text) return std::nullopt;
  try {
    return json::decode_text(*text, decode);
  } catch (const json::Error&) {
    return std::nullopt;
  }
}

std::filesystem::path cache_dir(std::optional<std::filesystem::path> CachePaths::*member,
                                const char* default_name) {
  if (auto configured = read_cache_paths_config().*member) return std::move(*configured);
  return data_dir() / default_name;
}

}  // namespace

namespace detail {

std::filesystem::path default_data_dir_with(HomeLookup home) {
  if (const char* value = std::getenv(kDataPathVariable); value != nullptr && value[0] != '\0') {
    return std::filesystem::path(value);
  }
  std::optional<std::filesystem::path> profile = home();
  if (!profile) fail_without_home();
  return *profile / ".quillborant";
}

}  // namespace detail

std::filesystem::path default_data_dir() {
  return detail::default_data_dir_with(&home_dir);
}

std::optional<std::filesystem::path> resolve_configured_path(const std::filesystem::path& path) {
  if (path.empty()) return std::nullopt;
  if (path.is_absolute()) return path;
  std::error_code ec;
  std::filesystem::path current = std::filesystem::current_path(ec);
  if (ec) return std::nullopt;
  return current / path;
}

std::filesystem::path data_dir() {
  std::filesystem::path base = default_data_dir();
  const auto view = read_view<DataPathOnlyConfig>(base, decode_data_path_only_config);
  if (view && view->data_path) {
    if (auto resolved = resolve_configured_path(*view->data_path)) return std::move(*resolved);
  }
  return base;
}

CachePaths read_cache_paths_config() {
  // The overrides live in the base directory's config.json, whatever data_path says.
  const auto view = read_view<PathsOnlyConfig>(default_data_dir(), decode_paths_only_config);
  if (!view || !view->cache_paths) return {};
  CachePaths out;
  for (auto member :
       {&CachePaths::songs, &CachePaths::videos, &CachePaths::models, &CachePaths::vendor}) {
    if (const auto& configured = (*view->cache_paths).*member) {
      out.*member = resolve_configured_path(*configured);
    }
  }
  return out;
}

std::filesystem::path songs_cache_dir() {
  return cache_dir(&CachePaths::songs, "cache");
}
std::filesystem::path videos_dir() {
  return cache_dir(&CachePaths::videos, "videos");
}
std::filesystem::path models_dir() {
  return cache_dir(&CachePaths::models, "models");
}
std::filesystem::path vendor_dir() {
  return cache_dir(&CachePaths::vendor, "vendor");
}

std::array<std::filesystem::path, 4> all_cache_dirs() {
  // Resolved one after the other, in this order, each reading config.json afresh.
  std::filesystem::path songs = songs_cache_dir();
  std::filesystem::path videos = videos_dir();
  std::filesystem::path models = models_dir();
  std::filesystem::path vendor = vendor_dir();
  return {std::move(songs), std::move(videos), std::move(models), std::move(vendor)};
}

std::filesystem::path ensure_songs_cache_dir() {
  std::filesystem::path dir = songs_cache_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    throw CoreError::message(std::string("could not create cache directory: ") +
                             CoreError::io(ec).what());
  }
  return dir;
}

}  // namespace quill::core
