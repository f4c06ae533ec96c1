#include "kvx_format/manifest.hpp"

#include <array>

#include "json/fields.hpp"

namespace quill::core {

namespace {

constexpr std::array<json::Field, 3> kEntryFields = {{
    {"name", json::Presence::Required},
    {"length", json::Presence::Required},
    {"blake3", json::Presence::Required},
}};

constexpr std::array<json::Field, 4> kManifestFields = {{
    {"version", json::Presence::Required},
    {"file_hash", json::Presence::Required},
    {"metadata", json::Presence::Required},
    {"entries", json::Presence::Required},
}};

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

void encode_manifest_entry(json::Encoder& out, const ManifestEntry& entry) {
  out.begin_object();
  out.key("name");
  out.string(entry.name);
  out.key("length");
  out.u64(entry.length);
  out.key("blake3");
  out.string(entry.blake3);
  out.end_object();
}

void encode_manifest(json::Encoder& out, const Manifest& manifest) {
  out.begin_object();
  out.key("version");
  out.u64(manifest.version);
  out.key("file_hash");
  out.string(manifest.file_hash);
  out.key("metadata");
  out.value(manifest.metadata);
  out.key("entries");
  out.begin_array();
  for (const ManifestEntry& entry : manifest.entries) encode_manifest_entry(out, entry);
  out.end_array();
  out.end_object();
}

ManifestEntry decode_manifest_entry(json::Decoder& in) {
  ManifestEntry entry;
  json::read_record(in, json::RecordShape{"ManifestEntry", kEntryFields},
                    [&](std::size_t field, json::Decoder& d) {
                      switch (field) {
                        case 0:
                          entry.name = json::read_text(d);
                          break;
                        case 1:
                          entry.length = json::read_u64(d);
                          break;
                        default:
                          entry.blake3 = json::read_text(d);
                          break;
                      }
                    });
  return entry;
}

Manifest decode_manifest(json::Decoder& in) {
  Manifest manifest;
  json::read_record(in, json::RecordShape{"Manifest", kManifestFields},
                    [&](std::size_t field, json::Decoder& d) {
                      switch (field) {
                        case 0:
                          manifest.version = json::read_u32(d);
                          break;
                        case 1:
                          manifest.file_hash = json::read_text(d);
                          break;
                        case 2:
                          manifest.metadata = d.capture_value();
                          break;
                        default:
                          manifest.entries = json::read_list(d, decode_manifest_entry);
                          break;
                      }
                    });
  return manifest;
}

bool is_valid_entry_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxEntryNameBytes) return false;
  for (const char c : name) {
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
    if (entry.name.starts_with(prefix)) ++count;
  }
  return count;
}

const ManifestEntry* first_entry_with_prefix(const Manifest& manifest, std::string_view prefix) {
  for (const ManifestEntry& entry : manifest.entries) {
    if (entry.name.starts_with(prefix)) return &entry;
  }
  return nullptr;
}

}  // namespace quill::core
