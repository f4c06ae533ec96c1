#include "media/cover.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

#include "blake3/blake3.hpp"
#include "core_error/core_error.hpp"

namespace quill::core {

namespace {

CoreError os_error(int code) {
  return CoreError::io(std::error_code(code, std::system_category()));
}

std::string random_suffix() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device device;
  std::string suffix;
  for (int i = 0; i < 4; ++i) {
    auto bits = device();
    for (int j = 0; j < 4; ++j, bits >>= 4) suffix.push_back(kDigits[bits & 0xf]);
  }
  return suffix;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw os_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::filesystem::path cover_path(const std::filesystem::path& songs_cache_dir,
                                 std::string_view picture) {
  return songs_cache_dir / (hex_prefix_32(blake3_hash(picture)) + "_cover.jpg");
}

std::filesystem::path store_cover(const std::filesystem::path& songs_cache_dir,
                                  std::string_view picture) {
  std::filesystem::path target = cover_path(songs_cache_dir, picture);
  std::error_code ec;
  // A status that cannot be read counts as a missing file: writing it again is harmless.
  if (std::filesystem::exists(target, ec)) return target;

  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = target;
    temp += "." + random_suffix() + ".tmp";
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt == 8)) throw os_error(errno);
  }
  try {
    write_all(fd, picture);
    // A crash must not leave an empty file under the final name: it would never be rewritten.
    if (::fsync(fd) != 0) throw os_error(errno);
    const int rc = ::close(fd);
    fd = -1;
    if (rc != 0) throw os_error(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) throw os_error(errno);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  return target;
}

}  // namespace quill::core
