/*
 * Provides the shared set-up of the media tests: generated tones, pitch measurement, small bundles
 * and a library with a cache directory. Two routes to ffmpeg are kept apart. The helpers run the
 * system program directly, while SetUp links it at the vendor path, which a test can replace with
 * a script or remove. Fixture audio can therefore still be made after the vendor program is gone.
 * Helper failures throw, so a broken set-up does not pass for a test result.
 */
#include "playback_media/media_fixture.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "blake3/blake3.hpp"
#include "json/writer.hpp"
#include "kvx_format/manifest.hpp"
#include "library_db/records/song_records.hpp"
#include "platform/process.hpp"

namespace quill::test {

namespace fs = std::filesystem;

void system_ffmpeg(std::vector<std::string> args) {
  // These go in front because the caller's list ends with the output file. `-y` overwrites an
  // existing file and `-nostdin` keeps ffmpeg from waiting for input.
  args.insert(args.begin(), {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"});
  const core::ProcessResult result = core::run_process(core::ProcessSpec{
      .program = kSystemFfmpeg, .args = std::move(args), .timeout = std::chrono::seconds(120)});
  if (!result.succeeded()) throw std::runtime_error("ffmpeg failed: " + result.stderr_data);
}

void make_tone(const fs::path& path, double hz, double secs) {
  std::ostringstream source;
  // For 440 Hz and 1.5 seconds this gives `sine=frequency=440:duration=1.5:sample_rate=44100`.
  source << "sine=frequency=" << hz << ":duration=" << secs << ":sample_rate=44100";
  std::vector<std::string> args = {"-f", "lavfi", "-i", source.str(), "-ac", "2"};
  // The extension decides the encoder; for others ffmpeg picks its default.
  if (path.extension() == ".mp3") args.insert(args.end(), {"-c:a", "libmp3lame", "-q:a", "2"});
  if (path.extension() == ".ogg") args.insert(args.end(), {"-c:a", "libvorbis"});
  args.push_back(path.string());
  system_ffmpeg(std::move(args));
}

ToneMeasure measure_tone(const fs::path& path) {
  const core::ProcessResult result = core::run_process(core::ProcessSpec{
      .program = "/usr/bin/python3",
      .args = {QUILL_SOURCE_DIR "/app-core/tests/playback_media/measure_tone.py", path.string()},
      .timeout = std::chrono::seconds(60)});
  if (!result.succeeded()) throw std::runtime_error("measuring failed: " + result.stderr_data);
  ToneMeasure out;
  // The script's output is read by position: seconds first, then the peak frequency in hertz.
  std::istringstream(result.stdout_data) >> out.secs >> out.peak_hz;
  return out;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_bundle(const fs::path& path, std::string_view file_hash,
                  const std::vector<std::pair<std::string, std::string>>& entries) {
  core::Manifest manifest;
  manifest.file_hash = std::string(file_hash);
  manifest.metadata = json::Object();
  // Size and hash are computed from the same content that is stored below, so the manifest matches
  // its entries.
  for (const auto& [name, content] : entries) {
    manifest.entries.push_back(
        core::ManifestEntry{name, content.size(), core::hex_prefix_32(core::blake3_hash(content))});
  }
  const std::string manifest_text = json::encode_text(
      [&](json::Encoder& e) { core::encode_manifest(e, manifest); }, json::Layout::Pretty);

  int code = 0;
  // ZIP_TRUNCATE drops an earlier archive at this path, so its entries cannot mix with the new
  // ones.
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive == nullptr) throw std::runtime_error("zip_open failed");
  const auto add = [&](const std::string& name, const std::string& content) {
    // The final 0 means libzip neither copies nor frees the buffer. It is read during zip_close,
    // so manifest_text and entries must live until then.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, 0);
    // The archive takes over the source only on success; after a failure it still has to be freed
    // here.
    if (index < 0) {
      zip_source_free(source);
      throw std::runtime_error("zip_file_add failed");
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  };
  add("manifest.json", manifest_text);
  for (const auto& [name, content] : entries) add(name, content);
  // The file is written at this point. A failed close leaves the archive open, so it must be
  // discarded to release it.
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    throw std::runtime_error("zip_close failed");
  }
}

void MediaTest::SetUp() {
  // The base set-up comes first, since the cache and vendor paths are used right after it.
  LibraryTest::SetUp();
  fs::create_directories(cache());
  fs::create_directories(vendor_ffmpeg().parent_path());
  fs::create_symlink(kSystemFfmpeg, vendor_ffmpeg());
}

void MediaTest::fake_ffmpeg(const std::string& body) {
  // Removing the link first is essential: writing through it would hit the system ffmpeg itself.
  fs::remove(vendor_ffmpeg());
  write_text(vendor_ffmpeg(), "#!/bin/sh\n" + body + "\n");
  ::chmod(vendor_ffmpeg().c_str(), 0755);
}

void MediaTest::no_ffmpeg() {
  // Deletes only the link or script, not the program a link points to.
  fs::remove(vendor_ffmpeg());
}

core::Song MediaTest::store(core::Song song) {
  core::insert_songs_batch(std::vector<core::Song>{song});
  return song;
}

core::Song MediaTest::stored(const std::string& file_hash) {
  auto song = core::get_song_by_hash(file_hash);
  if (!song) throw std::runtime_error("no song " + file_hash);
  return *song;
}

void MediaTest::delete_all_songs() {
  // Replacing the library with an empty list lets the table tests start each case without songs.
  core::replace_all_songs({});
}

std::vector<std::string> MediaTest::cache_files() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(cache())) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, so sorting lets tests compare against a fixed alphabetical
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace quill::test
