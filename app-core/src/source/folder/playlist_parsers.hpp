#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill::core {

// The entries of an M3U or M3U8 text in file order: every line that is not empty and not a
// comment or extended-M3U tag ("#..."), trimmed of white space and of byte order marks at its
// start.
std::vector<std::string> m3u_entries(std::string_view text);

// The entries of a PLS text: the values of the "File<n>=" lines (key without regard to ASCII
// case, n an unsigned 64-bit number, value not blank), ordered by n; equal numbers keep their
// file order.
std::vector<std::string> pls_entries(std::string_view text);

// Where the file a playlist entry names is (locate_file): the entry without surrounding white
// space and double quotes, taken as it is when absolute and otherwise joined to `base_folder`.
// None for a network address ("...://..."). Any thread.
std::optional<std::filesystem::path> resolve_playlist_entry(
    const std::filesystem::path& base_folder, std::string_view entry);

// Where a file is, for matching playlist entries to songs: its canonical path; for a file
// behind a folder that cannot be searched, the path in lexically normal form; none for a file
// that does not exist. Any thread.
std::optional<std::filesystem::path> locate_file(const std::filesystem::path& path);

}  // namespace quill::core
