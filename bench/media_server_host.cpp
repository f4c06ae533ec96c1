// Runs the media server for the throughput benchmark (bench/media_server_vs_nginx): starts it
// as the desktop shell does, over the data directory that QUILLBORANT_DATA_PATH names, prints
// "<port> <session token>" on one line and serves until it is killed.

#include <unistd.h>

#include <cstdio>
#include <exception>

#include "media_server/media_server.hpp"

int main() {
  try {
    quill::core::start_media_server();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  const quill::core::MediaEndpoint endpoint = quill::core::media_endpoint();
  std::printf("%u %s\n", static_cast<unsigned>(endpoint.port), endpoint.session_token.c_str());
  std::fflush(stdout);
  for (;;) pause();
}
