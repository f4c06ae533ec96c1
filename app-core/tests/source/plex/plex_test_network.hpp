#pragma once

#include <chrono>
#include <string>

#include "source/plex/plex_network.hpp"
#include "support/fake_http_server.hpp"

namespace quill::core::plex_test {

// The Plex settings of a test: the account service at `account_url`, the test CA trusted, and
// time-outs that a busy machine does not reach while the fake answers: a sync sends hundreds of
// requests, and any one that waited a moment too long would end it. A test of a time-out shortens
// the one it tests.
inline PlexNetwork quick_network(std::string account_url = "http://127.0.0.1:1") {
  using namespace std::chrono_literals;
  PlexNetwork network;
  network.account_url = std::move(account_url);
  network.app_url = "https://app.example.test";
  const HttpAgentTimeouts quick{.connect = 10s, .head = 20s, .stall = 20s, .body = 30s};
  network.api = quick;
  network.media = quick;
  network.media.head.reset();
  network.probe = quick;
  network.account = quick;
  network.ca_file = test::test_ca().ca_certificate;
  return network;
}

}  // namespace quill::core::plex_test
