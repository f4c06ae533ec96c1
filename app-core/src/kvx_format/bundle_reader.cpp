/*
 * Reads song bundles: zip archives whose manifest.json lists the other entries with length and
 * BLAKE3 digest. A caller gets a Bundle from read_bundle_manifest and passes it to the functions
 * that verify, locate, load or copy entries. These reopen the archive by the stored path and go
 * through open_listed_entry, so the archive's own record is compared with the manifest before a
 * listed entry is used. Content flows through stream_listed_entry in chunks, and its digest is
 * settled only after the last one.
 */
#include "kvx_format/bundle_reader.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <utility>

#include "blake3/blake3.hpp"
#include "core_error/core_error.hpp"
#include "json/error.hpp"
#include "json/text_decoder.hpp"
#include "kvx_format/kvx_error.hpp"
#include "kvx_format/zip_reader.hpp"
#include "library_db/records/song_records.hpp"

namespace quill::core {

namespace {

constexpr std::size_t kChunkBytes = 16'384;

// The reference points into bundle.manifest, so it holds only while the bundle lives and its entry
// list is unchanged.
const ManifestEntry& listed_entry(const Bundle& bundle, std::string_view name) {
  const ManifestEntry* entry = find_manifest_entry(bundle.manifest, name);
  if (entry == nullptr) throw kvx_error("no entry named " + std::string(name));
  return *entry;
}

struct OpenedEntry {
  kvx::ZipEntryInfo info;
  kvx::ZipEntryReader reader;
};

// Opens the archive entry of a listed name and checks that it is stored with the listed length.
OpenedEntry open_listed_entry(const kvx::ZipReader& zip, const ManifestEntry& listed) {
  const std::optional<std::uint64_t> index = zip.locate(listed.name);
  if (!index) throw kvx_error("specified file not found in archive");
  kvx::ZipEntryInfo info = zip.stat(*index);
  // find_stored_entry hands out the content as a plain byte range of the bundle file, which works
  // only when the bytes lie there uncompressed.
  if (!info.stored) throw kvx_error(listed.name + " must be stored without compression");
  kvx::ZipEntryReader reader = zip.open_entry(info);
  if (info.size != listed.length) throw kvx_error("length mismatch for " + listed.name);
  return OpenedEntry{std::move(info), std::move(reader)};
}

// Passes a listed entry's content, chunk by chunk, to `sink`, refusing it as soon as it runs
// longer than listed and at the end when its length or digest differs from the manifest. The
// archive is closed again before this returns.
template <class Sink>
void stream_listed_entry(const std::filesystem::path& path, const ManifestEntry& listed,
                         Sink&& sink) {
  const kvx::ZipReader zip = kvx::ZipReader::open(path);
  kvx::ZipEntryReader reader = open_listed_entry(zip, listed).reader;

  Blake3Hasher hasher;
  std::uint64_t count = 0;
  std::array<std::byte, kChunkBytes> chunk;
  while (const std::size_t n = reader.read(chunk)) {
    count += n;
    // Checked before hashing and before the sink, so the sink never gets more than the listed
    // length. With 20,000 bytes listed, chunks of 16,384 and 3,617 bytes make 20,001: the second
    // is refused and the sink has seen only the first.
    if (count > listed.length) throw kvx_error("length mismatch for " + listed.name);
    const std::span<const std::byte> bytes(chunk.data(), n);
    hasher.update(bytes);
    sink(bytes);
  }
  // A short count means the entry ended early. The digest text is compared exactly, so it must be
  // listed in lower case.
  if (count != listed.length || hex_prefix_32(hasher.finalize()) != listed.blake3) {
    throw kvx_error("content mismatch for " + listed.name);
  }
}

}  // namespace

bool is_kvx_path(const std::filesystem::path& path) {
  const std::string extension = path.extension().string();
  // The size test comes first because std::equal reads as many characters of "kvx" as the
  // extension has after its dot. A file named just ".kvx" has no extension by the rules of
  // std::filesystem and is not taken for a bundle.
  return extension.size() == 4 && extension[0] == '.' &&
         std::equal(extension.begin() + 1, extension.end(), "kvx", [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

Bundle read_bundle_manifest(const std::filesystem::path& path) {
  std::string text;
  {
    // The inner scope closes the archive before the text is decoded.
    const kvx::ZipReader zip = kvx::ZipReader::open(path);
    const std::optional<std::uint64_t> index = zip.locate(kManifestEntryName);
    if (!index) throw kvx_error("specified file not found in archive");
    kvx::ZipEntryReader reader = zip.open_entry(zip.stat(*index));
    // One byte beyond the limit tells a manifest that is too long from one that just fits,
    // whatever size the archive claims for it.
    constexpr std::size_t kReadLimit = kMaxManifestBytes + 1;
    std::array<std::byte, kChunkBytes> chunk;
    while (text.size() < kReadLimit) {
      // The limit is 1,048,577 bytes. After 64 full chunks the text holds 1,048,576, so one more
      // byte is asked for; if it arrives, the size check below refuses the manifest.
      const std::size_t want = std::min(chunk.size(), kReadLimit - text.size());
      const std::size_t n = reader.read(std::span(chunk).first(want));
      if (n == 0) break;
      text.append(reinterpret_cast<const char*>(chunk.data()), n);
    }
  }
  if (text.size() > kMaxManifestBytes) throw kvx_error("manifest is too large");

  Manifest manifest;
  try {
    manifest = json::decode_text(text, decode_manifest);
  } catch (const json::Error& error) {
    throw CoreError::json(error);
  }
  // The version is judged after the whole decode, so a manifest of another version that also lacks
  // a required field fails with the Json error instead.
  if (manifest.version != kManifestVersion) {
    throw kvx_error("unsupported manifest version " + std::to_string(manifest.version));
  }
  return Bundle{path, std::move(manifest)};
}

void verify_bundle(const Bundle& bundle) {
  const Manifest& manifest = bundle.manifest;
  // The bound comes before the loop because each listed entry costs a linear search of the names
  // seen and two openings of the archive.
  if (manifest.entries.size() > kMaxBundleEntries) throw kvx_error("too many entries");
  if (!is_bundle_hash(manifest.file_hash)) throw kvx_error("invalid source file hash");

  std::vector<std::string_view> seen;
  for (const ManifestEntry& entry : manifest.entries) {
    if (!is_valid_entry_name(entry.name) ||
        std::find(seen.begin(), seen.end(), entry.name) != seen.end()) {
      throw kvx_error("invalid or duplicate entry name " + entry.name);
    }
    seen.push_back(entry.name);
    if (!is_bundle_hash(entry.blake3)) throw kvx_error("invalid hash for " + entry.name);
    // Called only for its checks: a missing, compressed or out-of-bounds entry fails here, before
    // its content is read.
    find_stored_entry(bundle, entry.name);
    stream_listed_entry(bundle.path, entry, [](std::span<const std::byte>) {});
  }

  const kvx::ZipReader zip = kvx::ZipReader::open(bundle.path);
  const std::uint64_t count = zip.entry_count();
  // The extra one is manifest.json, which does not list itself: five listed entries need six in
  // the archive.
  if (count != manifest.entries.size() + 1) {
    throw kvx_error("archive entries do not match the manifest");
  }
  for (std::uint64_t index = 0; index < count; ++index) {
    const kvx::ZipEntryInfo info = zip.stat(index);
    // Every entry must be readable, the unlisted ones too, before its name is judged.
    zip.open_entry(info);
    if (info.raw_name != kManifestEntryName &&
        find_manifest_entry(manifest, info.raw_name) == nullptr) {
      throw kvx_error("unlisted archive entry " + zip.display_name(index));
    }
  }
}

StoredEntry find_stored_entry(const Bundle& bundle, std::string_view name) {
  const ManifestEntry& listed = listed_entry(bundle, name);
  const kvx::ZipReader zip = kvx::ZipReader::open(bundle.path);
  const kvx::ZipEntryInfo info = open_listed_entry(zip, listed).info;

  const std::uint64_t offset = zip.data_offset(info);
  // Tested by subtraction because the sum could wrap: an offset 10 below the top of the 64-bit
  // range plus a length of 20 would come out as a small number and pass the bounds check. An entry
  // that ends exactly at the end of the file is accepted.
  if (offset > std::numeric_limits<std::uint64_t>::max() - listed.length) {
    throw kvx_error("invalid length for " + listed.name);
  }
  if (zip.file_size() < offset + listed.length) {
    throw kvx_error("invalid bounds for " + listed.name);
  }
  return StoredEntry{offset, listed.length};
}

std::vector<std::byte> read_bundle_entry(const Bundle& bundle, std::string_view name) {
  const ManifestEntry& listed = listed_entry(bundle, name);
  // Refused before the reserve below, so a huge length in the manifest cannot cause a huge
  // allocation.
  if (listed.length > kMaxInMemoryEntryBytes) {
    throw kvx_error(listed.name + " is too large to load into memory");
  }
  std::vector<std::byte> content;
  content.reserve(static_cast<std::size_t>(listed.length));
  stream_listed_entry(bundle.path, listed, [&](std::span<const std::byte> bytes) {
    content.insert(content.end(), bytes.begin(), bytes.end());
  });
  return content;
}

void copy_bundle_entry(const Bundle& bundle, std::string_view name, OutputFile out) {
  const ManifestEntry& listed = listed_entry(bundle, name);
  // When this throws, the by-value `out` is closed by its destructor; on success the explicit
  // close reports a failure of the close itself.
  stream_listed_entry(bundle.path, listed,
                      [&](std::span<const std::byte> bytes) { out.write(bytes); });
  out.close();
}

std::optional<BundleEntryLocation> open_bundle_entry(std::string_view file_hash,
                                                     std::string_view name) {
  if (!is_bundle_hash(file_hash)) throw kvx_error("invalid source file hash");
  if (!is_valid_entry_name(name)) throw kvx_error("invalid entry name");
  std::optional<Song> song = get_song_by_hash(file_hash);
  // A song that is not a bundle gives an empty result without its file being opened. From here on
  // failures throw, also when the bundle does not list the name.
  if (!song || !is_kvx_path(song->path)) return std::nullopt;
  const Bundle bundle = read_bundle_manifest(song->path);
  const StoredEntry stored = find_stored_entry(bundle, name);
  return BundleEntryLocation{std::move(song->path), stored.data_offset, stored.length};
}

}  // namespace quill::core
