/*
 * Fetches release files, proves them against a published SHA-256, unpacks them and finds files in
 * the unpacked tree. An install step downloads an artefact, reads its checksum, verifies the file
 * and only then extracts it; nothing here enforces that order, so callers must keep it. The
 * functions share no state and pass everything through paths and strings. Failures surface as
 * CoreError, except in the file search, which returns an empty result instead.
 */
#include "vendor/archive.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

#include "common/hex_digits.hpp"
#include "core_error/core_error.hpp"
#include "net/http_client.hpp"
#include "text/utf8.hpp"
#include "vendor/programs.hpp"

namespace quill::core {

namespace {

namespace fs = std::filesystem;

bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                          [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// unique_ptr calls its deleter only for a non-null pointer, so a failed fopen never reaches
// fclose.
struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

void download_to_file(const std::string& url, const fs::path& destination) {
  http_download(url, destination);
}

std::string fetch_published_sha256(const std::string& checksum_url, std::string_view artefact) {
  const std::string subject = "the published checksum of " + std::string(artefact);
  HttpResponse response;
  try {
    // A checksum file is one short line, so the body is capped at 64 KiB.
    response = http_get(checksum_url, HttpOptions{.max_body_bytes = 64 * 1024});
  } catch (const CoreError& error) {
    throw CoreError::message("Could not download " + subject + ": " + error.what());
  }
  if (response.status != 200) {
    throw CoreError::message("Could not download " + subject + " (HTTP status " +
                             std::to_string(response.status) + ")");
  }
  const std::string_view body = response.body;
  // A body of "\nAB12...  uv.tar.gz\n" yields the word "AB12...". Without a separator after it the
  // word runs to the end of the body, and an empty or blank body yields an empty word, which the
  // length test below rejects.
  const std::size_t start = body.find_first_not_of(" \t\r\n");
  const std::string_view rest = start == std::string_view::npos ? "" : body.substr(start);
  const std::string_view word = rest.substr(0, rest.find_first_of(" \t\r\n"));
  if (!is_sha256_hex(word)) {
    throw CoreError::message("Could not read " + subject + ": it holds no SHA-256 value");
  }
  return lower(word);
}

std::string sha256_file(const fs::path& file) {
  // The "e" opens the file close-on-exec, so child processes do not inherit it.
  std::unique_ptr<std::FILE, FileClose> in(std::fopen(file.c_str(), "rbe"));
  if (!in) throw CoreError::io(std::error_code(errno, std::system_category()));
  std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    throw CoreError::message("SHA-256 is not available");
  }
  std::vector<char> buffer(1 << 16);
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), in.get())) > 0) {
    EVP_DigestUpdate(context.get(), buffer.data(), n);
  }
  // fread returns 0 both at the end of the file and on a read error; without this test a partly
  // read file would get a digest as if it were whole.
  if (std::ferror(in.get())) throw CoreError::io(std::make_error_code(std::errc::io_error));
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &length);
  return hex_lower(std::as_bytes(std::span(digest.data(), length)));
}

void verify_sha256(const fs::path& file, std::string_view expected, std::string_view artefact) {
  // sha256_file returns lower case, so lowering the expected value is enough to ignore case.
  if (sha256_file(file) != lower(expected)) {
    throw CoreError::message("The downloaded " + std::string(artefact) +
                             " does not match its published SHA-256 checksum");
  }
}

// The destination must already exist, because tar changes into it with -C.
void extract_archive(const fs::path& archive, const fs::path& destination) {
  const std::string name = display_path(archive);
  const auto ends_with = [&](std::string_view end) { return name.ends_with(end); };
  std::string flags;
  if (ends_with(".tar.xz")) {
    // "f" stands last because the next argument is the archive's path; "m" gives the files the
    // time of extraction instead of the times stored in the archive.
    flags = "-xmJf";
  } else if (ends_with(".tar.gz")) {
    flags = "-xmzf";
  } else if (ends_with(".zip")) {
    flags = "-xmf";
  } else {
    throw CoreError::message("Unknown archive format: " + name);
  }
  const std::optional<fs::path> tar = find_on_path("tar");
  if (!tar) {
    throw CoreError::message(
        std::string("Failed to run extraction command: ") +
        CoreError::io(std::make_error_code(std::errc::no_such_file_or_directory)).what());
  }
  run_tool(*tar, {flags, archive.string(), "-C", destination.string()},
           "Failed to run extraction command", "Extraction failed");
}

std::optional<fs::path> find_file_recursive(const fs::path& folder, std::string_view name,
                                            std::optional<int> max_levels) {
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const fs::directory_entry& entry = *it;
    // depth() is 0 for entries directly in the folder, so a limit of 1 accepts depth 0 only.
    const bool within_levels = !max_levels || it.depth() < *max_levels;
    std::error_code status_error;
    // Looks at the entry itself and not at what it links to, so a link is neither returned as a
    // file nor treated as a folder.
    const fs::file_status status = entry.symlink_status(status_error);
    if (status_error) continue;
    if (fs::is_directory(status)) {
      // Children would lie one level deeper: with a limit of 5, a folder at depth 4 is not
      // entered, as its files would be at depth 5.
      if (max_levels && it.depth() + 1 >= *max_levels) it.disable_recursion_pending();
      continue;
    }
    if (within_levels && fs::is_regular_file(status) && entry.path().filename() == name) {
      return entry.path();
    }
  }
  return std::nullopt;
}

}  // namespace quill::core
