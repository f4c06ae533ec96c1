#pragma once

#include <string_view>

namespace quill::core {

// Makes sure the song has MP3 stems to play before the player asks for its audio paths:
// nothing to do for an UltraStar song, a bundle, a song without stems, or a song whose plain
// MP3 stems or some key/tempo variant pair are in the songs cache; otherwise the legacy OGG
// stems are converted to MP3 (both at once), and the OGG files are deleted only once both MP3
// files exist. A song in a shifted state whose files are missing gets them rendered again.
// An unknown song is upgraded from what its cache holds. Throws CoreError: "invalid file hash",
// "No stems found (neither mp3 nor ogg)", the conversion's and the shift's errors. Any thread;
// holds the song's transform lock.
void upgrade_legacy_stems(std::string_view file_hash);

}  // namespace quill::core
