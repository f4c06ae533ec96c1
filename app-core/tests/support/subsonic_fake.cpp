/*
 * Answers Subsonic requests from albums, playlists, covers and media held in memory. The HTTP
 * server passes each request to handle, which runs the test's hook, applies a redirect, checks the
 * form and then the credentials of the signature, and lets route build the answer. Stalls and cuts
 * are laid over that reply last. The setters and handle share one mutex, so content can change
 * between requests, while the faults are reached without it.
 */
#include "support/subsonic_fake.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <regex>
#include <utility>

#include "json/value.hpp"
#include "json/writer.hpp"

namespace quill::test {

namespace {

// The JSON writer adds the quotes and escapes, so ids and names with special characters can be
// spliced into the hand-built answers.
std::string quoted_json(std::string_view text) {
  return json::to_text(json::Value(text));
}

// {"subsonic-response":{"status":"ok","version":..., <members>}} with status 200.
FakeReply envelope(const std::string& members, const std::string& status = "ok") {
  // members is a raw JSON fragment without outer braces or a leading comma; when it is empty no
  // comma is written, which keeps the ping answer valid JSON.
  std::string body = "{\"subsonic-response\":{\"status\":" + quoted_json(status) +
                     ",\"version\":\"1.16.1\",\"type\":\"navidrome\",\"serverVersion\":"
                     "\"0.53.3 (fake)\",\"openSubsonic\":true";
  if (!members.empty()) body += "," + members;
  body += "}}";
  return FakeReply{.body = std::move(body),
                   .headers = {{"Content-Type", "application/json; charset=utf-8"}}};
}

FakeReply error_envelope(int code, const std::string& message) {
  return envelope(
      "\"error\":{\"code\":" + std::to_string(code) + ",\"message\":" + quoted_json(message) + "}",
      "failed");
}

}  // namespace

std::string md5_hex(std::string_view text) {
  unsigned char digest[16];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // Each byte gives two digits, high half first: 0x3F becomes "3f". The 16 bytes make the 32
  // characters that the signature pattern in handle demands.
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(kDigits[digest[i] >> 4]);
    out.push_back(kDigits[digest[i] & 0x0F]);
  }
  return out;
}

std::unique_ptr<SubsonicFake> SubsonicFake::start(FakeHttpServer::Transport transport) {
  return start(Account{}, transport);
}

std::unique_ptr<SubsonicFake> SubsonicFake::start(Account account,
                                                  FakeHttpServer::Transport transport) {
  // The constructor is private, so make_unique cannot reach it. The handler keeps a raw pointer,
  // which still fits after the unique_ptr is moved because the object stays where it is on the
  // heap.
  std::unique_ptr<SubsonicFake> fake(new SubsonicFake(std::move(account)));
  SubsonicFake* self = fake.get();
  fake->server_ = FakeHttpServer::start(
      [self](const FakeRequest& request) { return self->handle(request); }, transport);
  return fake;
}

void SubsonicFake::add_album(Album album) {
  std::lock_guard lock(mutex_);
  albums_.push_back(std::move(album));
}

void SubsonicFake::clear_albums() {
  std::lock_guard lock(mutex_);
  albums_.clear();
}

void SubsonicFake::remove_first_albums(std::size_t count) {
  std::lock_guard lock(mutex_);
  // The count is clamped to the list's size, since an iterator past the end would be undefined:
  // asking for 5 of 3 albums removes 3.
  albums_.erase(albums_.begin(),
                albums_.begin() + static_cast<std::ptrdiff_t>(std::min(count, albums_.size())));
}

void SubsonicFake::add_playlist(std::string id, std::string name,
                                std::vector<std::string> entry_ids) {
  std::lock_guard lock(mutex_);
  playlists_.emplace_back(std::move(id), std::move(name), std::move(entry_ids));
}

void SubsonicFake::set_cover(std::string cover_id, std::string bytes) {
  std::lock_guard lock(mutex_);
  covers_[std::move(cover_id)] = std::move(bytes);
}

void SubsonicFake::set_media(std::string song_id, std::string bytes, std::string content_type) {
  std::lock_guard lock(mutex_);
  media_[std::move(song_id)] = {std::move(bytes), std::move(content_type)};
}

void SubsonicFake::set_password(std::string password) {
  std::lock_guard lock(mutex_);
  account_.password = std::move(password);
}

SubsonicFake::Faults& SubsonicFake::faults() {
  return faults_;
}

// The id comes first and is followed by a comma; getSong finds songs by exactly that text, so keep
// this shape. An empty cover_art leaves the coverArt member out altogether.
std::string SubsonicFake::song_json(const std::string& id, const std::string& title,
                                    const std::string& cover_art) {
  std::string json = "{\"id\":" + quoted_json(id) +
                     ",\"parent\":\"al\",\"isDir\":false,\"title\":" + quoted_json(title) +
                     ",\"album\":\"Album\",\"artist\":\"Band\",\"track\":1,\"year\":2001,"
                     "\"genre\":\"Pop\",\"size\":1234,\"contentType\":\"audio/mpeg\","
                     "\"suffix\":\"mp3\",\"duration\":215,\"bitRate\":320,\"path\":\"a/b.mp3\"";
  if (!cover_art.empty()) json += ",\"coverArt\":" + quoted_json(cover_art);
  return json + ",\"albumId\":\"al\",\"type\":\"music\",\"isVideo\":false}";
}

std::vector<std::string> SubsonicFake::violations() const {
  std::lock_guard lock(mutex_);
  return violations_;
}

std::vector<std::string> SubsonicFake::salts() const {
  std::lock_guard lock(mutex_);
  return salts_;
}

FakeReply SubsonicFake::handle(const FakeRequest& request) {
  const std::string path = request.path();
  // Runs before the mutex is taken, so the hook may call setters such as remove_first_albums,
  // which lock it themselves; under the lock they would deadlock.
  if (faults_.on_request) faults_.on_request(request);
  std::lock_guard lock(mutex_);
  // Comes before the signature check, so redirected requests leave no trace in violations() or
  // salts().
  if (faults_.redirect_to) {
    return FakeReply{.status = 302,
                     .headers = {{"Location", *faults_.redirect_to + request.target}}};
  }
  if (request.method != "GET" || !path.starts_with("/rest/")) {
    return FakeReply{.status = 404, .body = "not found"};
  }
  // Drops the six characters of "/rest/" and an optional suffix, so "/rest/ping.view" and
  // "/rest/ping" both become "ping".
  std::string method = path.substr(6);
  if (method.ends_with(".view")) method.resize(method.size() - 5);

  // The query begins u, t, s, v, c, f, in this order.
  static const std::regex kSigned(
      "/rest/[A-Za-z0-9.]+\\?u=[^&]*&t=[0-9a-f]{32}&s=[0-9a-f]{16}&"
      "v=1\\.16\\.1&c=Quillborant&f=json(&.*)?");
  // Matched against the raw target, so an & inside the user name has to arrive percent-encoded or
  // the pattern fails.
  if (!std::regex_match(request.target, kSigned)) {
    violations_.push_back("unsigned or out of order: " + path);
    return error_envelope(10, "Required parameter is missing.");
  }
  const std::string salt = request.query("s").value_or("");
  // Noted before the credentials are compared, so requests with a wrong password are listed too.
  salts_.push_back(salt);
  if (request.query("u") != account_.username ||
      request.query("t") != md5_hex(account_.password + salt)) {
    return error_envelope(40, "Wrong username or password");
  }

  FakeReply reply =
      faults_.http_errors.contains(method) ? FakeReply{.status = 500} : route(request, method);
  // These faults are keyed by the full path, such as "/rest/download", whereas http_errors takes
  // the bare method name. They also apply on top of an HTTP 500 reply.
  if (faults_.stall_head.contains(path)) reply.stall_head = true;
  if (const auto cut = faults_.cut_after.find(path); cut != faults_.cut_after.end()) {
    reply.cut_after = cut->second;
  }
  if (const auto stall = faults_.stall_after.find(path); stall != faults_.stall_after.end()) {
    reply.stall_after = stall->second;
  }
  return reply;
}

// Runs with mutex_ already held by handle, so it must not call the public methods that lock it
// again.
FakeReply SubsonicFake::route(const FakeRequest& request, const std::string& method) {
  const std::string id = request.query("id").value_or("");
  if (method == "ping") {
    if (faults_.ping_body) {
      return FakeReply{.body = *faults_.ping_body,
                       .headers = {{"Content-Type", "application/json"}}};
    }
    return envelope("");
  }
  if (method == "getAlbumList2") {
    if (request.query("type") != "alphabeticalByName") return error_envelope(0, "type");
    std::size_t size = std::stoul(request.query("size").value_or("10"));
    if (faults_.page_cap) size = std::min(size, *faults_.page_cap);
    std::size_t offset =
        faults_.ignore_offset ? 0 : std::stoul(request.query("offset").value_or("0"));
    // The move applies to the offset left by ignore_offset, and empty_page_at is compared with the
    // result. With size 500, a cap of 100 and a move from 100 to 99, a request for offset 100 gets
    // albums 99 to 198.
    if (const auto moved = faults_.moved_offset.find(offset); moved != faults_.moved_offset.end()) {
      offset = moved->second;
    }
    if (faults_.empty_page_at == offset) size = 0;
    std::string list;
    // An offset at or past the end yields an empty list rather than an error.
    for (std::size_t i = offset; i < albums_.size() && i < offset + size; ++i) {
      const Album& album = albums_[i];
      if (!list.empty()) list += ",";
      list +=
          "{\"id\":" + quoted_json(album.id) + ",\"name\":" + quoted_json("Album " + album.id) +
          ",\"artist\":\"Band\",\"songCount\":" +
          std::to_string(album.song_count.value_or(static_cast<std::int64_t>(album.songs.size()))) +
          ",\"duration\":600,\"created\":\"2024-01-01T00:00:00Z\"}";
    }
    return envelope("\"albumList2\":{\"album\":[" + list + "]}");
  }
  if (method == "getAlbum") {
    if (faults_.failing_albums.contains(id)) return error_envelope(70, "Album not found");
    for (const Album& album : albums_) {
      if (album.id != id) continue;
      std::string songs;
      for (const std::string& song : album.songs) songs += (songs.empty() ? "" : ",") + song;
      return envelope("\"album\":{\"id\":" + quoted_json(album.id) +
                      ",\"name\":\"Album\",\"song\":[" + songs + "]}");
    }
    return error_envelope(70, "Album not found");
  }
  if (method == "getSong") {
    for (const Album& album : albums_) {
      for (const std::string& song : album.songs) {
        // A plain text search in the stored JSON. The quotes and the comma make the id match
        // whole, so "1" does not find "11", but a song written with spaces after its colons is not
        // found.
        if (song.find("\"id\":" + quoted_json(id) + ",") != std::string::npos) {
          return envelope("\"song\":" + song);
        }
      }
    }
    return error_envelope(70, "Song not found");
  }
  if (method == "getPlaylists") {
    std::string list;
    for (const auto& [playlist, name, entries] : playlists_) {
      if (!list.empty()) list += ",";
      list += "{\"id\":" + quoted_json(playlist) + ",\"name\":" + quoted_json(name) +
              ",\"songCount\":" + std::to_string(entries.size()) +
              ",\"owner\":\"ann\",\"public\":false}";
    }
    return envelope("\"playlists\":{\"playlist\":[" + list + "]}");
  }
  if (method == "getPlaylist") {
    if (faults_.failing_playlists.contains(id)) return FakeReply{.status = 500};
    for (const auto& [playlist, name, entries] : playlists_) {
      if (playlist != id) continue;
      std::string list;
      for (const std::string& entry : entries) {
        // Entries are made up from their ids alone, so a playlist may name songs that no album
        // holds.
        list += (list.empty() ? "" : ",") + song_json(entry, "Entry " + entry);
      }
      return envelope("\"playlist\":{\"id\":" + quoted_json(playlist) +
                      ",\"name\":" + quoted_json(name) + ",\"entry\":[" + list + "]}");
    }
    return error_envelope(70, "Playlist not found");
  }
  if (method == "getCoverArt" || method == "download") {
    if (faults_.error_envelope_for_files) return error_envelope(70, "Not found");
    if (method == "getCoverArt") {
      // A wrong size is only noted; the cover is still served.
      if (request.query("size") != "300") violations_.push_back("cover size");
      const auto cover = covers_.find(id);
      if (cover == covers_.end()) return error_envelope(70, "Cover not found");
      return FakeReply{.body = cover->second, .headers = {{"Content-Type", "image/jpeg"}}};
    }
    const auto media = media_.find(id);
    if (media == media_.end()) return error_envelope(70, "Song not found");
    return FakeReply{.body = media->second.first,
                     .headers = {{"Content-Type", media->second.second}}};
  }
  return error_envelope(0, "Unknown method");
}

}  // namespace quill::test
