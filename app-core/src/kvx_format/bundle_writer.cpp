/*
 * Builds a bundle in two passes over the source files. The first measures and digests each one,
 * because the manifest goes into the archive ahead of the content it describes. The second copies
 * the files behind the manifest and digests them again, so that a file changed in between is
 * refused. write_bundle runs both passes and puts its checks before the output is created; sources
 * and entries are matched by index.
 */
#include "kvx_format/bundle_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <set>
#include <system_error>

#include "blake3/blake3.hpp"
#include "core_error/core_error.hpp"
#include "json/error.hpp"
#include "json/writer.hpp"
#include "kvx_format/kvx_error.hpp"
#include "kvx_format/zip_writer.hpp"
#include "media/file_hash.hpp"
#include "platform/unique_fd.hpp"
#include "text/slug.hpp"
#include "text/utf8.hpp"

namespace quill::core {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 16'384;

CoreError changed(const std::string& name) {
  return kvx_error(name + " changed while it was exported");
}

UniqueFd open_source(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw CoreError::io(std::error_code(errno, std::system_category()));
  return fd;
}

// Copies one source into the current entry, digesting it again on the way: what reaches the
// bundle must be what the manifest describes.
void copy_source(kvx::ZipWriter& zip, const BundleSource& source, const ManifestEntry& entry) {
  const UniqueFd fd = open_source(source.path);
  Blake3Hasher hasher;
  std::array<std::byte, kChunk> buffer;
  std::uint64_t count = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw CoreError::io(std::error_code(errno, std::system_category()));
    }
    if (n == 0) break;
    const auto chunk = std::span(buffer).first(static_cast<std::size_t>(n));
    // count never exceeds entry.length, so the subtraction cannot wrap. With 100 bytes listed and
    // 90 copied, a chunk of 20 is more than the 10 left, and the grown file is refused before the
    // excess is written.
    if (chunk.size() > entry.length - count) throw changed(entry.name);
    hasher.update(chunk);
    zip.write(chunk);
    count += chunk.size();
  }
  // Catches a file that shrank, and one rewritten with the same size, which only the digest
  // reveals.
  if (count != entry.length || hex_prefix_32(hasher.finalize()) != entry.blake3) {
    throw changed(entry.name);
  }
}

// The digest form of the bundle format: the first 32 lower-case hex digits of the file's
// BLAKE3. Throws the Io error of the open or a read.
std::string hash_file_blake3(const fs::path& path) {
  return compute_file_hash(path);
}

}  // namespace

std::vector<ManifestEntry> describe_bundle_sources(std::span<const BundleSource> sources) {
  std::vector<ManifestEntry> entries;
  entries.reserve(sources.size());
  for (const BundleSource& source : sources) {
    std::error_code error;
    // Size and digest come from separate looks at the file. If it changes between them, the entry
    // describes neither state and copy_source refuses it later.
    const std::uintmax_t size = fs::file_size(source.path, error);
    if (error) throw CoreError::io(error);
    entries.push_back({source.name, size, hash_file_blake3(source.path)});
  }
  return entries;
}

void write_bundle_archive(const fs::path& output, std::string_view file_hash,
                          const json::Value& metadata, std::span<const BundleSource> sources,
                          std::span<const ManifestEntry> entries) {
  const Manifest manifest{.version = kManifestVersion,
                          .file_hash = std::string(file_hash),
                          .metadata = metadata,
                          .entries = {entries.begin(), entries.end()}};
  std::string manifest_text;
  try {
    manifest_text = json::encode_text([&](json::Encoder& out) { encode_manifest(out, manifest); },
                                      json::Layout::Pretty);
  } catch (const json::Error& error) {
    throw CoreError::json(error);
  }

  // The choice of ZIP64 is made when the archive is created, before any entry is written, so all
  // names and lengths are collected first, the manifest's included.
  std::vector<std::string> names{std::string(kManifestEntryName)};
  std::vector<std::uint64_t> lengths{manifest_text.size()};
  for (const ManifestEntry& entry : entries) {
    names.push_back(entry.name);
    lengths.push_back(entry.length);
  }
  kvx::ZipWriter zip = kvx::ZipWriter::create(output, kvx::ZipWriter::needs_zip64(names, lengths));
  zip.begin_entry(kManifestEntryName, manifest_text.size());
  zip.write(std::as_bytes(std::span(manifest_text)));
  zip.end_entry();
  // `sources` must be in the order of `entries` and at least as long: the index is not checked.
  // begin_entry is given the listed length, and copy_source ensures that exactly that many bytes
  // follow.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    zip.begin_entry(entries[i].name, entries[i].length);
    copy_source(zip, sources[i], entries[i]);
    zip.end_entry();
  }
  zip.finish();
}

void write_bundle(const fs::path& output, std::string_view file_hash, const json::Value& metadata,
                  std::span<const BundleSource> sources) {
  if (!is_bundle_hash(file_hash)) throw kvx_error("invalid source file hash");
  if (sources.size() > kMaxBundleEntries) throw kvx_error("too many entries");
  // Sources are read before their names are checked, so an unreadable file is reported ahead of an
  // invalid name.
  const std::vector<ManifestEntry> entries = describe_bundle_sources(sources);
  std::set<std::string_view> seen;
  for (const ManifestEntry& entry : entries) {
    // `seen` holds views into `entries`, which must therefore stay unchanged while the set is
    // used.
    if (!is_valid_entry_name(entry.name) || !seen.insert(entry.name).second) {
      throw kvx_error("invalid or duplicate entry name " + entry.name);
    }
  }
  write_bundle_archive(output, file_hash, metadata, sources, entries);
}

std::string bundle_entry_name(std::string_view base, const fs::path& source) {
  std::string extension = source.extension().string();
  if (!extension.empty()) extension.erase(0, 1);  // the dot
  // Base "audio" with "Song.FLAC" gives "audio.flac"; with "Song" or "Song." it gives "audio.mp3".
  // Other characters of the extension are kept, so the result may still fail is_valid_entry_name,
  // which write_bundle checks.
  if (extension.empty() || !path_text(fs::path(extension))) extension = "mp3";
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return std::string(base) + "." + extension;
}

std::string bundle_file_slug(std::string_view text) {
  return alphanumeric_slug(text);
}

}  // namespace quill::core
