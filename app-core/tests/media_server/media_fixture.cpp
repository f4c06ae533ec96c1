/*
 * Builds the surroundings of a media server test and tears them down again, and holds the log
 * capture and encoding helpers. SetUp goes from the environment variable to the folders, the saved
 * settings, the song database and at last the server, so the server starts with the rest in place.
 * Captured log lines live in one process-wide list behind a mutex, which the installed sink fills
 * and lines() copies.
 */
#include "media_server/media_fixture.hpp"

#include <fstream>
#include <mutex>

#include "config/config_file.hpp"
#include "library_db/library_connection.hpp"
#include "library_db/store/connection.hpp"
#include "log/log.hpp"

namespace quill::test {

namespace fs = std::filesystem;

void MediaServerTest::SetUp() {
  env_.emplace("QUILLBORANT_DATA_PATH", base().string());
  for (const fs::path& dir : {cache(), videos(), backgrounds()}) fs::create_directories(dir);
  core::AppConfig settings = core::default_app_config();
  settings.library_source = core::LibrarySource::Folder{library()};
  core::save_app_config(settings);
  core::install_library_connection(core::open_library_db(base() / "songs.db"));
  token_ = core::new_media_session_token();
  server_ = core::MediaServer::start(token_, options());
}

void MediaServerTest::TearDown() {
  // The server is destroyed while the data path variable still holds.
  server_.reset();
  env_.reset();
}

std::string MediaServerTest::local_target(std::string_view path) const {
  return "/s/" + token_ + "/local/" + encode_uri_component(path);
}

namespace {
std::mutex g_log_mutex;
std::vector<std::string> g_log_lines;
}  // namespace

ServerLogCapture::ServerLogCapture() {
  {
    // The list outlives each capture, so lines left by an earlier one are dropped before the new
    // sink is installed.
    std::lock_guard lock(g_log_mutex);
    g_log_lines.clear();
  }
  core::set_log_sink([](core::LogLevel, std::string_view line) {
    std::lock_guard lock(g_log_mutex);
    g_log_lines.emplace_back(line);
  });
}

ServerLogCapture::~ServerLogCapture() {
  core::set_log_sink(nullptr);
}

std::vector<std::string> ServerLogCapture::lines() const {
  std::lock_guard lock(g_log_mutex);
  return g_log_lines;
}

std::string encode_uri_component(std::string_view text) {
  static constexpr std::string_view kKept = "-_.!~*'()";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // The unsigned value keeps bytes from 0x80 up from giving a negative index into kHex. A slash
    // is 0x2F: 2 and 15 pick '2' and 'F', giving "%2F".
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || kKept.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace quill::test
