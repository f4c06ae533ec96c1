#include "playback_media/bundle_stems.hpp"

#include <string_view>
#include <system_error>

#include "cache/song_cache_files.hpp"
#include "core_error/core_error.hpp"
#include "kvx_format/bundle_reader.hpp"
#include "playback_media/song_state.hpp"

namespace quill::core {

namespace fs = std::filesystem;

namespace {

void extract_entry(const Bundle& bundle, std::string_view name, const fs::path& target) {
  fs::path part = target;
  part.replace_extension(".part");
  try {
    copy_bundle_entry(bundle, name, OutputFile::create(part));
    std::error_code ec;
    fs::rename(part, target, ec);
    if (ec) throw CoreError::io(ec);
  } catch (...) {
    std::error_code ignored;
    fs::remove(part, ignored);
    throw;
  }
}

}  // namespace

void extract_bundle_stems(const Song& song, const fs::path& cache_dir) {
  if (!is_bundle_song(song)) return;
  const StemPair plain = plain_mp3_stems(cache_dir, song.file_hash);
  const fs::path transcript = transcript_path(cache_dir, song.file_hash);
  if (plain.both_exist() && path_exists(transcript)) return;

  const Bundle bundle = read_bundle_manifest(song.path);
  const ManifestEntry* instrumental = first_entry_with_prefix(bundle.manifest, "instrumental.");
  const ManifestEntry* vocals = first_entry_with_prefix(bundle.manifest, "vocals.");
  if (instrumental == nullptr || vocals == nullptr) {
    throw CoreError::message("this .kvx has no separated stems to shift");
  }
  if (!path_exists(plain.instrumental)) {
    extract_entry(bundle, instrumental->name, plain.instrumental);
  }
  if (!path_exists(plain.vocals)) extract_entry(bundle, vocals->name, plain.vocals);
  if (!path_exists(transcript) && find_manifest_entry(bundle.manifest, "transcript.json")) {
    extract_entry(bundle, "transcript.json", transcript);
  }
}

}  // namespace quill::core
