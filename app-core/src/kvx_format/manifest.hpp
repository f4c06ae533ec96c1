#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/decoder.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace quill::core {

// Limits of the bundle format.
inline constexpr std::size_t kMaxBundleEntries = 32;         // listed entries
inline constexpr std::size_t kMaxManifestBytes = 1'048'576;  // manifest.json
inline constexpr std::size_t kMaxEntryNameBytes = 64;
inline constexpr std::uint64_t kMaxInMemoryEntryBytes = 16'777'216;
inline constexpr std::uint32_t kManifestVersion = 1;
inline constexpr std::string_view kManifestEntryName = "manifest.json";

// One listed archive entry: its name, content length and the first 32 lower-case hex digits of
// the BLAKE3 digest of its content.
struct ManifestEntry {
  std::string name;
  std::uint64_t length = 0;
  std::string blake3;

  friend bool operator==(const ManifestEntry&, const ManifestEntry&) = default;
};

// manifest.json. `metadata` is carried as it was read; the song import decodes it.
struct Manifest {
  std::uint32_t version = kManifestVersion;
  std::string file_hash;
  json::Value metadata;
  std::vector<ManifestEntry> entries;

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// Fields in declaration order. manifest.json is this record as pretty text.
void encode_manifest(json::Encoder& out, const Manifest& manifest);
// An object (all fields required, unknown keys skipped, a repeated key refused) or an array of
// the fields in order.
Manifest decode_manifest(json::Decoder& in);

// 1 to 64 bytes, each an ASCII letter or digit, '.', '_' or '-'. Uniqueness is the caller's.
bool is_valid_entry_name(std::string_view name);
// Exactly 32 hex digits of either case: the accepted form of a manifest's file_hash and of an
// entry's blake3 (which, being compared with the lower-case digest, only matches in lower case).
bool is_bundle_hash(std::string_view text);

// The first listed entry whose name has exactly these bytes.
const ManifestEntry* find_manifest_entry(const Manifest& manifest, std::string_view name);
// How many listed names begin with `prefix` (bytes compared, case included).
std::size_t count_entries_with_prefix(std::span<const ManifestEntry> entries,
                                      std::string_view prefix);
// The first listed entry, in manifest order, whose name begins with `prefix`.
const ManifestEntry* first_entry_with_prefix(const Manifest& manifest, std::string_view prefix);

}  // namespace quill::core
