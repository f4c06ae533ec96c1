// The Jellyfin and Subsonic-API (Navidrome) stand-ins of the end-to-end suite
// (client/e2e/mediaServers.mjs): the test fakes of the core's tests, each with a small library,
// on 127.0.0.1 over plain http. A test tool, not part of the application.
//
//   media_fake_server
//
// Prints one line {"jellyfin": "<url>", "subsonic": "<url>"} once both accept connections. Reads
// commands from standard input, one per line, and answers each with "ok": "revoke-jellyfin" makes
// the Jellyfin server refuse the token it issued, "password-subsonic <text>" changes the Subsonic
// account's password. Ends when standard input closes.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "platform/file_io.hpp"
#include "platform/process.hpp"
#include "support/jellyfin_fake.hpp"
#include "support/subsonic_fake.hpp"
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
  auto jellyfin = test::JellyfinFake::start(
      test::JellyfinFake::Account{"ann", "jelly pass", "u1", "Ann", "tok-5c1e"},
      test::FakeHttpServer::Transport::Plain);
  jellyfin->set_server("Den", "10.9.11", "srv-1");
  jellyfin->add_library("music", "Music", "music");
  jellyfin->add_library("films", "Films", "movies");
  const char* tracks[][3] = {{"jf1", "Harbour Lights", "orange"},
                             {"jf2", "Copper Sky", "orange"},
                             {"jf3", "Slow Comet", "teal"}};
  for (const auto& [id, title, colour] : tracks) {
    jellyfin->add_item({id, test::JellyfinFake::audio_item_json(id, title, colour), {"music"}});
    jellyfin->set_cover(id, cover(dir, colour));
  }
  jellyfin->add_item(
      {"jf9", test::JellyfinFake::audio_item_json("jf9", "A Film Score", "navy"), {"films"}});

  auto subsonic = test::SubsonicFake::start(test::SubsonicFake::Account{"ann", "navi pass"},
                                            test::FakeHttpServer::Transport::Plain);
  subsonic->add_album({"al1",
                       {test::SubsonicFake::song_json("nd1", "Paper Lantern", "art-1"),
                        test::SubsonicFake::song_json("nd2", "Quiet Engine", "art-1"),
                        test::SubsonicFake::song_json("nd3", "Velvet Static", "art-2")},
                       std::nullopt});
  subsonic->set_cover("art-1", cover(dir, "purple"));
  subsonic->set_cover("art-2", cover(dir, "green"));
  subsonic->add_playlist("pl1", "Warm-up", {"nd2", "nd1"});

  std::cout << R"({"jellyfin": ")" << jellyfin->base_url() << R"(", "subsonic": ")"
            << subsonic->base_url() << "\"}" << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "revoke-jellyfin") jellyfin->revoke_token();
    if (line.starts_with("password-subsonic ")) subsonic->set_password(line.substr(18));
    std::cout << "ok" << std::endl;
  }
  return 0;
}
