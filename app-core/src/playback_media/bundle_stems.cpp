/*
 * Unpacks a bundle's two stems and its transcript into the songs cache, where the rendering code
 * looks for them. extract_bundle_stems returns early when all three files are there, clears
 * abandoned temporaries, then fills in only what is missing. Each file goes through extract_entry,
 * so a final name appears only after its copy is complete.
 */
#include "playback_media/bundle_stems.hpp"

#include <string_view>
#include <system_error>

#include "blake3/blake3.hpp"
#include "cache/song_cache_files.hpp"
#include "core_error/core_error.hpp"
#include "kvx_format/bundle_reader.hpp"
#include "platform/held_temporary.hpp"
#include "playback_media/song_state.hpp"

namespace quill::core {

namespace fs = std::filesystem;

namespace {

// "<file hash>_<name>.part", the temporary of an extraction, held while it is written.
bool is_extraction_temporary(std::string_view name) {
  constexpr std::string_view kSuffix = ".part";
  // The 34 is 32 hash characters, the underscore and at least one character of name. With "vocals"
  // the whole name has 32 + 1 + 6 + 5 = 44 characters, and the middle part below is 44 - 33 - 5 =
  // 6 long.
  if (name.size() < 34 + kSuffix.size() || !name.ends_with(kSuffix) ||
      !is_file_hash(name.substr(0, 32)) || name[32] != '_') {
    return false;
  }
  const std::string_view rest = name.substr(33, name.size() - 33 - kSuffix.size());
  return !rest.empty() && rest.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == rest.npos;
}

void extract_entry(const Bundle& bundle, std::string_view name, const fs::path& target) {
  fs::path part = target;
  part.replace_extension(".part");
  // Held while it is written; removed by its destructor on any failure.
  HeldTemporary temporary = HeldTemporary::create(part);
  copy_bundle_entry(bundle, name, OutputFile::create(temporary.path()));
  temporary.rename_to(target);
}

}  // namespace

void extract_bundle_stems(const Song& song, const fs::path& cache_dir) {
  if (!is_bundle_song(song)) return;
  const StemPair plain = plain_mp3_stems(cache_dir, song.file_hash);
  const fs::path transcript = transcript_path(cache_dir, song.file_hash);
  // A bundle without a transcript never passes this test, so its manifest is read again on each
  // call even when both stems are cached.
  if (plain.both_exist() && path_exists(transcript)) return;

  // What extractions killed while they wrote left here goes now.
  remove_stale_temporaries(cache_dir, is_extraction_temporary);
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
  // Unlike the stems, a transcript is optional: a bundle without one is extracted without an
  // error.
  if (!path_exists(transcript) && find_manifest_entry(bundle.manifest, "transcript.json")) {
    extract_entry(bundle, "transcript.json", transcript);
  }
}

}  // namespace quill::core
