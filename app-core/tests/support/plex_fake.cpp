/*
 * Answers HTTP requests as a Plex media server and the Plex account service do, from data that
 * tests set. Each fake gives its FakeHttpServer a handler that calls answer(), and a mutex guards
 * the state which the setters and answer() share. The media server runs the test's hook, then
 * looks for an override, then checks the token and only then matches the path. The account service
 * issues a PIN, lets approve() or the sign-in page approve it, and hands out the account token
 * when the PIN is next polled; that token opens the user and resources requests.
 */
#include "support/plex_fake.hpp"

#include <algorithm>
#include <charconv>

#include "json/writer.hpp"

namespace quill::test {

namespace {

// An absent value leaves the whole member out, so tests can tell a missing member from an empty
// string.
void optional_member(json::TextWriter& out, const char* key, const std::optional<std::string>& v) {
  if (!v) return;
  out.key(key);
  out.string(*v);
}

void write_item(json::TextWriter& out, const FakePlexItem& item) {
  out.begin_object();
  out.key("ratingKey");
  out.string(item.rating_key);
  out.key("key");
  out.string("/library/metadata/" + item.rating_key);
  optional_member(out, "title", item.title);
  optional_member(out, "parentTitle", item.album);
  optional_member(out, "grandparentTitle", item.artist);
  if (item.duration_ms) {
    out.key("duration");
    out.u64(*item.duration_ms);
  }
  out.key("type");
  out.string(item.type);
  optional_member(out, "thumb", item.thumb);
  out.key("addedAt");
  out.u64(1700000000);
  out.key("Media");
  out.begin_array();
  out.begin_object();
  optional_member(out, "container", item.container);
  out.key("Part");
  out.begin_array();
  // An empty part_key leaves the Part array empty, so the item is listed without a file to fetch.
  // Playlist entries are written this way.
  if (!item.part_key.empty()) {
    out.begin_object();
    out.key("key");
    out.string(item.part_key);
    optional_member(out, "container", item.container);
    out.end_object();
  }
  out.end_array();
  out.end_object();
  out.end_array();
  out.end_object();
}

// The size member counts the items in this answer, while totalSize carries the count of the whole
// listing and is left out when total is empty. The pointers are borrowed and must stay valid until
// the call returns.
std::string items_json(const std::vector<const FakePlexItem*>& items,
                       std::optional<std::uint64_t> total) {
  std::string body;
  json::TextWriter out(body);
  out.begin_object();
  out.key("MediaContainer");
  out.begin_object();
  out.key("size");
  out.u64(items.size());
  if (total) {
    out.key("totalSize");
    out.u64(*total);
  }
  out.key("Metadata");
  out.begin_array();
  for (const FakePlexItem* item : items) write_item(out, *item);
  out.end_array();
  out.end_object();
  out.end_object();
  return body;
}

FakeReply plex_json_reply(std::string body) {
  return FakeReply{.body = std::move(body), .headers = {{"Content-Type", "application/json"}}};
}

// Takes only text that is a decimal number from end to end: "12" gives 12, while "12x", "-1", an
// empty text and a number too large for 64 bits give the fallback.
std::uint64_t number_or(const std::optional<std::string>& text, std::uint64_t fallback) {
  if (!text) return fallback;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  return error == std::errc() && end == text->data() + text->size() ? value : fallback;
}

std::string content_type_of(const std::string& path) {
  if (path.ends_with(".mp4")) return "video/mp4";
  if (path.ends_with(".flac")) return "audio/flac";
  if (path.ends_with(".mp3")) return "audio/mpeg";
  return "application/octet-stream";
}

// A file answer with byte ranges ("bytes=a-b", "bytes=a-").
FakeReply file_reply(const std::string& path, const std::string& bytes,
                     const std::optional<std::string>& range) {
  FakeReply reply{.body = bytes,
                  .headers = {{"Content-Type", content_type_of(path)}, {"Accept-Ranges", "bytes"}}};
  // Without a range, or with one that has another unit or no dash, the whole file goes out under
  // the reply's default status.
  if (!range || !range->starts_with("bytes=")) return reply;
  const std::string spec = range->substr(6);
  const std::size_t dash = spec.find('-');
  if (dash == std::string::npos) return reply;
  const std::uint64_t first = number_or(spec.substr(0, dash), 0);
  // last is inclusive and is held to the final byte. For a file of 1000 bytes, "bytes=200-" gives
  // 200 to 999 and "bytes=900-5000" gives 900 to 999.
  std::uint64_t last = bytes.empty() ? 0 : bytes.size() - 1;
  if (dash + 1 < spec.size())
    last = std::min<std::uint64_t>(last, number_or(spec.substr(dash + 1), last));
  // A start at or past the end has no bytes to send. An empty file ends here for every start,
  // since its size is 0.
  if (first >= bytes.size() || first > last) {
    return FakeReply{.status = 416,
                     .headers = {{"Content-Range", "bytes */" + std::to_string(bytes.size())}}};
  }
  reply.status = 206;
  // Both ends count, hence the + 1: 200 to 299 of 1000 bytes sends 100 bytes with the range "bytes
  // 200-299/1000".
  reply.body = bytes.substr(first, last - first + 1);
  reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                  std::to_string(last) + "/" +
                                                  std::to_string(bytes.size()));
  return reply;
}

// The code arrives in the URL fragment, which a browser does not send to the server, so the script
// reads it and passes it on in the query of the POST. The pattern strips a leading "#?", so
// "#?code=QB7" yields QB7.
constexpr const char* kApprovalPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Plex sign-in</title></head>
<body style="font-family: sans-serif; padding: 2rem">
<h1>Fake Plex sign-in</h1>
<p>Code: <strong id="code"></strong></p>
<button id="approve">Approve</button>
<p id="done"></p>
<script>
const code = new URLSearchParams(location.hash.replace(/^#\?/, "")).get("code") || "";
document.getElementById("code").textContent = code;
document.getElementById("approve").onclick = async () => {
  await fetch("/approve?code=" + encodeURIComponent(code), { method: "POST" });
  document.getElementById("done").textContent = "Approved. You can go back to the application.";
};
</script>
</body></html>
)";

}  // namespace

// Numbers the tracks from 1 and spreads them over albums and artists by remainder. With the prefix
// "t", track 120 has the key t120, is in Album 20 by Artist 0 and lasts 180120 ms. Its part path
// has no bytes until set_file() stores some under it.
std::vector<FakePlexItem> fake_plex_tracks(std::size_t count, const std::string& prefix) {
  std::vector<FakePlexItem> items;
  items.reserve(count);
  for (std::size_t i = 1; i <= count; ++i) {
    const std::string key = prefix + std::to_string(i);
    items.push_back(FakePlexItem{.rating_key = key,
                                 .title = "Song " + key,
                                 .album = "Album " + std::to_string(i % 50),
                                 .artist = "Artist " + std::to_string(i % 20),
                                 .duration_ms = 180000 + i,
                                 .thumb = std::nullopt,
                                 .part_key = "/library/parts/" + key + "/file.flac",
                                 .container = "flac"});
  }
  return items;
}

// The handler holds a raw pointer to the fake, so the object must keep its heap address while the
// HTTP server runs. Returning the unique_ptr hands over ownership without moving the object.
std::unique_ptr<FakePlexServer> FakePlexServer::start(FakeHttpServer::Transport transport) {
  std::unique_ptr<FakePlexServer> server(new FakePlexServer());
  FakePlexServer* raw = server.get();
  server->http_ =
      FakeHttpServer::start([raw](const FakeRequest& r) { return raw->answer(r); }, transport);
  return server;
}

// Compares prefixes of the path as text, so "/library/metadata/1" also picks up requests for item
// 12.
std::vector<FakeRequest> FakePlexServer::requests_to(const std::string& prefix) const {
  std::vector<FakeRequest> out;
  for (FakeRequest& request : http_->requests()) {
    if (request.path().starts_with(prefix)) out.push_back(std::move(request));
  }
  return out;
}

// An empty optional makes answer() leave that member out of the identity replies.
void FakePlexServer::set_identity(std::optional<std::string> machine_id,
                                  std::optional<std::string> name,
                                  std::optional<std::string> version) {
  std::lock_guard lock(mutex_);
  machine_id_ = std::move(machine_id);
  name_ = std::move(name);
  version_ = std::move(version);
}

void FakePlexServer::set_sections(std::vector<FakePlexSection> sections) {
  std::lock_guard lock(mutex_);
  sections_ = std::move(sections);
}

// Fills a section that set_sections() has already added; an unknown key changes nothing. A later
// set_sections() replaces these items too.
void FakePlexServer::set_items(const std::string& section, std::vector<FakePlexItem> items) {
  std::lock_guard lock(mutex_);
  for (FakePlexSection& s : sections_) {
    if (s.key == section) s.items = std::move(items);
  }
}

void FakePlexServer::set_playlists(std::vector<FakePlexPlaylist> playlists) {
  std::lock_guard lock(mutex_);
  playlists_ = std::move(playlists);
}

void FakePlexServer::set_file(const std::string& path, std::string bytes) {
  std::lock_guard lock(mutex_);
  files_[path] = std::move(bytes);
}

// Setting a token also ends an earlier revoke_token(), even when the token is the same.
void FakePlexServer::set_token(std::string token) {
  std::lock_guard lock(mutex_);
  token_ = std::move(token);
  revoked_ = false;
}

void FakePlexServer::revoke_token() {
  std::lock_guard lock(mutex_);
  revoked_ = true;
}

void FakePlexServer::cap_page(std::optional<std::uint64_t> size) {
  std::lock_guard lock(mutex_);
  page_cap_ = size;
}

void FakePlexServer::omit_total_size(bool omit) {
  std::lock_guard lock(mutex_);
  omit_total_ = omit;
}

void FakePlexServer::empty_page_at(std::optional<std::uint64_t> start) {
  std::lock_guard lock(mutex_);
  empty_page_at_ = start;
}

void FakePlexServer::ignore_start(bool ignore) {
  std::lock_guard lock(mutex_);
  ignore_start_ = ignore;
}

void FakePlexServer::move_start(std::uint64_t from, std::uint64_t to) {
  std::lock_guard lock(mutex_);
  moved_start_[from] = to;
}

void FakePlexServer::override_path(const std::string& path, FakeReply reply) {
  std::lock_guard lock(mutex_);
  overrides_[path] = std::move(reply);
}

void FakePlexServer::clear_override(const std::string& path) {
  std::lock_guard lock(mutex_);
  overrides_.erase(path);
}

void FakePlexServer::on_request(std::function<void(const FakeRequest&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

FakeReply FakePlexServer::answer(const FakeRequest& request) {
  // The hook is copied and then called without the mutex, so it may use the setters, such as
  // revoke_token(), and change the answer to this very request. With the mutex held, such a call
  // would deadlock.
  std::function<void(const FakeRequest&)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = hook_;
  }
  if (hook) hook(request);
  std::lock_guard lock(mutex_);
  const std::string path = request.path();
  // Overrides come before the token check, so they also answer requests with a wrong or revoked
  // token.
  if (const auto found = overrides_.find(path); found != overrides_.end()) return found->second;
  if (revoked_ || request.header("X-Plex-Token") != token_) {
    return FakeReply{.status = 401, .body = "<html>Unauthorized</html>"};
  }
  // Both paths give the machine identifier, but "/" adds the name and "/identity" the version, so
  // a client needs both to learn all three.
  if (path == "/identity" || path == "/") {
    std::string body;
    json::TextWriter out(body);
    out.begin_object();
    out.key("MediaContainer");
    out.begin_object();
    optional_member(out, "machineIdentifier", machine_id_);
    optional_member(out, path == "/" ? "friendlyName" : "version", path == "/" ? name_ : version_);
    out.end_object();
    out.end_object();
    return plex_json_reply(std::move(body));
  }
  if (path == "/library/sections") {
    std::string body;
    json::TextWriter out(body);
    out.begin_object();
    out.key("MediaContainer");
    out.begin_object();
    out.key("Directory");
    out.begin_array();
    for (const FakePlexSection& section : sections_) {
      out.begin_object();
      out.key("key");
      out.string(section.key);
      out.key("title");
      out.string(section.title);
      out.key("type");
      out.string(section.type);
      out.end_object();
    }
    out.end_array();
    out.end_object();
    out.end_object();
    return plex_json_reply(std::move(body));
  }
  const std::string sections_prefix = "/library/sections/";
  if (path.starts_with(sections_prefix) && path.ends_with("/all")) {
    // The 4 is the length of "/all": "/library/sections/3/all" leaves the key "3".
    const std::string key = percent_decode(
        path.substr(sections_prefix.size(), path.size() - sections_prefix.size() - 4));
    const auto section = std::find_if(sections_.begin(), sections_.end(),
                                      [&](const FakePlexSection& s) { return s.key == key; });
    if (section == sections_.end()) return FakeReply{.status = 404};
    // Only type=12 lists clips; a missing type or another number lists tracks.
    const std::string type = request.query("type").value_or("10") == "12" ? "clip" : "track";
    std::vector<const FakePlexItem*> listed;
    for (const FakePlexItem& item : section->items) {
      // Items that are neither tracks nor clips show in the track listing.
      if (item.type == type || (type == "track" && item.type != "clip")) listed.push_back(&item);
    }
    // The order of the faults matters. ignore_start_ first sets the start to 0, the result is
    // looked up in moved_start_, and empty_page_at_ is compared with the moved value. After
    // move_start(50, 40), a request for 50 is served from 40, and only an empty page set at 40
    // would blank it.
    std::uint64_t start = ignore_start_ ? 0 : number_or(request.query("X-Plex-Container-Start"), 0);
    if (const auto moved = moved_start_.find(start); moved != moved_start_.end()) {
      start = moved->second;
    }
    std::uint64_t size = number_or(request.query("X-Plex-Container-Size"), 50);
    // The cap can only shrink a page: a request for 200 with a cap of 30 gets at most 30 items.
    if (page_cap_) size = std::min(size, *page_cap_);
    std::vector<const FakePlexItem*> page;
    // An unset empty_page_at_ differs from every number, so by default no page is blanked. A start
    // past the end also gives an empty page.
    if (empty_page_at_ != start) {
      for (std::uint64_t i = start; i < listed.size() && i < start + size; ++i) {
        page.push_back(listed[i]);
      }
    }
    // The total counts the listed items of the requested type, not the page. With 120 tracks,
    // start 100 and size 50, the answer has size 20 and totalSize 120, and a blanked page still
    // reports 120.
    return plex_json_reply(
        items_json(page, omit_total_ ? std::nullopt : std::optional<std::uint64_t>(listed.size())));
  }
  const std::string metadata_prefix = "/library/metadata/";
  // Deeper paths such as "/library/metadata/5/thumb" are left for the file lookup below.
  if (path.starts_with(metadata_prefix) &&
      path.find('/', metadata_prefix.size()) == std::string::npos) {
    const std::string key = percent_decode(path.substr(metadata_prefix.size()));
    std::vector<const FakePlexItem*> found;
    for (const FakePlexSection& section : sections_) {
      for (const FakePlexItem& item : section.items) {
        if (item.rating_key == key) found.push_back(&item);
      }
    }
    // An item the server does not have is not found, as Plex answers it.
    if (found.empty()) return FakeReply{.status = 404, .body = "<html>Not Found</html>"};
    // A key found in several sections is answered once, with the item from the earliest section.
    if (found.size() > 1) found.resize(1);
    return plex_json_reply(items_json(found, std::nullopt));
  }
  if (path == "/playlists") {
    std::string body;
    json::TextWriter out(body);
    out.begin_object();
    out.key("MediaContainer");
    out.begin_object();
    out.key("Metadata");
    out.begin_array();
    for (const FakePlexPlaylist& playlist : playlists_) {
      out.begin_object();
      out.key("ratingKey");
      out.string(playlist.rating_key);
      optional_member(out, "key", playlist.key);
      out.key("title");
      out.string(playlist.title);
      out.key("type");
      out.string("playlist");
      out.key("playlistType");
      out.string("audio");
      out.end_object();
    }
    out.end_array();
    out.end_object();
    out.end_object();
    return plex_json_reply(std::move(body));
  }
  if (path.starts_with("/playlists/") && path.ends_with("/items")) {
    // 11 and 6 are the lengths of "/playlists/" and "/items", so "/playlists/77/items" leaves
    // "77".
    const std::string id = percent_decode(path.substr(11, path.size() - 11 - 6));
    for (const FakePlexPlaylist& playlist : playlists_) {
      if (playlist.rating_key != id) continue;
      // Entries are made from the keys alone, without a look at the sections, so a playlist can
      // name an item that the server does not have.
      std::vector<FakePlexItem> entries;
      for (const std::string& key : playlist.item_keys) {
        entries.push_back(FakePlexItem{.rating_key = key, .part_key = ""});
      }
      // Pointers are taken in a second loop, once entries has stopped growing, because push_back
      // may move its elements and leave earlier pointers dangling.
      std::vector<const FakePlexItem*> pointers;
      for (const FakePlexItem& entry : entries) pointers.push_back(&entry);
      return plex_json_reply(items_json(pointers, std::nullopt));
    }
    return FakeReply{.status = 404};
  }
  // Files are tried last, so bytes stored under a path handled above, such as "/playlists", are
  // not served.
  if (const auto file = files_.find(path); file != files_.end()) {
    return file_reply(path, file->second, request.header("Range"));
  }
  return FakeReply{.status = 404, .body = "not found"};
}

std::unique_ptr<FakePlexAccount> FakePlexAccount::start(FakeHttpServer::Transport transport) {
  std::unique_ptr<FakePlexAccount> account(new FakePlexAccount());
  FakePlexAccount* raw = account.get();
  account->http_ =
      FakeHttpServer::start([raw](const FakeRequest& r) { return raw->answer(r); }, transport);
  return account;
}

void FakePlexAccount::set_account_token(std::string token) {
  std::lock_guard lock(mutex_);
  account_token_ = std::move(token);
}

// Without an id this approves the newest PIN, the one before next_pin_. An id that no request
// created is added as approved, so polling it then yields the token.
void FakePlexAccount::approve(std::optional<std::uint64_t> pin_id) {
  std::lock_guard lock(mutex_);
  pins_[pin_id.value_or(next_pin_ - 1)] = true;
}

void FakePlexAccount::set_user_json(std::string json) {
  std::lock_guard lock(mutex_);
  user_json_ = std::move(json);
}

void FakePlexAccount::set_resources(std::vector<FakePlexResource> resources) {
  std::string body;
  json::TextWriter out(body);
  out.begin_array();
  for (const FakePlexResource& resource : resources) {
    out.begin_object();
    out.key("name");
    out.string(resource.name);
    out.key("product");
    out.string(resource.product);
    out.key("clientIdentifier");
    out.string(resource.client_identifier);
    optional_member(out, "accessToken", resource.access_token);
    out.key("owned");
    out.boolean(resource.owned);
    out.key("provides");
    out.string("server");
    out.key("connections");
    out.begin_array();
    for (const FakePlexConnection& connection : resource.connections) {
      out.begin_object();
      out.key("protocol");
      out.string(connection.protocol);
      out.key("uri");
      out.string(connection.uri);
      out.key("local");
      out.boolean(connection.local);
      out.key("relay");
      out.boolean(connection.relay);
      out.end_object();
    }
    out.end_array();
    out.end_object();
  }
  out.end_array();
  // The mutex is not taken in this method, because set_resources_json() locks it and a second lock
  // on the same thread would deadlock.
  set_resources_json(std::move(body));
}

void FakePlexAccount::set_resources_json(std::string json) {
  std::lock_guard lock(mutex_);
  resources_json_ = std::move(json);
}

// While a text is set, requests for a new PIN get it as it is and no PIN is recorded; nullopt
// restores the normal answers.
void FakePlexAccount::set_pin_json(std::optional<std::string> json) {
  std::lock_guard lock(mutex_);
  pin_json_ = std::move(json);
}

// next_pin_ is the id that the next PIN will get, so the result names an issued PIN only after one
// was created.
std::uint64_t FakePlexAccount::last_pin() const {
  std::lock_guard lock(mutex_);
  return next_pin_ - 1;
}

FakeReply FakePlexAccount::answer(const FakeRequest& request) {
  std::lock_guard lock(mutex_);
  const std::string path = request.path();
  // The code follows from the id, as QB7 from 7, and "/approve" relies on that to find the PIN
  // again. authToken stays null until approval, which tells a polling client to go on waiting.
  const auto pin_body = [&](std::uint64_t id, bool approved) {
    std::string body;
    json::TextWriter out(body);
    out.begin_object();
    out.key("id");
    out.u64(id);
    out.key("code");
    out.string("QB" + std::to_string(id));
    out.key("expiresIn");
    out.u64(1800);
    out.key("authToken");
    if (approved) {
      out.string(account_token_);
    } else {
      out.null();
    }
    out.end_object();
    return body;
  };
  // The account web app's sign-in page: a person approves the code shown in the application.
  if (request.method == "GET" && path == "/auth") {
    return FakeReply{.body = kApprovalPage,
                     .headers = {{"Content-Type", "text/html; charset=utf-8"}}};
  }
  if (request.method == "POST" && path == "/approve") {
    const std::string code = request.query("code").value_or("");
    for (auto& [id, approved] : pins_) {
      if ("QB" + std::to_string(id) == code) approved = true;
    }
    return FakeReply{.body = "approved"};
  }
  // The two requests above come from a browser page, which does not send this header, so they must
  // be handled before the check.
  if (!request.header("X-Plex-Client-Identifier")) return FakeReply{.status = 400};
  if (request.method == "POST" && path == "/api/v2/pins") {
    if (pin_json_) return plex_json_reply(*pin_json_);
    const std::uint64_t id = next_pin_++;
    pins_[id] = false;
    return plex_json_reply(pin_body(id, false));
  }
  if (request.method == "GET" && path.starts_with("/api/v2/pins/")) {
    // 13 is the length of "/api/v2/pins/". An id that is not a number reads as 0 and gets 404
    // unless a PIN 0 exists.
    const std::uint64_t id = number_or(path.substr(13), 0);
    const auto pin = pins_.find(id);
    if (pin == pins_.end()) return FakeReply{.status = 404};
    return plex_json_reply(pin_body(id, pin->second));
  }
  // The PIN requests are handled before this check because a client has no account token until its
  // PIN is approved.
  if (request.header("X-Plex-Token") != account_token_) return FakeReply{.status = 401};
  if (path == "/api/v2/user") return plex_json_reply(user_json_);
  if (path == "/api/v2/resources") return plex_json_reply(resources_json_);
  return FakeReply{.status = 404};
}

}  // namespace quill::test
