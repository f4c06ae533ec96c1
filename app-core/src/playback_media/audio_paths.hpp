#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json/writer.hpp"
#include "song/song.hpp"
#include "source/factory/source_factory.hpp"
#include "source/source_provider.hpp"

namespace quill::core {

// The two files a song plays: the accompaniment and the guide vocal, each a path (as text,
// unrepresentable bytes as U+FFFD) or a bundle locator.
struct AudioPaths {
  std::string instrumental;
  std::optional<std::string> vocals;  // none: the song has no separate vocal

  friend bool operator==(const AudioPaths&, const AudioPaths&) = default;
};

// Keys instrumental and vocals (null when none). Cannot fail.
void encode_audio_paths(json::Encoder& e, const AudioPaths& paths);

// The files that play the song at its stored key and tempo: a rendered variant, the canonical
// stems, bundle entries, the original media of a song without stems or an UltraStar song's
// files; otherwise (also for an unknown song or an unreadable library or bundle) the plain MP3
// stems of the songs cache, whether they exist or not. Only reads; may wait for the download
// of a remote song without stems. Throws only CoreError "invalid file hash" for a hash that
// cannot name files of the cache. Any thread.
AudioPaths get_audio_paths(std::string_view file_hash);

// Gives the configured library source, or null when none is configured; throws CoreError when
// it cannot be built.
using SourceProviderLoader = std::unique_ptr<SourceProvider> (*)();

// A local file of the song's original media: a local song's own path; for a remote song the
// file the library source downloads into the cache. A failed download is logged and, like a
// missing or unbuildable source, gives the song's own path. Never fails. Any thread; may
// download a whole media file.
std::filesystem::path materialize_original_media(
    const Song& song, const std::filesystem::path& cache_dir,
    SourceProviderLoader load_source = &load_active_source_provider);

}  // namespace quill::core
