#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "kvx_format/manifest.hpp"

// Bundles written at test time: real zip archives made with libzip, valid or broken on purpose.
namespace quill::test {

inline constexpr std::string_view kSourceHash = "0123456789abcdef0123456789abcdef";

struct ZipItem {
  std::string name;
  std::string content;
  bool deflate = false;
  // Bytes of an extra field in the local header only, so that the local header is longer than
  // the central one.
  std::uint16_t local_extra = 0;
};

// Writes the items in order, each stored unless deflated.
void write_zip(const std::filesystem::path& path, const std::vector<ZipItem>& items);
// The same archive with ZIP64 records written by hand: central sizes and offsets set to the
// marker and given in ZIP64 extra fields, and a ZIP64 end of central directory. libzip only
// writes these for entries of 4 GiB and more.
void write_zip64(const std::filesystem::path& path, const std::vector<ZipItem>& items);

std::string digest32(std::string_view content);
core::ManifestEntry entry_for(const ZipItem& item);
// manifest.json as a bundle holds it: pretty text.
ZipItem manifest_item(const core::Manifest& manifest);
ZipItem manifest_item(std::string text);

// A bundle in the making: the listed files and the manifest's other fields.
struct BundleDraft {
  std::vector<ZipItem> files;
  json::Value metadata;
  std::string file_hash = std::string(kSourceHash);

  // Lists the files exactly, in order.
  core::Manifest manifest() const;
  // manifest.json from `m`, then the files.
  std::vector<ZipItem> archive(const core::Manifest& m) const;
  std::vector<ZipItem> archive() const { return archive(manifest()); }
};

// A bundle that song_from_bundle accepts: stems and a transcript, the four required metadata
// fields only (so it counts as analysed).
BundleDraft importable_draft();

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string as_text(const std::vector<std::byte>& bytes);

}  // namespace quill::test
