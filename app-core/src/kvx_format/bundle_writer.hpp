#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "kvx_format/manifest.hpp"

// Writing song bundles. Errors are CoreError: Io for the file system, Json for metadata that
// cannot be written, otherwise a Message that begins with "kvx: ". Nothing is shared: any
// number of writers may run at once on different output files; any thread.
namespace quill::core {

// One entry to be written: its name in the bundle and the file whose bytes it holds.
struct BundleSource {
  std::string name;
  std::filesystem::path path;
};

// The manifest entries of the sources, in order: each file's size and digest. Throws the Io
// error of the first file that cannot be read.
std::vector<ManifestEntry> describe_bundle_sources(std::span<const BundleSource> sources);

// Writes the archive of a bundle whose sources were described: manifest.json, then each source
// copied once while it is digested again. A source whose size or content is no longer what its
// entry says fails with "kvx: <name> changed while it was exported"; the output then holds a
// partial archive, which the caller removes. ZIP64 records are written on every entry when an
// entry or the whole archive reaches 4 GiB.
void write_bundle_archive(const std::filesystem::path& output, std::string_view file_hash,
                          const json::Value& metadata, std::span<const BundleSource> sources,
                          std::span<const ManifestEntry> entries);

// A complete bundle at `output` (created or replaced): checks the source hash ("kvx: invalid
// source file hash"), the number of sources ("kvx: too many entries", at most 32) and their
// names ("kvx: invalid or duplicate entry name <name>"), describes the sources and writes the
// archive. Nothing is created before the checks and the descriptions have passed.
void write_bundle(const std::filesystem::path& output, std::string_view file_hash,
                  const json::Value& metadata, std::span<const BundleSource> sources);

// "<base>.<extension of the source, ASCII lower-cased>", or "<base>.mp3" when the source has
// no extension or one that is not UTF-8.
std::string bundle_entry_name(std::string_view base, const std::filesystem::path& source);

// Letters and digits of any script in lower case, every other run of characters as one "-",
// no "-" at either end: "AC/DC" gives "ac-dc", punctuation alone gives "".
std::string bundle_file_slug(std::string_view text);

}  // namespace quill::core
