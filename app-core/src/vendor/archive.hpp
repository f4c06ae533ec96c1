#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quill::core {

// Helpers of the install steps; all block and run on the caller's thread.

// GET streamed into `destination`, redirects followed (at most 10), with connection and stall
// time-outs. Throws CoreError with the HTTP client's or the system's own text.
void download_to_file(const std::string& url, const std::filesystem::path& destination);

// The published SHA-256 of an artefact: the first word of the checksum file at
// `checksum_url` ("<64 hex digits>  <name>"). Throws CoreError when the file cannot be fetched,
// is not there, or does not start with a SHA-256; `artefact` names the artefact in the message.
std::string fetch_published_sha256(const std::string& checksum_url, std::string_view artefact);

// The file's SHA-256 in lower-case hex; throws CoreError (Io) when it cannot be read.
std::string sha256_file(const std::filesystem::path& file);

// Throws CoreError unless the file's SHA-256 equals `expected` (hex, any case).
void verify_sha256(const std::filesystem::path& file, std::string_view expected,
                   std::string_view artefact);

// Unpacks with the system's tar, chosen by the end of the archive's name (".tar.xz",
// ".tar.gz", ".zip"; anything else fails with "Unknown archive format: {}" and runs nothing).
// GNU tar keeps every member inside `destination`: it refuses names with "..", strips a
// leading "/" and never writes through a link that an archive member created.
// Throws CoreError "Failed to run extraction command: {}" or "Extraction failed: {}".
void extract_archive(const std::filesystem::path& archive,
                     const std::filesystem::path& destination);

// The first regular file (not a link) named exactly `name` below `folder`, in listing order,
// skipping what cannot be read. With `max_levels`, only files at most that many levels below
// `folder` count (1: directly in it). Links to folders are not followed. Never fails.
std::optional<std::filesystem::path> find_file_recursive(
    const std::filesystem::path& folder, std::string_view name,
    std::optional<int> max_levels = std::nullopt);

}  // namespace quill::core
