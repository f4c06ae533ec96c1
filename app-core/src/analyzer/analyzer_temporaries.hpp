#pragma once

#include <filesystem>
#include <string_view>

namespace quill::core {

// Whether `name` is a temporary the analyzer writes beside a song's stem or transcript in the
// songs cache: "." and the target's name ("<32 hex digits of the file hash>_…"), ".part-", then
// the random part and the target's extension.
bool is_analyzer_temporary(std::string_view name);

// Removes the analyzer's temporaries in the songs cache that a kill cut short; a living analyzer
// holds every one of its own (flock), from its creation to its rename. Any thread.
void remove_stale_analyzer_temporaries(const std::filesystem::path& songs_cache_dir);

}  // namespace quill::core
