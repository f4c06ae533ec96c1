// The Plex stand-ins of the end-to-end suite (client/e2e/plexFake.mjs): the account service with
// its sign-in page, and a Plex Media Server with a small music library, both on 127.0.0.1 over
// plain http. A test tool, not part of the application.
//
//   plex_fake_server
//
// Prints one line {"account": "<url>", "server": "<url>"} once both accept connections. Reads
// commands from standard input, one per line, and answers each with "ok": "revoke" makes the
// server refuse its token, "restore" takes it again. Ends when standard input closes.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "platform/file_io.hpp"
#include "platform/process.hpp"
#include "support/plex_fake.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace quill;

// A small square cover of one colour, made by ffmpeg.
std::string cover(const test::TempDir& dir, const std::string& colour) {
  const std::filesystem::path file = dir / (colour + ".png");
  const core::ProcessResult made = core::run_process(
      {.program = "/usr/bin/ffmpeg",
       .args = {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=" + colour + ":s=160x160",
                "-frames:v", "1", file.string()},
       .timeout = std::chrono::seconds(60)});
  return made.succeeded() ? core::read_file(file).value_or("") : std::string();
}

}  // namespace

int main() {
  const test::TempDir dir;
  auto account = test::FakePlexAccount::start();
  auto server = test::FakePlexServer::start();
  server->set_identity("fake-machine", "Fake Plex", "1.40.0");

  const char* titles[][3] = {
      {"Golden Hour", "Aurora Lane", "orange"}, {"Paper Boats", "Aurora Lane", "orange"},
      {"Night Train", "The Lanterns", "navy"},  {"Low Tide", "The Lanterns", "navy"},
      {"Kite Season", "Mira Sol", "teal"},      {"Afterglow", "Mira Sol", "teal"},
  };
  std::vector<test::FakePlexItem> tracks;
  int key = 1001;
  for (const auto& [title, artist, colour] : titles) {
    const std::string id = std::to_string(key++);
    const std::string thumb = std::string("/library/metadata/") + id + "/thumb/1";
    server->set_file(thumb, cover(dir, colour));
    server->set_file("/library/parts/" + id + "/file.mp3", "ID3 " + std::string(title));
    tracks.push_back(test::FakePlexItem{.rating_key = id,
                                        .title = title,
                                        .album = std::string(artist) + " Sessions",
                                        .artist = artist,
                                        .duration_ms = 200000,
                                        .thumb = thumb,
                                        .part_key = "/library/parts/" + id + "/file.mp3",
                                        .container = "mp3"});
  }
  server->set_sections({{"1", "Music", "artist", tracks},
                        {"2", "Live Recordings", "artist", {}},
                        {"3", "Films", "movie", {}}});
  account->set_resources(
      {test::FakePlexResource{.name = "Fake Plex",
                              .client_identifier = "fake-machine",
                              .access_token = "server-token",
                              .connections = {{server->base_url(), "http", true, false}}}});

  std::cout << R"({"account": ")" << account->base_url() << R"(", "server": ")"
            << server->base_url() << "\"}" << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "revoke") server->revoke_token();
    if (line == "restore") server->set_token("server-token");
    std::cout << "ok" << std::endl;
  }
  return 0;
}
