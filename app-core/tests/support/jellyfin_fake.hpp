#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/fake_http_server.hpp"

namespace quill::test {

// A Jellyfin server on 127.0.0.1 for tests, speaking the parts of the HTTP API the source uses:
// sign-in by name, the public and the signed-in server information, a user's views, paged item
// listings, one item, playlists and their entries, primary images, media downloads and ranged
// video streams. Every request must carry the "MediaBrowser" authorization header in the form
// the client writes it (Client, Device, DeviceId, Version, and Token once signed in); every
// request but the sign-in and the public information must carry the issued token in that header
// and in X-Emby-Token. A request that breaks a rule is answered 401 and noted in violations().
class JellyfinFake {
 public:
  struct Account {
    std::string username = "ann";
    std::string password = "pa ss\xC3\xA9";
    std::string user_id = "u1";
    std::string display_name = "Ann";
    std::string token = "tok-2f9a61c0";
  };

  struct Item {
    std::string id;
    // The item's JSON object as the server sends it (a malformed item is any text).
    std::string json;
    std::vector<std::string> libraries;
  };

  // Ways to misbehave.
  struct Faults {
    // Called with each request before it is answered (on the server's thread).
    std::function<void(const FakeRequest&)> on_request;
    // What a listing reports as TotalRecordCount: the true count, none at all, or this number.
    bool omit_total = false;
    std::optional<std::int64_t> total;
    // The largest page the server answers, whatever Limit asks.
    std::optional<std::size_t> page_cap;
    // Listings answer the first page whatever StartIndex asks (as a proxy that drops the query).
    bool ignore_start = false;
    // The listing page that starts at this index comes back empty.
    std::optional<std::size_t> empty_page_at;
    // The listing page asked to start at a key starts at its value instead (an unstable order).
    std::map<std::size_t, std::size_t> moved_start;
    // Libraries (ParentId) whose listings answer no items and a total of 0.
    std::set<std::string> empty_libraries;
    // Paths (without query) answered with this status.
    std::map<std::string, int> status_for;
    // Paths whose body is cut or stalled after this many bytes.
    std::map<std::string, std::size_t> cut_after;
    std::map<std::string, std::size_t> stall_after;
    // Paths whose answer head never comes.
    std::set<std::string> stall_head;
    // Every request redirected (302, same path and query) to this base URL.
    std::optional<std::string> redirect_to;
    // Media and covers answered as JSON text with status 200.
    bool json_instead_of_files = false;
  };

  static std::unique_ptr<JellyfinFake> start(
      FakeHttpServer::Transport transport = FakeHttpServer::Transport::Plain);
  static std::unique_ptr<JellyfinFake> start(Account account, FakeHttpServer::Transport transport);

  std::string base_url() const { return server_->base_url(); }
  const Account& account() const { return account_; }

  // Content. Items are listed in the order they were added.
  void set_server(std::string name, std::optional<std::string> version, std::string id);
  void add_library(std::string id, std::string name, std::string collection_type = "music");
  // The raw answer of the views request, in place of the libraries.
  void set_views_json(std::string json);
  void add_item(Item item);
  void clear_items();
  // Removes the first `count` items (from any thread, between requests or in on_request).
  void remove_first_items(std::size_t count);
  void add_playlist(std::string id, std::string name, std::vector<std::string> entry_ids);
  void set_cover(std::string item_id, std::string bytes);
  void set_media(std::string item_id, std::string bytes, std::string content_type);
  // Refuses the token issued so far: later requests with it get 401.
  void revoke_token();

  Faults& faults();  // change only while no request runs

  // An audio item of a library, as Jellyfin lists it.
  static std::string audio_item_json(const std::string& id, const std::string& name,
                                     const std::string& primary_tag = "");

  std::vector<FakeRequest> requests() const { return server_->requests(); }
  // The rules requests broke, one line each.
  std::vector<std::string> violations() const;

 private:
  explicit JellyfinFake(Account account) : account_(std::move(account)) {}
  FakeReply handle(const FakeRequest& request);
  FakeReply route(const FakeRequest& request, const std::string& path);
  FakeReply items_page(const FakeRequest& request);
  void violation(std::string text);

  Account account_;
  std::unique_ptr<FakeHttpServer> server_;
  mutable std::mutex mutex_;
  Faults faults_;
  bool token_valid_ = true;
  std::string server_name_ = "Den";
  std::optional<std::string> version_ = "10.9.11";
  std::string server_id_ = "srv-1";
  std::vector<std::tuple<std::string, std::string, std::string>> libraries_;
  std::optional<std::string> views_json_;
  std::vector<Item> items_;
  std::vector<std::tuple<std::string, std::string, std::vector<std::string>>> playlists_;
  std::map<std::string, std::string> covers_;
  std::map<std::string, std::pair<std::string, std::string>> media_;
  std::vector<std::string> violations_;
};

}  // namespace quill::test
