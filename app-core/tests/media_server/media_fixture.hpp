#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media_server/media_client.hpp"
#include "media_server/media_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quill::test {

// A data directory of its own (songs cache, videos cache, backgrounds folder, an empty
// library database), a folder library beside it, and a media server on 127.0.0.1 started
// with `options()`. The settings name the folder library.
class MediaServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Limits and library source of the server; the defaults unless a test overrides them.
  virtual core::MediaServerOptions options() { return {}; }

  const std::filesystem::path& base() const { return base_dir_.path(); }
  std::filesystem::path cache() const { return base() / "cache"; }
  std::filesystem::path videos() const { return base() / "videos"; }
  std::filesystem::path backgrounds() const { return base() / "backgrounds"; }
  std::filesystem::path library() const { return library_dir_.path(); }
  std::filesystem::path outside() const { return outside_dir_.path(); }

  std::uint16_t port() const { return server_->port(); }
  core::MediaServer& server() { return *server_; }
  const std::string& token() const { return token_; }
  // "/s/<token>/local/" and the path encoded as the page encodes a URI component.
  std::string local_target(std::string_view path) const;
  MediaReply get(std::string_view target, const std::vector<std::string>& headers = {}) {
    return fetch(port(), "GET", target, headers);
  }

 private:
  TempDir base_dir_;
  TempDir library_dir_;
  TempDir outside_dir_;
  std::optional<ScopedEnv> env_;
  std::string token_;
  std::unique_ptr<core::MediaServer> server_;
};

// Collects the core's log lines while it lives (one at a time per process).
class ServerLogCapture {
 public:
  ServerLogCapture();
  ~ServerLogCapture();
  ServerLogCapture(const ServerLogCapture&) = delete;
  ServerLogCapture& operator=(const ServerLogCapture&) = delete;
  // Any thread.
  std::vector<std::string> lines() const;
};

// encodeURIComponent: everything but letters, digits and -_.!~*'() as %XX.
std::string encode_uri_component(std::string_view text);
void write_bytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quill::test
