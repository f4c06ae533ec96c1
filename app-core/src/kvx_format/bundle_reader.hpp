#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "kvx_format/manifest.hpp"
#include "kvx_format/output_file.hpp"

// Readers of song bundles. Every operation opens the bundle file itself and closes it before it
// returns, so they keep no state, share nothing and may run on any thread, any number of them
// on the same bundle at once. Errors are CoreError: Io for the file system, Json for a manifest
// that does not decode, and otherwise a Message that begins with "kvx: ".
namespace quill::core {

// An opened bundle: a snapshot of its manifest. A file that changes afterwards is caught by the
// length, bounds and digest checks of the next read.
struct Bundle {
  std::filesystem::path path;
  Manifest manifest;
};

// Where a listed entry's content lies in the bundle file.
struct StoredEntry {
  std::uint64_t data_offset = 0;
  std::uint64_t length = 0;

  friend bool operator==(const StoredEntry&, const StoredEntry&) = default;
};

// What the media server needs to serve an entry as a byte range of the bundle file.
struct BundleEntryLocation {
  std::filesystem::path path;
  std::uint64_t data_offset = 0;
  std::uint64_t length = 0;

  friend bool operator==(const BundleEntryLocation&, const BundleEntryLocation&) = default;
};

// The path names a bundle: its extension is "kvx" in any ASCII letter case.
bool is_kvx_path(const std::filesystem::path& path);

// Reads and decodes manifest.json (at most 1 MiB) and requires version 1.
Bundle read_bundle_manifest(const std::filesystem::path& path);

// Checks the whole bundle against its manifest and fails with the first problem: entry count,
// source hash, then every listed entry's name, digest form, location and content, then that
// the archive holds nothing else.
void verify_bundle(const Bundle& bundle);

// Locates a listed entry without reading its content.
StoredEntry find_stored_entry(const Bundle& bundle, std::string_view name);

// The content of a listed entry of at most 16 MiB, checked against its length and digest.
std::vector<std::byte> read_bundle_entry(const Bundle& bundle, std::string_view name);

// Writes the content of a listed entry of any size into `out`, checked against its length and
// digest. A mismatch shows only at the end, when the bytes have been written: write to a
// temporary file and keep it only on success. `out` is closed when this returns or throws.
void copy_bundle_entry(const Bundle& bundle, std::string_view name, OutputFile out);

// Resolves the entry address "kvx://<file hash>/<name>" of a library song to a byte range of its
// bundle file. None when no song has exactly this hash or the song's file is not a .kvx bundle.
// The digest is not checked: the range is served as it lies in the file. Takes the library lock
// for the lookup.
std::optional<BundleEntryLocation> open_bundle_entry(std::string_view file_hash,
                                                     std::string_view name);

}  // namespace quill::core
