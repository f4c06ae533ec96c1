#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_http_server.hpp"

namespace quill::test {

// Stand-ins for the Plex account service and a Plex Media Server, speaking the requests and
// records the Plex source uses, over plain http or TLS with the test CA. Their state may be
// changed from any thread while they serve.

struct FakePlexItem {
  std::string rating_key;
  std::string type = "track";  // "track", "clip", or anything else
  std::optional<std::string> title;
  std::optional<std::string> album;   // parentTitle
  std::optional<std::string> artist;  // grandparentTitle
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::string> thumb;
  std::string part_key;  // empty: no part
  std::optional<std::string> container;
};

struct FakePlexSection {
  std::string key;
  std::string title;
  std::string type = "artist";
  std::vector<FakePlexItem> items;
};

struct FakePlexPlaylist {
  std::string rating_key;
  std::string title;
  std::optional<std::string> key;  // the path of its items, as the server writes it
  std::vector<std::string> item_keys;
};

// Items "<prefix>1" ... "<prefix>N": tracks with a part each, one thumbnail for all.
std::vector<FakePlexItem> fake_plex_tracks(std::size_t count, const std::string& prefix = "");

class FakePlexServer {
 public:
  static std::unique_ptr<FakePlexServer> start(
      FakeHttpServer::Transport transport = FakeHttpServer::Transport::Plain);

  std::string base_url() const { return http_->base_url(); }
  FakeHttpServer& http() { return *http_; }
  std::vector<FakeRequest> requests() const { return http_->requests(); }
  // Requests whose path begins with `prefix`.
  std::vector<FakeRequest> requests_to(const std::string& prefix) const;

  // Identity: /identity gives the machine identifier and version, / the name and identifier.
  // An absent value is left out of the answer.
  void set_identity(std::optional<std::string> machine_id, std::optional<std::string> name,
                    std::optional<std::string> version);
  void set_sections(std::vector<FakePlexSection> sections);
  void set_items(const std::string& section, std::vector<FakePlexItem> items);
  void set_playlists(std::vector<FakePlexPlaylist> playlists);
  // The bytes served for a thumbnail or a media part path.
  void set_file(const std::string& path, std::string bytes);
  // The token the server takes; any other (or none) is answered 401. Revoking takes every token.
  void set_token(std::string token);
  void revoke_token();
  // Listings leave out totalSize.
  void omit_total_size(bool omit);
  // The page of a listing that starts at this index comes back empty.
  void empty_page_at(std::optional<std::uint64_t> start);
  // Listings answer with the first page whatever start is asked for.
  void ignore_start(bool ignore);
  // The page of a listing asked to start at `from` starts at `to` instead (an unstable order).
  void move_start(std::uint64_t from, std::uint64_t to);
  // The largest page a listing answers, whatever size is asked for.
  void cap_page(std::optional<std::uint64_t> size);
  // Every request of this path (without query) gets this reply instead.
  void override_path(const std::string& path, FakeReply reply);
  void clear_override(const std::string& path);
  // Runs before every request is answered, on the server's thread.
  void on_request(std::function<void(const FakeRequest&)> hook);

 private:
  FakePlexServer() = default;
  FakeReply answer(const FakeRequest& request);

  mutable std::mutex mutex_;
  std::optional<std::string> machine_id_ = "fake-machine";
  std::optional<std::string> name_ = "Fake Plex";
  std::optional<std::string> version_ = "1.40.0";
  std::vector<FakePlexSection> sections_;
  std::vector<FakePlexPlaylist> playlists_;
  std::map<std::string, std::string> files_;
  std::map<std::string, FakeReply> overrides_;
  std::function<void(const FakeRequest&)> hook_;
  std::string token_ = "server-token";
  bool revoked_ = false;
  bool omit_total_ = false;
  bool ignore_start_ = false;
  std::optional<std::uint64_t> empty_page_at_;
  std::optional<std::uint64_t> page_cap_;
  std::map<std::uint64_t, std::uint64_t> moved_start_;
  std::unique_ptr<FakeHttpServer> http_;
};

struct FakePlexConnection {
  std::string uri;
  std::string protocol;
  bool local = false;
  bool relay = false;
};

struct FakePlexResource {
  std::string name;
  std::string product = "Plex Media Server";
  std::string client_identifier;
  std::optional<std::string> access_token;
  bool owned = true;
  std::vector<FakePlexConnection> connections;
};

class FakePlexAccount {
 public:
  static std::unique_ptr<FakePlexAccount> start(
      FakeHttpServer::Transport transport = FakeHttpServer::Transport::Plain);

  std::string base_url() const { return http_->base_url(); }
  FakeHttpServer& http() { return *http_; }
  std::vector<FakeRequest> requests() const { return http_->requests(); }

  // The account token of every PIN approved from now on, and the one the user and resources
  // requests take.
  void set_account_token(std::string token);
  // Approves the PIN (the last one made when none is named).
  void approve(std::optional<std::uint64_t> pin_id = std::nullopt);
  // What the user request answers (raw JSON), and the resources.
  void set_user_json(std::string json);
  void set_resources(std::vector<FakePlexResource> resources);
  void set_resources_json(std::string json);
  // The body of the next PIN answers (raw JSON) instead of a new PIN.
  void set_pin_json(std::optional<std::string> json);
  std::uint64_t last_pin() const;

 private:
  FakePlexAccount() = default;
  FakeReply answer(const FakeRequest& request);

  mutable std::mutex mutex_;
  std::uint64_t next_pin_ = 7001;
  std::map<std::uint64_t, bool> pins_;  // id -> approved
  std::string account_token_ = "account-token";
  std::string user_json_ = R"({"username":"ann","title":"Ann"})";
  std::string resources_json_ = "[]";
  std::optional<std::string> pin_json_;
  std::unique_ptr<FakeHttpServer> http_;
};

}  // namespace quill::test
