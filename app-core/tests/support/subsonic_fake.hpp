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

// A Subsonic-API server (as Navidrome answers) on 127.0.0.1 for tests: /rest/ping,
// getAlbumList2, getAlbum, getSong, getPlaylists, getPlaylist, getCoverArt and download, with JSON
// answers in the "subsonic-response" envelope. Every request must be signed: u the account's
// name, s a salt, t the MD5 of the password followed by s, then v, c and f=json. An unsigned or
// wrongly signed request gets the error envelope code 40 (status 200, as Subsonic answers) and
// is noted in violations() when the signature's form is wrong.
class SubsonicFake {
 public:
  struct Account {
    std::string username = "ann b&c";
    std::string password = "s\xC3\xA9same 1";
  };

  struct Album {
    std::string id;
    // The songs' JSON objects as the server sends them.
    std::vector<std::string> songs;
    // What the album list reports as songCount; the true count when none.
    std::optional<std::int64_t> song_count;
  };

  struct Faults {
    // Called with each request before it is answered (on the server's thread).
    std::function<void(const FakeRequest&)> on_request;
    // The most albums one page holds, whatever size asks.
    std::optional<std::size_t> page_cap;
    // The album list answers the first page whatever offset asks.
    bool ignore_offset = false;
    // The album page that starts at this offset comes back empty.
    std::optional<std::size_t> empty_page_at;
    // The album page asked to start at a key starts at its value instead.
    std::map<std::size_t, std::size_t> moved_offset;
    // Albums whose getAlbum is answered with an error envelope.
    std::set<std::string> failing_albums;
    // Playlists whose getPlaylist is answered with HTTP 500.
    std::set<std::string> failing_playlists;
    // Methods ("getPlaylists", "ping", ...) answered with HTTP 500.
    std::set<std::string> http_errors;
    // Paths whose body is cut or stalled after this many bytes.
    std::map<std::string, std::size_t> cut_after;
    std::map<std::string, std::size_t> stall_after;
    std::set<std::string> stall_head;
    // download and getCoverArt answered with an error envelope and status 200.
    bool error_envelope_for_files = false;
    // Every request redirected (302, same path and query) to this base URL.
    std::optional<std::string> redirect_to;
    // The envelope text of every ping, in place of the usual one.
    std::optional<std::string> ping_body;
  };

  static std::unique_ptr<SubsonicFake> start(
      FakeHttpServer::Transport transport = FakeHttpServer::Transport::Plain);
  static std::unique_ptr<SubsonicFake> start(Account account, FakeHttpServer::Transport transport);

  std::string base_url() const { return server_->base_url(); }
  const Account& account() const { return account_; }

  void add_album(Album album);
  void clear_albums();
  // Removes the first `count` albums (from any thread, between requests or in on_request).
  void remove_first_albums(std::size_t count);
  void add_playlist(std::string id, std::string name, std::vector<std::string> entry_ids);
  void set_cover(std::string cover_id, std::string bytes);
  void set_media(std::string song_id, std::string bytes, std::string content_type);
  void set_password(std::string password);

  Faults& faults();  // change only while no request runs

  // A song object as Navidrome lists it.
  static std::string song_json(const std::string& id, const std::string& title,
                               const std::string& cover_art = "");

  std::vector<FakeRequest> requests() const { return server_->requests(); }
  std::vector<std::string> violations() const;
  // The salts of every signed request, in order.
  std::vector<std::string> salts() const;

 private:
  explicit SubsonicFake(Account account) : account_(std::move(account)) {}
  FakeReply handle(const FakeRequest& request);
  FakeReply route(const FakeRequest& request, const std::string& method);

  Account account_;
  std::unique_ptr<FakeHttpServer> server_;
  mutable std::mutex mutex_;
  Faults faults_;
  std::vector<Album> albums_;
  std::vector<std::tuple<std::string, std::string, std::vector<std::string>>> playlists_;
  std::map<std::string, std::string> covers_;
  std::map<std::string, std::pair<std::string, std::string>> media_;
  std::vector<std::string> violations_;
  std::vector<std::string> salts_;
};

// The lower-case hex MD5 of a text, as the fake checks tokens.
std::string md5_hex(std::string_view text);

}  // namespace quill::test
