/*
 * Builds the data directory, library database and media files that the folder source tests run on.
 * The library object sets up the environment and the connection first, and its queries then read
 * through that connection what a sync has stored. Audio and video samples are made by ffmpeg once
 * for each key and copied to where a test wants them, while sox writes its file directly. The
 * UltraStar readers replace three of the default readers with simple text searches.
 */
#include "source/folder/folder_fixture.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>

#include "library_db/library_connection.hpp"
#include "library_db/records/song_records.hpp"
#include "library_db/store/connection.hpp"
#include "media/file_hash.hpp"
#include "platform/process.hpp"

namespace quill::test {

namespace fs = std::filesystem;

namespace {

// Throws with the tool's own error output, so a fixture that could not be made stops the test with
// the reason.
void run(const fs::path& program, std::vector<std::string> args) {
  const auto result = core::run_process(
      {.program = program, .args = std::move(args), .timeout = std::chrono::seconds(60)});
  if (!result.succeeded()) {
    throw std::runtime_error(program.string() + " failed: " + result.stderr_data);
  }
}

void ffmpeg(std::vector<std::string> args) {
  // These options go in front of the caller's. Without -nostdin ffmpeg could read the test's
  // input, and without -y it would not overwrite a file left by an attempt that failed.
  args.insert(args.begin(), {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"});
  run("/usr/bin/ffmpeg", std::move(args));
}

// Made once, then copied: ffmpeg is the slow part of these tests.
const fs::path& made(const std::string& key, void (*make)(const fs::path&, const std::string&),
                     const std::string& extension, const std::string& title) {
  static TempDir store;
  static std::map<std::string, fs::path> done;
  static std::mutex mutex;
  // Held while the file is made as well, so two threads asking for the same key cannot both make
  // it.
  std::lock_guard lock(mutex);
  auto it = done.find(key);
  if (it == done.end()) {
    // The number of finished files serves as the name: the first MP3 is 0.mp3. An entry is added
    // only after make returns, so a failure leaves the key open for another try.
    const fs::path path = store / (std::to_string(done.size()) + extension);
    make(path, title);
    it = done.emplace(key, path).first;
  }
  // The reference stays valid after the lock is released, because a std::map does not move its
  // elements and nothing is erased here.
  return it->second;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string usdx_header(const std::string& text, const std::string& tag) {
  const auto at = text.find("#" + tag + ":");
  if (at == std::string::npos) return {};
  // Skips the '#', the tag and the ':'. For "#TITLE:Duet\n" at 0 the start is 0 + 5 + 2 = 7 and
  // the newline is at 11, which gives the four letters "Duet". On a last line without a newline,
  // substr stops at the end of the text.
  const auto start = at + tag.size() + 2;
  return text.substr(start, text.find('\n', start) - start);
}

}  // namespace

// dir_ is declared before env_, so the directory exists when its path is put into the environment.
FolderLibrary::FolderLibrary() : env_("QUILLBORANT_DATA_PATH", (dir_ / "data").string()) {
  fs::create_directories(dir_ / "data" / "vendor");
  fs::create_symlink("/usr/bin/ffmpeg", dir_ / "data" / "vendor" / "ffmpeg");
  fs::create_directories(cache());
  // The functions below query the installed connection, so they see this database. Its folder was
  // created by the first step above.
  core::install_library_connection(core::open_library_db(dir_ / "data" / "songs.db"));
}

void FolderLibrary::sync(core::FolderSource& source) {
  // The new generation makes any scan still running outdated, so only the latest one goes on
  // storing.
  source.sync({.cache_dir = cache(), .generation = core::next_scan_generation()});
}

std::vector<std::string> FolderLibrary::paths() const {
  const auto stored = core::load_song_paths();
  std::vector<std::string> sorted(stored.begin(), stored.end());
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

std::string FolderLibrary::hash_of(const fs::path& path) const {
  return core::with_library_connection([&](core::SqliteDb& db) {
    core::Statement s = db.prepare("SELECT file_hash FROM songs WHERE path = ?");
    s.bind_text(1, path.string());
    // An empty string means that no song is stored under exactly this path.
    return s.step() ? s.column_text(0) : std::string();
  });
}

std::vector<std::string> FolderLibrary::playlists() const {
  return core::with_library_connection([](core::SqliteDb& db) {
    std::vector<std::string> out;
    core::Statement lists = db.prepare("SELECT id, name FROM playlists ORDER BY name");
    while (lists.step()) {
      std::string line = lists.column_text(1) + ":";
      // Prepared anew for each playlist while the outer statement is still being stepped. A
      // playlist without members gives just its name and a colon.
      core::Statement members = db.prepare(
          "SELECT songs.path FROM playlist_songs JOIN songs ON songs.id = playlist_songs.song_id "
          "WHERE playlist_id = ? ORDER BY position");
      members.bind_text(1, lists.column_text(0));
      while (members.step()) line += " " + fs::path(members.column_text(0)).filename().string();
      out.push_back(line);
    }
    return out;
  });
}

void make_audio(const fs::path& path, const std::string& title) {
  const std::string extension = path.extension().string();
  // The key holds the title too, so files with different tags are never mixed up. The lambda
  // captures nothing because it must convert to a function pointer; the title reaches it as an
  // argument.
  const fs::path& source = made(
      extension + "|" + title,
      [](const fs::path& out, const std::string& t) {
        ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=0.3", "-metadata", "title=" + t,
                "-metadata", "artist=Fixture Band", out.string()});
      },
      extension, title);
  fs::create_directories(path.parent_path());
  // Overwriting lets a test retag a song by making it again at the same path.
  fs::copy_file(source, path, fs::copy_options::overwrite_existing);
}

void make_video(const fs::path& path) {
  const std::string extension = path.extension().string();
  const fs::path& source = made(
      extension + "|video",
      [](const fs::path& out, const std::string&) {
        // Two generated inputs, a picture and a tone, give the file both a video and an audio
        // stream.
        ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=0.5", "-f", "lavfi", "-i",
                "sine=duration=0.5", "-shortest", out.string()});
      },
      extension, "");
  fs::create_directories(path.parent_path());
  fs::copy_file(source, path, fs::copy_options::overwrite_existing);
}

void make_wav_with_sox(const fs::path& path) {
  fs::create_directories(path.parent_path());
  run("/usr/bin/sox",
      {"-n", "-r", "8000", "-c", "1", path.string(), "synth", "0.3", "sine", "330"});
}

void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

core::FolderSongReaders readers_with_usdx() {
  // Starts from the defaults, so files that are not UltraStar texts still go through the real
  // readers.
  core::FolderSongReaders readers = core::default_folder_song_readers();
  readers.is_usdx_text = [](const fs::path& path) {
    const std::string text = read_all(path);
    return text.find("#TITLE") != std::string::npos && text.find("#MP3") != std::string::npos;
  };
  readers.usdx_media_paths = [](const fs::path& path) {
    const std::string audio = usdx_header(read_all(path), "MP3");
    // A text without an #MP3 value names no media; joining an empty name would give the folder
    // itself.
    return audio.empty() ? std::vector<fs::path>{}
                         : std::vector<fs::path>{path.parent_path() / audio};
  };
  readers.import_usdx = [](const fs::path& path, const fs::path&) {
    const std::string text = read_all(path);
    core::Song song;
    song.path = path;
    // The hash is that of the text file, not of the audio it names.
    song.file_hash = core::compute_file_hash(path);
    song.title = usdx_header(text, "TITLE");
    song.artist = "Unknown Artist";
    song.album = "Unknown Album";
    // The text brings its own transcript, so the song counts as analysed without a cache file.
    song.is_analyzed = true;
    song.transcript_source = core::TranscriptSource::Usdx;
    song.usdx =
        core::UsdxBundle{.txt_path = path, .audio = path.parent_path() / usdx_header(text, "MP3")};
    return song;
  };
  return readers;
}

}  // namespace quill::test
