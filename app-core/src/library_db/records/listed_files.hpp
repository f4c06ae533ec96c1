#pragma once

#include <string_view>

namespace quill::core {

// Whether a song stored at or below `folder` names the file `path` (exact texts, `path` inside
// `folder`): as its own path, its cover, or a file of its UltraStar song. The songs of the
// file's own folder are asked first, then those of each folder above it up to `folder`. False
// when the library cannot be read. Any thread; reads the last commit, without the library lock.
bool library_lists_file(std::string_view path, std::string_view folder);

}  // namespace quill::core
