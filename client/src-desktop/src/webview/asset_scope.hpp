#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill::desktop {

// The folders whose files the windows may load through the asset scheme. Every request is
// decided afresh: the requested path and each folder are made canonical (links resolved) at
// that moment, the file must lie inside one of the folders, and its name must be one the media
// server would serve too (never the settings, the secret seed, the database or the log).
// Every method: any thread.
class AssetScope {
 public:
  // The folders that no scope may take in, because they hold the settings and the secrets: the
  // base directory and the data directory. Asked at every call.
  using ProtectedDirs = std::vector<std::filesystem::path> (*)();
  explicit AssetScope(ProtectedDirs protected_dirs);

  // Adds `directory` with everything below it. The error text when the directory is one of the
  // protected folders or holds one of them.
  std::optional<std::string> allow_directory(const std::filesystem::path& directory);

  // The canonical file to serve for a requested absolute path, or none: a relative path, a ".."
  // component, a missing file, a file outside every folder (through a link too) or a name the
  // scope never serves.
  std::optional<std::filesystem::path> resolve(const std::filesystem::path& requested) const;

  std::vector<std::filesystem::path> directories() const;

 private:
  ProtectedDirs protected_dirs_;
  mutable std::mutex mutex_;  // guards directories_; held for copies only
  std::vector<std::filesystem::path> directories_;
};

// The file path an asset-scheme URI names: "quillborant-asset://localhost/" followed by the
// percent-encoded absolute path. None when the URI is not of that form or decodes to bytes
// that are no valid UTF-8 text.
std::optional<std::filesystem::path> asset_path_from_uri(std::string_view uri);

inline constexpr std::string_view kAssetScheme = "quillborant-asset";

}  // namespace quill::desktop
