#include "media/cover.hpp"

#include <string>
#include <system_error>

#include "blake3/blake3.hpp"
#include "platform/file_io.hpp"

namespace quill::core {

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

  // A crash must not leave a partial file under the final name: it would never be rewritten.
  write_file_atomically(target, picture);
  return target;
}

}  // namespace quill::core
