/*
 * Defines the manifest's JSON form and the checks and lookups made on it. kEntry is nested in
 * kManifest, and the same tables serve encoding and decoding. Decoding settles only the shape:
 * version, hash form, entry count, and valid and unique names are left to the caller, for which
 * the predicates here exist.
 */
#include "kvx_format/manifest.hpp"

#include <array>

#include "common/hex_digits.hpp"
#include "json/record.hpp"

namespace quill::core {

namespace {

using P = json::Presence;

constexpr auto kEntry = json::record("ManifestEntry",  //
                                     json::field("name", P::Required, &ManifestEntry::name),
                                     json::field("length", P::Required, &ManifestEntry::length),
                                     json::field("blake3", P::Required, &ManifestEntry::blake3));

constexpr auto kManifest =
    json::record("Manifest",  //
                 json::field("version", P::Required, &Manifest::version),
                 json::field("file_hash", P::Required, &Manifest::file_hash),
                 json::field("metadata", P::Required, &Manifest::metadata),
                 json::field("entries", P::Required, &Manifest::entries, kEntry));

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

void encode_manifest(json::Encoder& out, const Manifest& manifest) {
  kManifest.write(out, manifest);
}

Manifest decode_manifest(json::Decoder& in) {
  return kManifest.read(in);
}

bool is_valid_entry_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxEntryNameBytes) return false;
  for (const char c : name) {
    // The permitted set has no slash, backslash or colon, so an accepted name cannot contain a
    // path separator.
    if (!is_ascii_alnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

bool is_bundle_hash(std::string_view text) {
  if (text.size() != 32) return false;
  for (const char c : text) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

// Gives null when no name matches. The pointer leads into manifest.entries and is invalid once
// that vector is changed or destroyed.
const ManifestEntry* find_manifest_entry(const Manifest& manifest, std::string_view name) {
  for (const ManifestEntry& entry : manifest.entries) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

std::size_t count_entries_with_prefix(std::span<const ManifestEntry> entries,
                                      std::string_view prefix) {
  std::size_t count = 0;
  for (const ManifestEntry& entry : entries) {
    // For the names "a_1", "a_2" and "b_1", the prefix "a_" counts 2.
    if (entry.name.starts_with(prefix)) ++count;
  }
  return count;
}

// Null when nothing matches; the pointer lives as long as find_manifest_entry's.
const ManifestEntry* first_entry_with_prefix(const Manifest& manifest, std::string_view prefix) {
  for (const ManifestEntry& entry : manifest.entries) {
    if (entry.name.starts_with(prefix)) return &entry;
  }
  return nullptr;
}

}  // namespace quill::core
