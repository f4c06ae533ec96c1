#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "../remote_library.hpp"
#include "platform/file_io.hpp"
#include "source/jellyfin/jellyfin_source.hpp"
#include "source/navidrome/navidrome_source.hpp"
#include "source/plex/plex_source.hpp"
#include "source/plex/plex_test_network.hpp"
#include "source/remote/media_server_sync.hpp"
#include "support/error_of.hpp"
#include "support/jellyfin_fake.hpp"
#include "support/plex_fake.hpp"
#include "support/recorded_log.hpp"
#include "support/subsonic_fake.hpp"

// One table of faults, run against the fakes of all three kinds of media server: for each, what
// is stored, what is removed (nothing unless every listing was complete) and what the run says.

namespace quill::core {
namespace {

// What a fake server does to a request besides answering it: set by the test's thread, called on
// the server's threads.
class RequestHook {
 public:
  template <class F>
  RequestHook& operator=(F&& hook) {
    const std::lock_guard lock(mutex_);
    hook_ = std::forward<F>(hook);
    return *this;
  }
  void operator()(const test::FakeRequest& request) const {
    std::function<void(const test::FakeRequest&)> hook;
    {
      const std::lock_guard lock(mutex_);
      hook = hook_;
    }
    if (hook) hook(request);
  }

 private:
  mutable std::mutex mutex_;
  std::function<void(const test::FakeRequest&)> hook_;
};

using test::error_of;

std::string song_id(std::size_t n) {
  return "s" + std::to_string(n);
}

// A fake server of one kind, filled and broken the same way for every kind. Songs are "s<n>",
// listed in order; a library's own songs are "<library><n>".
class Server {
 public:
  virtual ~Server() = default;
  virtual std::string kind() const = 0;
  // The chosen library "a" lists songs 0 to count-1; with `b_own`, a second chosen library "b"
  // lists all of them (unless not `b_shares`) and then `b_own` songs of its own. A playlist "pl"
  // holds songs 0, 1, 2.
  virtual void list(std::size_t count, std::size_t b_own = 0, bool b_shares = true) = 0;
  // Songs 0 to count-1 in library "a", each with a cover of `tag` whose picture is
  // jpeg_image(tag).
  virtual void list_with_covers(std::size_t count, const std::string& tag) = 0;
  virtual std::unique_ptr<SourceProvider> source() const = 0;
  // Whether the kind lists libraries one by one (a Subsonic server lists one album list).
  virtual bool has_libraries() const { return true; }
  // Whether its listings report a count of their entries (a Subsonic album list does not).
  virtual bool counts_entries() const { return true; }
  virtual std::size_t cover_requests() const = 0;
  // Songs looked up by their ids.
  virtual std::size_t lookups() const = 0;

  // The faults. "The second page" is the listing's page after the first; a kind whose listing
  // fits one page breaks that one.
  virtual void repeat_pages() = 0;  // the start is ignored (and pages are capped at 50)
  virtual void cap_pages() = 0;     // pages of 50, whatever is asked
  virtual void empty_second_page() = 0;
  virtual void fail_second_page() = 0;  // the connection drops
  virtual void add_malformed_item() = 0;
  virtual void revoke_after_first_page() = 0;
  virtual void stall_listing() = 0;
  virtual void list_first_song_twice() = 0;
  virtual void fail_playlist() = 0;
  // The second page begins one entry early, so that it repeats page 1's last entry and one
  // entry is never listed (a Subsonic album list, which has no count, begins one album late).
  // Subsonic album lists come in pages of 100 here.
  virtual void shift_second_page() = 0;
  // The head of the list (50 songs; 17 albums of a Subsonic server) is deleted between the
  // first page and the second, so that the offsets shift.
  virtual void shrink_head_while_paging() = 0;
  // Library "a" answers its listing once with no items and a count of 0.
  void empty_first_library() { empty_library("a"); }
  void empty_second_library() { empty_library("b"); }
  // The libraries the source is made with from now on (empty: the whole server), as a user who
  // ticks or unticks them does.
  virtual void choose(std::vector<std::string> /*libraries*/) {}
  // Whether the kind can list the whole server instead of chosen libraries.
  virtual bool lists_whole_server() const { return false; }
  // Ends the hooked faults (a failing page).
  virtual void heal() {}
  // Looking up a song by its id fails (the connection drops, or status 500).
  virtual void fail_lookups() = 0;
  virtual void revoke_at_lookup() = 0;
  virtual void revoke_at_first_cover() = 0;
  void no_fault() {}

  // Requests that came after the credential was revoked (the refused one included).
  int requests_after_revoking() const { return after_revoking_.load(); }

 protected:
  void count_if_revoked() {
    if (revoked_) ++after_revoking_;
  }
  // From the first request that `matches`, the server refuses the source's credential.
  void revoke_at(std::function<bool(const test::FakeRequest&)> matches) {
    hook_ = [this, matches = std::move(matches)](const test::FakeRequest& request) {
      if (matches(request) && !revoked_) {
        revoke_token();
        revoked_ = true;
        ++after_revoking_;
      }
    };
  }
  virtual void revoke_token() = 0;
  virtual void empty_library(const std::string& /*library*/) {}
  RequestHook hook_;
  // Set by stall_listing: from then on the source waits only a second for the stalled listing.
  // Every other sync waits as long as a busy machine may need.
  bool impatient_ = false;
  std::atomic<bool> revoked_ = false;
  std::atomic<int> after_revoking_ = 0;
};

class JellyfinServer final : public Server {
 public:
  JellyfinServer() : fake_(test::JellyfinFake::start()) {
    fake_->faults().on_request = [this](const test::FakeRequest& request) {
      count_if_revoked();
      hook_(request);
    };
  }
  std::string kind() const override { return "jellyfin"; }
  void list(std::size_t count, std::size_t b_own, bool b_shares) override {
    fake_->clear_items();
    for (std::size_t n = 0; n < count; ++n) {
      add(song_id(n),
          b_shares ? std::vector<std::string>{"a", "b"} : std::vector<std::string>{"a"});
    }
    for (std::size_t n = 0; n < b_own; ++n) add("b" + std::to_string(n), {"b"});
    libraries_ = b_own == 0 ? std::vector<std::string>{"a"} : std::vector<std::string>{"a", "b"};
    if (!playlist_) fake_->add_playlist("pl", "Mix", {song_id(0), song_id(1), song_id(2)});
    playlist_ = true;
  }
  std::unique_ptr<SourceProvider> source() const override {
    return new_jellyfin_source(
        {fake_->base_url(), "u1", fake_->account().token, "0123456789abcdef01234567", libraries_},
        impatient_ ? test::impatient_network() : test::quick_network());
  }
  void repeat_pages() override {
    fake_->faults().ignore_start = true;
    fake_->faults().page_cap = 50;
  }
  void cap_pages() override { fake_->faults().page_cap = 50; }
  void empty_second_page() override { fake_->faults().empty_page_at = 200; }
  void fail_second_page() override {
    hook_ = [](const test::FakeRequest& request) {
      if (request.query("StartIndex") == "200") throw std::runtime_error("drop");
    };
  }
  void add_malformed_item() override { fake_->add_item({"bad", R"({"Id":null})", {"a"}}); }
  void revoke_after_first_page() override {
    revoke_at([](const test::FakeRequest& r) { return r.query("StartIndex") == "200"; });
  }
  void stall_listing() override {
    fake_->faults().stall_after["/Users/u1/Items"] = 20;
    impatient_ = true;
  }
  void list_first_song_twice() override { add(song_id(0), {"a"}); }
  void fail_playlist() override { fake_->faults().status_for["/Playlists/pl/Items"] = 500; }
  void list_with_covers(std::size_t count, const std::string& tag) override {
    fake_->clear_items();
    for (std::size_t n = 0; n < count; ++n) {
      fake_->add_item(
          {song_id(n), test::JellyfinFake::audio_item_json(song_id(n), "Song", tag), {"a"}});
      fake_->set_cover(song_id(n), test::jpeg_image(tag));
    }
    libraries_ = {"a"};
  }
  std::size_t cover_requests() const override {
    const std::vector<test::FakeRequest> requests = fake_->requests();
    return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [](auto& r) {
      return r.path().ends_with("/Images/Primary");
    }));
  }
  std::size_t lookups() const override {
    const std::vector<test::FakeRequest> requests = fake_->requests();
    return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [](auto& r) {
      return r.path().starts_with("/Users/u1/Items/");
    }));
  }
  void shift_second_page() override { fake_->faults().moved_start[200] = 199; }
  void shrink_head_while_paging() override {
    hook_ = [this](const test::FakeRequest& request) {
      if (request.query("StartIndex") == "200" && !shrunk_.exchange(true)) {
        fake_->remove_first_items(50);
      }
    };
  }
  void choose(std::vector<std::string> libraries) override { libraries_ = std::move(libraries); }
  bool lists_whole_server() const override { return true; }
  void heal() override { hook_ = nullptr; }
  void fail_lookups() override {
    hook_ = [](const test::FakeRequest& request) {
      if (request.path().starts_with("/Users/u1/Items/")) throw std::runtime_error("drop");
    };
  }
  void revoke_at_lookup() override {
    revoke_at([](const test::FakeRequest& r) { return r.path().starts_with("/Users/u1/Items/"); });
  }
  void revoke_at_first_cover() override {
    revoke_at([](const test::FakeRequest& r) { return r.path().ends_with("/Images/Primary"); });
  }

 private:
  void empty_library(const std::string& library) override {
    fake_->faults().empty_libraries = {library};
  }
  void revoke_token() override { fake_->revoke_token(); }
  void add(const std::string& id, std::vector<std::string> libraries) {
    fake_->add_item({id, test::JellyfinFake::audio_item_json(id, "Song " + id), libraries});
  }

  std::unique_ptr<test::JellyfinFake> fake_;
  std::vector<std::string> libraries_;
  std::atomic<bool> shrunk_ = false;
  bool playlist_ = false;
};

// Three songs an album, so that the album list fits one page.
class NavidromeServer final : public Server {
 public:
  NavidromeServer() : fake_(test::SubsonicFake::start()) {
    fake_->faults().on_request = [this](const test::FakeRequest& request) {
      count_if_revoked();
      hook_(request);
    };
  }
  std::string kind() const override { return "navidrome"; }
  bool has_libraries() const override { return false; }
  bool counts_entries() const override { return false; }
  void list(std::size_t count, std::size_t, bool) override {
    fake_->clear_albums();
    for (std::size_t first = 0; first < count; first += 3) {
      test::SubsonicFake::Album album{"al" + std::to_string(first / 3), {}, std::nullopt};
      for (std::size_t n = first; n < std::min(count, first + 3); ++n) {
        album.songs.push_back(test::SubsonicFake::song_json(song_id(n), "Song " + song_id(n)));
      }
      fake_->add_album(std::move(album));
    }
    if (!playlist_) fake_->add_playlist("pl", "Mix", {song_id(0), song_id(1), song_id(2)});
    playlist_ = true;
  }
  std::unique_ptr<SourceProvider> source() const override {
    return new_navidrome_source(
        {fake_->base_url(), fake_->account().username, fake_->account().password},
        impatient_ ? test::impatient_network() : test::quick_network());
  }
  void repeat_pages() override {
    fake_->faults().ignore_offset = true;
    fake_->faults().page_cap = 50;
  }
  void cap_pages() override { fake_->faults().page_cap = 50; }
  void empty_second_page() override { fake_->faults().empty_page_at = 0; }
  void fail_second_page() override { fake_->faults().http_errors = {"getAlbumList2"}; }
  void add_malformed_item() override {
    fake_->add_album({"bad", {R"({"id":"x","duration":1.5})"}, std::nullopt});
  }
  void revoke_after_first_page() override {
    revoke_at([this](const test::FakeRequest& r) {
      return r.path() == "/rest/getAlbum" && ++albums_ == 5;
    });
  }
  void stall_listing() override {
    fake_->faults().stall_after["/rest/getAlbumList2"] = 20;
    impatient_ = true;
  }
  void list_first_song_twice() override {
    fake_->add_album({"again", {test::SubsonicFake::song_json(song_id(0), "Song")}, std::nullopt});
  }
  void fail_playlist() override { fake_->faults().failing_playlists = {"pl"}; }
  void list_with_covers(std::size_t count, const std::string& tag) override {
    fake_->clear_albums();
    test::SubsonicFake::Album album{"covered", {}, std::nullopt};
    for (std::size_t n = 0; n < count; ++n) {
      album.songs.push_back(test::SubsonicFake::song_json(song_id(n), "Song", tag + song_id(n)));
      fake_->set_cover(tag + song_id(n), test::jpeg_image(tag));
    }
    fake_->add_album(std::move(album));
  }
  std::size_t cover_requests() const override {
    const std::vector<test::FakeRequest> requests = fake_->requests();
    return static_cast<std::size_t>(std::count_if(
        requests.begin(), requests.end(), [](auto& r) { return r.path() == "/rest/getCoverArt"; }));
  }
  std::size_t lookups() const override {
    const std::vector<test::FakeRequest> requests = fake_->requests();
    return static_cast<std::size_t>(std::count_if(
        requests.begin(), requests.end(), [](auto& r) { return r.path() == "/rest/getSong"; }));
  }
  void shift_second_page() override {
    fake_->faults().page_cap = 100;
    fake_->faults().moved_offset[100] = 101;
  }
  void shrink_head_while_paging() override {
    fake_->faults().page_cap = 100;
    hook_ = [this](const test::FakeRequest& request) {
      if (request.path() == "/rest/getAlbumList2" && request.query("offset") == "100" &&
          !shrunk_.exchange(true)) {
        fake_->remove_first_albums(17);
      }
    };
  }
  void fail_lookups() override { fake_->faults().http_errors = {"getSong"}; }
  void revoke_at_lookup() override { revoke_at_path("/rest/getSong"); }
  void revoke_at_first_cover() override { revoke_at_path("/rest/getCoverArt"); }

 private:
  void revoke_token() override { fake_->set_password("changed"); }
  void revoke_at_path(std::string path) {
    revoke_at([path = std::move(path)](const test::FakeRequest& r) { return r.path() == path; });
  }

  std::unique_ptr<test::SubsonicFake> fake_;
  std::atomic<bool> shrunk_ = false;
  int albums_ = 0;
  bool playlist_ = false;
};

class PlexServerUnderTest final : public Server {
 public:
  PlexServerUnderTest() : fake_(test::FakePlexServer::start()) {
    fake_->on_request([this](const test::FakeRequest& request) {
      count_if_revoked();
      hook_(request);
    });
  }
  std::string kind() const override { return "plex"; }
  void list(std::size_t count, std::size_t b_own, bool b_shares) override {
    std::vector<test::FakePlexItem> a;
    for (std::size_t n = 0; n < count; ++n) a.push_back(track(song_id(n)));
    std::vector<test::FakePlexItem> b = b_shares ? a : std::vector<test::FakePlexItem>{};
    for (std::size_t n = 0; n < b_own; ++n) b.push_back(track("b" + std::to_string(n)));
    sections_ = b_own == 0 ? std::vector<std::string>{"a"} : std::vector<std::string>{"a", "b"};
    fake_->set_sections({{"a", "A", "artist", a}, {"b", "B", "artist", b}});
    if (!playlist_) {
      fake_->set_playlists({{"pl", "Mix", std::nullopt, {song_id(0), song_id(1), song_id(2)}}});
    }
    playlist_ = true;
  }
  std::unique_ptr<SourceProvider> source() const override {
    return std::make_unique<PlexSource>(PlexSourceConfig{.base_url = fake_->base_url(),
                                                         .server_name = "Fake Plex",
                                                         .machine_id = "fake-machine",
                                                         .username = "ann",
                                                         .access_token = "server-token",
                                                         .client_id = "client-1",
                                                         .section_ids = sections_},
                                        network());
  }
  void repeat_pages() override {
    fake_->ignore_start(true);
    fake_->cap_page(50);
  }
  void cap_pages() override { fake_->cap_page(50); }
  void empty_second_page() override { fake_->empty_page_at(200); }
  void fail_second_page() override {
    hook_ = [](const test::FakeRequest& request) {
      if (request.query("X-Plex-Container-Start") == "200") throw std::runtime_error("drop");
    };
  }
  void add_malformed_item() override {
    fake_->override_path(
        "/library/sections/a/all",
        test::FakeReply{.body = R"({"MediaContainer":{"Metadata":[{"ratingKey":5}]}})",
                        .headers = {{"Content-Type", "application/json"}}});
  }
  void revoke_after_first_page() override {
    revoke_at(
        [](const test::FakeRequest& r) { return r.query("X-Plex-Container-Start") == "200"; });
  }
  void stall_listing() override {
    fake_->override_path("/library/sections/a/all",
                         test::FakeReply{.body = std::string(100, ' '), .stall_after = 20});
    impatient_ = true;
  }
  void list_first_song_twice() override {
    std::vector<test::FakePlexItem> a;
    for (std::size_t n = 0; n < 310; ++n) a.push_back(track(song_id(n)));
    a.push_back(track(song_id(0)));
    fake_->set_sections({{"a", "A", "artist", a}});
  }
  void fail_playlist() override {
    fake_->override_path("/playlists/pl/items", test::FakeReply{.status = 500});
  }
  void list_with_covers(std::size_t count, const std::string& tag) override {
    std::vector<test::FakePlexItem> a;
    for (std::size_t n = 0; n < count; ++n) {
      test::FakePlexItem item = track(song_id(n));
      item.thumb = "/library/metadata/" + song_id(n) + "/thumb/" + tag;
      fake_->set_file(*item.thumb, test::jpeg_image(tag));
      a.push_back(std::move(item));
    }
    sections_ = {"a"};
    fake_->set_sections({{"a", "A", "artist", a}});
  }
  std::size_t cover_requests() const override {
    std::size_t count = 0;
    for (const test::FakeRequest& r : fake_->requests_to("/library/metadata/")) {
      if (r.path().find("/thumb/") != std::string::npos) ++count;
    }
    return count;
  }
  std::size_t lookups() const override {
    std::size_t count = 0;
    for (const test::FakeRequest& r : fake_->requests_to("/library/metadata/")) {
      if (r.path().find("/thumb/") == std::string::npos) ++count;
    }
    return count;
  }
  void shift_second_page() override { fake_->move_start(200, 199); }
  void shrink_head_while_paging() override {
    hook_ = [this](const test::FakeRequest& request) {
      if (request.query("X-Plex-Container-Start") == "200" && !shrunk_.exchange(true)) {
        std::vector<test::FakePlexItem> rest;
        for (std::size_t n = 50; n < 450; ++n) rest.push_back(track(song_id(n)));
        fake_->set_items("a", rest);
      }
    };
  }
  void choose(std::vector<std::string> libraries) override { sections_ = std::move(libraries); }
  void heal() override { hook_ = nullptr; }
  void fail_lookups() override {
    hook_ = [](const test::FakeRequest& request) {
      if (request.path().starts_with("/library/metadata/")) throw std::runtime_error("drop");
    };
  }
  void revoke_at_lookup() override {
    revoke_at([](const test::FakeRequest& r) {
      return r.path().starts_with("/library/metadata/") &&
             r.path().find("/thumb/") == std::string::npos;
    });
  }
  void revoke_at_first_cover() override {
    revoke_at(
        [](const test::FakeRequest& r) { return r.path().find("/thumb/") != std::string::npos; });
  }

 private:
  void empty_library(const std::string& library) override {
    fake_->override_path(
        "/library/sections/" + library + "/all",
        test::FakeReply{.body = R"({"MediaContainer":{"size":0,"totalSize":0,"Metadata":[]}})",
                        .headers = {{"Content-Type", "application/json"}}});
  }
  // The time-outs of the other kinds' tests.
  PlexNetwork network() const {
    PlexNetwork network = plex_test::quick_network();
    if (impatient_) {
      network.api.head = std::chrono::seconds(1);
      network.api.stall = std::chrono::seconds(1);
    }
    return network;
  }
  void revoke_token() override { fake_->revoke_token(); }

  static test::FakePlexItem track(const std::string& id) {
    return test::FakePlexItem{.rating_key = id,
                              .title = "Song " + id,
                              .part_key = "/library/parts/" + id + "/file.flac",
                              .container = "flac"};
  }

  std::unique_ptr<test::FakePlexServer> fake_;
  std::vector<std::string> sections_;
  std::atomic<bool> shrunk_ = false;
  bool playlist_ = false;
};

std::vector<std::function<std::unique_ptr<Server>()>> kinds() {
  return {[] { return std::make_unique<JellyfinServer>(); },
          [] { return std::make_unique<NavidromeServer>(); },
          [] { return std::make_unique<PlexServerUnderTest>(); }};
}

enum class Outcome {
  Pruned,  // the listing was complete: the 140 songs the server no longer lists go
  Kept,    // the listing was not complete: every stored song stays
};

struct Fault {
  const char* name;
  void (Server::*apply)();
  Outcome outcome;
  // What the run says: a text its error holds, else one of its warnings.
  const char* report;
  bool fails;
  // Where a kind's listing counts its entries, a listing that holds one id twice has not seen
  // as many items as it reports: it is not complete.
  bool kept_where_counted = false;
};

// 450 songs stored; then the server lists 310 of them (all but the last 140) with the fault.
TEST(MediaServerFaults, NothingIsRemovedUnlessEveryListingWasComplete) {
  const Fault faults[] = {
      {"a repeated page", &Server::repeat_pages, Outcome::Kept, "repeated an earlier page", false},
      {"an ignored page size", &Server::cap_pages, Outcome::Pruned, "Sync done", false},
      {"an empty page", &Server::empty_second_page, Outcome::Kept, "no song is removed", false},
      {"a failed page", &Server::fail_second_page, Outcome::Kept, "list", true},
      {"a malformed item", &Server::add_malformed_item, Outcome::Kept, "", false},
      {"a credential revoked mid-sync", &Server::revoke_after_first_page, Outcome::Kept,
       "the server refused the credential", true},
      {"a stalled body", &Server::stall_listing, Outcome::Kept, "the server sent nothing for",
       true},
      {"a duplicate id", &Server::list_first_song_twice, Outcome::Pruned, "Sync done", false, true},
      {"a failed playlist", &Server::fail_playlist, Outcome::Pruned, "skipping playlist pl", false},
  };
  for (const auto& make : kinds()) {
    for (const Fault& fault : faults) {
      const test::RemoteLibrary library;
      std::unique_ptr<Server> server = make();
      const std::string kind = server->kind();
      SCOPED_TRACE(kind + ": " + fault.name);
      server->list(450);
      server->source()->sync(library.fresh_scan());
      ASSERT_EQ(library.songs(kind).size(), 450u);
      const std::string playlist = kind + ":pl Mix: s0 s1 s2";
      ASSERT_EQ(library.playlists(), std::vector<std::string>{playlist});

      server->list(310);
      (server.get()->*fault.apply)();
      const test::RecordedLog log;
      const std::string error = error_of([&] { server->source()->sync(library.fresh_scan()); });
      const bool kept =
          fault.outcome == Outcome::Kept || (fault.kept_where_counted && server->counts_entries());
      const char* report =
          kept && fault.outcome == Outcome::Pruned ? "no song is removed" : fault.report;
      const auto songs = library.songs(kind);
      EXPECT_EQ(songs.size(), kept ? 450u : 310u) << log.text();
      EXPECT_TRUE(songs.contains(song_id(0)) && songs.contains(song_id(309)));
      // Playlists are replaced after a complete sync, kept as stored otherwise.
      EXPECT_EQ(library.playlists(), std::vector<std::string>{playlist});

      const bool failed = error != "(no error)";
      if (report == std::string("")) {
        // A malformed item spoils its page (the sync fails) or its album (the listing is
        // incomplete): either way the run says so.
        EXPECT_TRUE(failed || log.text().find("no song is removed") != std::string::npos)
            << error << "\n"
            << log.text();
      } else {
        EXPECT_EQ(failed, fault.fails) << error;
        const std::string said = failed ? error + "\n" + log.text() : log.text();
        EXPECT_NE(said.find(report), std::string::npos) << said;
      }
      if (fault.apply == &Server::revoke_after_first_page) {
        // Only the request that found the credential refused; none after it.
        EXPECT_EQ(server->requests_after_revoking(), 1);
      }
    }
  }
}

// A second chosen library that holds all of the first one's songs and 50 of its own: every song
// is stored once, and none of the second library's own is lost.
TEST(MediaServerFaults, OverlappingLibrariesLoseNoSong) {
  for (const auto& make : kinds()) {
    const test::RemoteLibrary library;
    std::unique_ptr<Server> server = make();
    if (!server->has_libraries()) continue;
    const std::string kind = server->kind();
    SCOPED_TRACE(kind);
    server->list(200, 50);
    server->source()->sync(library.fresh_scan());
    EXPECT_EQ(library.songs(kind).size(), 250u);
    server->list(300, 50);
    server->source()->sync(library.fresh_scan());
    const auto songs = library.songs(kind);
    EXPECT_EQ(songs.size(), 350u);
    EXPECT_TRUE(songs.contains("b0") && songs.contains("b49"));
  }
}

// Listings that miss songs the server still has, and lookups that cannot tell. 450 songs "s<n>"
// are stored (and a second library "b" of 50 songs of its own, where the kind has libraries);
// then the server keeps the first `on_server` of them and is broken by the fault. A song goes
// only when a lookup by its id says the server does not have it (or, for many songs, a few
// lookups do and a second listing agrees).
TEST(MediaServerFaults, NoSongTheServerStillHasIsRemoved) {
  struct Row {
    const char* name;
    void (Server::*apply)();
    std::size_t on_server;
    std::size_t stored_after;  // of the "s" songs
    // What the run says, a text of its log or its error.
    const char* said;
    bool fails = false;
  };
  const Row rows[] = {
      {"an unstable order", &Server::shift_second_page, 450, 450, nullptr},
      {"the head deleted while paging", &Server::shrink_head_while_paging, 450, 450, nullptr},
      {"a library listing nothing once", &Server::empty_first_library, 450, 450,
       "still on the server"},
      {"lookups that fail", &Server::fail_lookups, 310, 450, "looking up item"},
      {"a credential revoked at a lookup", &Server::revoke_at_lookup, 310, 450,
       "the server refused the credential", true},
      {"many songs gone", &Server::no_fault, 100, 100, "a second listing agrees"},
  };
  for (const auto& make : kinds()) {
    for (const Row& row : rows) {
      const test::RemoteLibrary library;
      std::unique_ptr<Server> server = make();
      const std::string kind = server->kind();
      if (row.apply == &Server::empty_first_library && !server->has_libraries()) continue;
      SCOPED_TRACE(kind + ": " + row.name);
      const std::size_t b = server->has_libraries() ? 50 : 0;
      server->list(450, b, false);
      server->source()->sync(library.fresh_scan());
      ASSERT_EQ(library.songs(kind).size(), 450u + b);

      server->list(row.on_server, b, false);
      (server.get()->*row.apply)();
      const test::RecordedLog log;
      const std::string error = error_of([&] { server->source()->sync(library.fresh_scan()); });
      EXPECT_EQ(error != "(no error)", row.fails) << error;
      const auto songs = library.songs(kind);
      EXPECT_EQ(songs.size(), row.stored_after + b) << log.text();
      EXPECT_TRUE(songs.contains(song_id(0)) && songs.contains(song_id(row.on_server - 1)));
      const std::string said = error + "\n" + log.text();
      if (row.said != nullptr) {
        EXPECT_NE(said.find(row.said), std::string::npos) << said;
      } else {
        // An incomplete listing, or songs missing from it that lookups found.
        EXPECT_TRUE(said.find("no song is removed") != std::string::npos ||
                    said.find("still on the server") != std::string::npos)
            << said;
      }
      if (row.apply == &Server::revoke_at_lookup) {
        EXPECT_EQ(server->requests_after_revoking(), 1);
      }
      // Each missing song is looked up while they are few; of many, only a sample is.
      EXPECT_LE(server->lookups(), kMostLookups);
      if (row.apply == &Server::no_fault) {
        EXPECT_EQ(server->lookups(), kSampleLookups);
      }
    }
  }
}

// The user's own change of the chosen libraries confirms that the songs of a library taken out
// of them are gone: no lookup could, as the server still has them. 450 songs of library "a" and
// 50 of library "b" are stored; then the sync runs with the libraries chosen anew.
TEST(MediaServerFaults, ALibraryTakenOutOfTheChoiceLeavesTheLibrary) {
  struct Row {
    const char* name;
    std::vector<std::string> chosen_before;  // empty: the whole server
    std::vector<std::string> chosen_after;
    void (Server::*apply)();
    std::size_t b_after;  // b's songs stored at the end
    std::size_t lookups;
    // The sync with the fault is incomplete and keeps every song; the next one, without the
    // fault, still sees the change.
    bool heal_and_sync_again = false;
    // The fault comes a sync earlier, while the libraries chosen before still are.
    bool fault_a_sync_earlier = false;
  };
  const Row rows[] = {
      {"b unticked", {"a", "b"}, {"a"}, &Server::no_fault, 0, 0},
      {"the whole server narrowed to a", {}, {"a"}, &Server::no_fault, 0, 0},
      {"b unticked while a page fails", {"a", "b"}, {"a"}, &Server::fail_second_page, 0, 0, true},
      // A listing of nothing reports no count: the change confirms nothing, and the first song
      // of a sample of the missing ones is found on the server.
      {"b out, a empty once", {"a", "b"}, {"a"}, &Server::empty_first_library, 50, 1},
      {"b empty once", {"a", "b"}, {"a", "b"}, &Server::empty_second_library, 50, 50},
      // A listing of nothing that lookups found wrong is not taken for an empty library later.
      {"b out, a empty twice", {"a", "b"}, {"a"}, &Server::empty_first_library, 50, 2, false, true},
  };
  for (const auto& make : kinds()) {
    for (const Row& row : rows) {
      const test::RemoteLibrary library;
      std::unique_ptr<Server> server = make();
      if (!server->has_libraries()) continue;
      if (row.chosen_before.empty() && !server->lists_whole_server()) continue;
      const std::string kind = server->kind();
      SCOPED_TRACE(kind + ": " + row.name);
      const auto count = [&](char prefix) {
        const auto songs = library.songs(kind);
        return static_cast<std::size_t>(std::count_if(
            songs.begin(), songs.end(), [&](const auto& song) { return song.first[0] == prefix; }));
      };
      server->list(450, 50, false);
      server->choose(row.chosen_before);
      server->source()->sync(library.fresh_scan());
      ASSERT_EQ(count('b'), 50u);

      (server.get()->*row.apply)();
      if (row.fault_a_sync_earlier) server->source()->sync(library.fresh_scan());
      server->choose(row.chosen_after);
      const test::RecordedLog log;
      const std::string error = error_of([&] { server->source()->sync(library.fresh_scan()); });
      if (row.heal_and_sync_again) {
        EXPECT_NE(error, "(no error)");
        EXPECT_EQ(count('b'), 50u) << log.text();
        server->heal();
        server->source()->sync(library.fresh_scan());
      } else {
        EXPECT_EQ(error, "(no error)");
      }
      EXPECT_EQ(count('s'), 450u) << log.text();
      EXPECT_EQ(count('b'), row.b_after) << log.text();
      EXPECT_EQ(server->lookups(), row.lookups);
    }
  }
}

// A refused credential on a cover request ends the sync at once, as on any other request: a
// Subsonic server refuses it with an error envelope sent with status 200.
TEST(MediaServerFaults, ARefusedCoverRequestEndsTheSync) {
  for (const auto& make : kinds()) {
    const test::RemoteLibrary library;
    std::unique_ptr<Server> server = make();
    SCOPED_TRACE(server->kind());
    server->list_with_covers(30, "A");
    server->revoke_at_first_cover();
    const test::RecordedLog log;
    EXPECT_NE(error_of([&] { server->source()->sync(library.fresh_scan()); }), "(no error)");
    EXPECT_EQ(server->requests_after_revoking(), 1);
    EXPECT_NE(log.text().find("the server refused the credential"), std::string::npos);
  }
}

// A cover that changed is stored with its new tag: the next sync fetches nothing, and a tag that
// comes back brings its own picture back.
TEST(MediaServerFaults, AChangedCoverIsStoredWithItsTag) {
  for (const auto& make : kinds()) {
    const test::RemoteLibrary library;
    std::unique_ptr<Server> server = make();
    const std::string kind = server->kind();
    SCOPED_TRACE(kind);
    const auto pictures = [&] {
      std::vector<std::string> out;
      for (const auto& [id, song] : library.songs(kind)) {
        out.push_back(song.album_art_path ? read_file(*song.album_art_path).value_or("?") : "-");
      }
      return out;
    };
    const std::vector<std::string> a(3, test::jpeg_image("A"));
    const std::vector<std::string> b(3, test::jpeg_image("B"));
    server->list_with_covers(3, "A");
    server->source()->sync(library.fresh_scan());
    EXPECT_EQ(pictures(), a);
    server->list_with_covers(3, "B");
    server->source()->sync(library.fresh_scan());
    EXPECT_EQ(pictures(), b);
    const std::size_t fetched = server->cover_requests();
    server->source()->sync(library.fresh_scan());
    EXPECT_EQ(server->cover_requests(), fetched);
    server->list_with_covers(3, "A");
    server->source()->sync(library.fresh_scan());
    EXPECT_EQ(pictures(), a);
  }
}

}  // namespace
}  // namespace quill::core
