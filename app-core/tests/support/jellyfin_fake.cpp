/*
 * Plays a Jellyfin server for client tests from lists held in memory, which tests fill through the
 * setters. handle receives the requests: it runs the hook and the redirect fault, checks headers
 * and token, and passes the request to route, which picks the answer by method and path and leaves
 * item lists to items_page. handle then lays the status, cut and stall faults over that answer.
 * Requests that break the expected header form are noted as violations for the test to read. The
 * mutex guards the lists, the token state and the violations.
 */
#include "support/jellyfin_fake.hpp"

#include <algorithm>
#include <regex>
#include <utility>

#include "http_text/byte_range.hpp"
#include "http_text/percent_decoding.hpp"
#include "json/error.hpp"
#include "json/text_decoder.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace quill::test {

namespace {

std::string json_text(std::string_view text) {
  return json::to_text(json::Value(text));
}

FakeReply json_reply(std::string body, int status = 200) {
  return FakeReply{.status = status,
                   .body = std::move(body),
                   .headers = {{"Content-Type", "application/json; charset=utf-8"}}};
}

// Splits before decoding, so an encoded slash inside an id does not start a new segment. The
// search starts at 1 to skip the leading slash: /Users/u1/Items gives Users, u1 and Items. A
// trailing slash adds an empty segment, which changes the count that route compares.
std::vector<std::string> segments_of(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 1;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    out.push_back(core::percent_decode(std::string_view(path).substr(
        start, slash == std::string::npos ? std::string::npos : slash - start)));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

// The objects must already be JSON text, as they are joined unchanged. Without a total the
// TotalRecordCount field is left out, not written as 0.
std::string items_json(const std::vector<std::string>& objects, std::optional<std::int64_t> total,
                       std::size_t start) {
  std::string body = "{\"Items\":[";
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (i > 0) body += ',';
    body += objects[i];
  }
  body += "]";
  if (total) body += ",\"TotalRecordCount\":" + std::to_string(*total);
  body += ",\"StartIndex\":" + std::to_string(start) + "}";
  return body;
}

}  // namespace

std::unique_ptr<JellyfinFake> JellyfinFake::start(FakeHttpServer::Transport transport) {
  return start(Account{}, transport);
}

std::unique_ptr<JellyfinFake> JellyfinFake::start(Account account,
                                                  FakeHttpServer::Transport transport) {
  std::unique_ptr<JellyfinFake> fake(new JellyfinFake(std::move(account)));
  // The handler keeps a plain pointer, which stays good when the unique_ptr is moved, since the
  // object itself stays in its place on the heap.
  JellyfinFake* self = fake.get();
  fake->server_ = FakeHttpServer::start(
      [self](const FakeRequest& request) { return self->handle(request); }, transport);
  return fake;
}

void JellyfinFake::set_server(std::string name, std::optional<std::string> version,
                              std::string id) {
  std::lock_guard lock(mutex_);
  server_name_ = std::move(name);
  version_ = std::move(version);
  server_id_ = std::move(id);
}

void JellyfinFake::add_library(std::string id, std::string name, std::string collection_type) {
  std::lock_guard lock(mutex_);
  libraries_.emplace_back(std::move(id), std::move(name), std::move(collection_type));
}

// Sent as it stands in place of the list built from the libraries, so a test can answer with any
// text.
void JellyfinFake::set_views_json(std::string json) {
  std::lock_guard lock(mutex_);
  views_json_ = std::move(json);
}

void JellyfinFake::add_item(Item item) {
  std::lock_guard lock(mutex_);
  items_.push_back(std::move(item));
}

void JellyfinFake::clear_items() {
  std::lock_guard lock(mutex_);
  items_.clear();
}

// A count above the number of items clears the list. The items left move down: after removing 2,
// the one at position 5 is at 3, so a client already paging by StartIndex would miss some.
void JellyfinFake::remove_first_items(std::size_t count) {
  std::lock_guard lock(mutex_);
  items_.erase(items_.begin(),
               items_.begin() + static_cast<std::ptrdiff_t>(std::min(count, items_.size())));
}

void JellyfinFake::add_playlist(std::string id, std::string name,
                                std::vector<std::string> entry_ids) {
  std::lock_guard lock(mutex_);
  playlists_.emplace_back(std::move(id), std::move(name), std::move(entry_ids));
}

void JellyfinFake::set_cover(std::string item_id, std::string bytes) {
  std::lock_guard lock(mutex_);
  covers_[std::move(item_id)] = std::move(bytes);
}

void JellyfinFake::set_media(std::string item_id, std::string bytes, std::string content_type) {
  std::lock_guard lock(mutex_);
  media_[std::move(item_id)] = {std::move(bytes), std::move(content_type)};
}

// Requests with the token get 401 until the next successful sign-in, which makes the same token
// valid again.
void JellyfinFake::revoke_token() {
  std::lock_guard lock(mutex_);
  token_valid_ = false;
}

JellyfinFake::Faults& JellyfinFake::faults() {
  return faults_;
}

// An empty primary_tag leaves ImageTags as an empty object, as for an item without a cover.
std::string JellyfinFake::audio_item_json(const std::string& id, const std::string& name,
                                          const std::string& primary_tag) {
  std::string json = "{\"Name\":" + json_text(name) +
                     ",\"ServerId\":\"srv-1\",\"Id\":" + json_text(id) +
                     ",\"RunTimeTicks\":2400000000,\"Album\":\"Album\",\"AlbumArtist\":\"Band\","
                     "\"Artists\":[\"Band\"],\"Container\":\"flac\",\"MediaType\":\"Audio\","
                     "\"Type\":\"Audio\",\"MediaSources\":[{\"Protocol\":\"File\","
                     "\"Container\":\"flac\",\"Size\":1234}],\"ImageTags\":{";
  if (!primary_tag.empty()) json += "\"Primary\":" + json_text(primary_tag);
  json += "},\"Path\":\"/music/x.flac\",\"ProductionYear\":2001,\"Genres\":[\"Pop\"]}";
  return json;
}

std::vector<std::string> JellyfinFake::violations() const {
  std::lock_guard lock(mutex_);
  return violations_;
}

// Takes the mutex itself, so code that already holds it, such as route, adds to violations_
// directly.
void JellyfinFake::violation(std::string text) {
  std::lock_guard lock(mutex_);
  violations_.push_back(std::move(text));
}

FakeReply JellyfinFake::handle(const FakeRequest& request) {
  const std::string path = request.path();
  // Runs before the checks and without the mutex, so the hook also sees requests that are then
  // refused, and it may call the setters.
  if (faults_.on_request) faults_.on_request(request);
  {
    std::lock_guard lock(mutex_);
    // Comes before the header checks. The target goes behind the given base, so
    // /Users/u1/Views?a=1 keeps its path and query in the new address.
    if (faults_.redirect_to) {
      return FakeReply{.status = 302,
                       .headers = {{"Location", *faults_.redirect_to + request.target}}};
    }
  }

  // The authorization header, exactly as the client writes it.
  static const std::regex kAuthorization(
      "MediaBrowser Client=\"Quillborant\", Device=\"Quillborant\", DeviceId=\"([0-9a-f]{24})\", "
      "Version=\"1\\.4\\.1\"(, Token=\"([^\"]*)\")?");
  const std::optional<std::string> authorization = request.header("X-Emby-Authorization");
  std::smatch match;
  // regex_match wants the whole header to fit, so a changed order or an extra field counts as a
  // violation. Group 2 is the optional token part, group 3 the token itself.
  if (!authorization || !std::regex_match(*authorization, match, kAuthorization)) {
    violation(request.method + " " + path + ": authorization header " +
              authorization.value_or("missing"));
    return FakeReply{.status = 401, .body = "unauthorized"};
  }
  if (request.header("Accept") != "application/json") {
    violation(request.method + " " + path + ": Accept header");
  }
  const bool has_token = match[2].matched;
  // These two paths need no token, but the authorization header is checked for them too.
  const bool open = path == "/Users/AuthenticateByName" || path == "/System/Info/Public";
  if (path == "/Users/AuthenticateByName" && has_token) {
    violation("sign-in with a token");
  }
  if (!open) {
    // The token must stand in both headers and not be revoked. The lock ends with this block
    // because route takes the same mutex.
    std::lock_guard lock(mutex_);
    const bool token_ok = has_token && match[3].str() == account_.token && token_valid_ &&
                          request.header("X-Emby-Token") == account_.token;
    if (!token_ok) return FakeReply{.status = 401, .body = "unauthorized"};
  }

  FakeReply reply = route(request, path);
  std::lock_guard lock(mutex_);
  // The faults come after route, so its effects stay: a correct sign-in with a status fault is
  // answered with that status, yet token_valid_ is already true.
  if (const auto status = faults_.status_for.find(path); status != faults_.status_for.end()) {
    return FakeReply{.status = status->second, .body = "refused"};
  }
  if (faults_.stall_head.contains(path)) reply.stall_head = true;
  if (const auto cut = faults_.cut_after.find(path); cut != faults_.cut_after.end()) {
    reply.cut_after = cut->second;
  }
  if (const auto stall = faults_.stall_after.find(path); stall != faults_.stall_after.end()) {
    reply.stall_after = stall->second;
  }
  return reply;
}

// Tries the paths in turn with the mutex held to the end, so items_page and the lambda below may
// read the lists and must not lock themselves.
FakeReply JellyfinFake::route(const FakeRequest& request, const std::string& path) {
  const std::vector<std::string> parts = segments_of(path);
  std::lock_guard lock(mutex_);
  // Used for covers and downloads, not for the video stream. The fault sends JSON with status 200,
  // so the status alone does not show that the file is missing.
  const auto file_answer = [&](const std::string& bytes, const std::string& type) {
    if (faults_.json_instead_of_files) {
      return json_reply("{\"error\":\"not found\"}");
    }
    return FakeReply{.body = bytes, .headers = {{"Content-Type", type}}};
  };

  if (request.method == "POST" && path == "/Users/AuthenticateByName") {
    if (request.header("Content-Type") != "application/json") {
      violations_.push_back("sign-in without a JSON content type");
    }
    // A body that is not JSON, a missing field and a wrong password all end in the same 401 below.
    try {
      const json::Value body = json::parse(request.body);
      const json::Value* name = body.find("Username");
      const json::Value* password = body.find("Pw");
      if (name && password && name->is_string() && password->is_string() &&
          name->as_string() == account_.username && password->as_string() == account_.password) {
        token_valid_ = true;
        return json_reply("{\"User\":{\"Name\":" + json_text(account_.display_name) +
                          ",\"ServerId\":\"srv-1\",\"Id\":" + json_text(account_.user_id) +
                          ",\"Policy\":{\"IsAdministrator\":false}},\"SessionInfo\":{},"
                          "\"AccessToken\":" +
                          json_text(account_.token) + ",\"ServerId\":\"srv-1\"}");
      }
    } catch (const json::Error&) {
    }
    return FakeReply{.status = 401, .body = "Error processing request."};
  }
  if (request.method != "GET") return FakeReply{.status = 405};

  if (path == "/System/Info/Public" || path == "/System/Info") {
    std::string body =
        "{\"LocalAddress\":\"http://10.0.0.2:8096\",\"ServerName\":" + json_text(server_name_) +
        ",\"ProductName\":\"Jellyfin Server\"";
    if (version_) body += ",\"Version\":" + json_text(*version_);
    body += ",\"Id\":" + json_text(server_id_) + ",\"StartupWizardCompleted\":true}";
    return json_reply(std::move(body));
  }
  // Guards the Users paths below. It must follow the sign-in, whose second segment is no user id:
  // a GET of /Users/AuthenticateByName ends here with 403.
  if (parts.size() >= 2 && parts[0] == "Users" && parts[1] != account_.user_id) {
    return FakeReply{.status = 403, .body = "forbidden"};
  }
  if (parts.size() == 3 && parts[0] == "Users" && parts[2] == "Views") {
    if (views_json_) return json_reply(*views_json_);
    std::vector<std::string> views;
    for (const auto& [id, name, type] : libraries_) {
      views.push_back("{\"Name\":" + json_text(name) + ",\"Id\":" + json_text(id) +
                      ",\"CollectionType\":" + json_text(type) + ",\"Type\":\"CollectionFolder\"}");
    }
    return json_reply(items_json(views, static_cast<std::int64_t>(views.size()), 0));
  }
  if (parts.size() == 3 && parts[0] == "Users" && parts[2] == "Items") {
    // Playlists come whole, without regard to StartIndex, Limit or the paging faults; other
    // requests go through items_page.
    if (request.query("IncludeItemTypes") == "Playlist") {
      std::vector<std::string> listed;
      for (const auto& [id, name, entries] : playlists_) {
        listed.push_back("{\"Name\":" + json_text(name) + ",\"Id\":" + json_text(id) +
                         ",\"Type\":\"Playlist\",\"MediaType\":\"Audio\"}");
      }
      return json_reply(items_json(listed, static_cast<std::int64_t>(listed.size()), 0));
    }
    return items_page(request);
  }
  if (parts.size() == 4 && parts[0] == "Users" && parts[2] == "Items") {
    for (const Item& item : items_) {
      if (item.id == parts[3]) return json_reply(item.json);
    }
    return FakeReply{.status = 404, .body = "not found"};
  }
  if (parts.size() == 3 && parts[0] == "Playlists" && parts[2] == "Items") {
    // The path names the playlist but no user, so the user is checked here through the query.
    if (request.query("UserId") != account_.user_id) return FakeReply{.status = 400};
    for (const auto& [id, name, entries] : playlists_) {
      if (id != parts[1]) continue;
      std::vector<std::string> listed;
      for (const std::string& entry : entries) {
        // The entry a1 gets the PlaylistItemId pa1, so the two ids of an entry differ.
        listed.push_back("{\"Id\":" + json_text(entry) + ",\"PlaylistItemId\":\"p" + entry + "\"}");
      }
      return json_reply(items_json(listed, static_cast<std::int64_t>(listed.size()), 0));
    }
    return FakeReply{.status = 404, .body = "not found"};
  }
  if (parts.size() == 4 && parts[0] == "Items" && parts[2] == "Images" && parts[3] == "Primary") {
    const auto cover = covers_.find(parts[1]);
    if (cover == covers_.end()) return FakeReply{.status = 404, .body = "not found"};
    return file_answer(cover->second, "image/jpeg");
  }
  if (parts.size() == 3 && parts[0] == "Items" && parts[2] == "Download") {
    const auto media = media_.find(parts[1]);
    if (media == media_.end()) return FakeReply{.status = 404, .body = "not found"};
    return file_answer(media->second.first, media->second.second);
  }
  if (parts.size() == 3 && parts[0] == "Videos" && parts[2] == "stream") {
    const auto media = media_.find(parts[1]);
    if (media == media_.end()) return FakeReply{.status = 404, .body = "not found"};
    const std::string& bytes = media->second.first;
    // Three outcomes: a range to cut out, a range the file cannot satisfy, or neither, which sends
    // the file whole.
    const core::RangeRequest range = core::read_range_header(request.header("Range"), bytes.size());
    if (const auto* part = std::get_if<core::ByteRange>(&range)) {
      // last is inclusive, hence the + 1: first 100 and last 199 of 1000 bytes give a body of 100
      // bytes and the header value bytes 100-199/1000.
      return FakeReply{.status = 206,
                       .body = bytes.substr(part->first, part->last - part->first + 1),
                       .headers = {{"Content-Type", media->second.second},
                                   {"Accept-Ranges", "bytes"},
                                   {"Content-Range", "bytes " + std::to_string(part->first) + "-" +
                                                         std::to_string(part->last) + "/" +
                                                         std::to_string(bytes.size())}}};
    }
    if (std::holds_alternative<core::UnsatisfiableRange>(range)) return FakeReply{.status = 416};
    return FakeReply{
        .body = bytes,
        .headers = {{"Content-Type", media->second.second}, {"Accept-Ranges", "bytes"}}};
  }
  return FakeReply{.status = 404, .body = "not found"};
}

// Items of the library named by ParentId (or every item), from StartIndex, Limit at most.
FakeReply JellyfinFake::items_page(const FakeRequest& request) {
  const std::optional<std::string> parent = request.query("ParentId");
  std::vector<const Item*> listed;
  // Wins over the other paging faults: a total of 0 is sent even with omit_total.
  if (parent && faults_.empty_libraries.contains(*parent)) {
    return json_reply(items_json({}, 0, 0));
  }
  // Filtering comes first, so StartIndex counts positions within the library and not within
  // items_.
  for (const Item& item : items_) {
    if (!parent ||
        std::find(item.libraries.begin(), item.libraries.end(), *parent) != item.libraries.end()) {
      listed.push_back(&item);
    }
  }
  std::size_t start =
      faults_.ignore_start ? 0 : std::stoul(request.query("StartIndex").value_or("0"));
  // Looked up by the start asked for, or by 0 under ignore_start. With 100 moved to 50, a request
  // for 100 gets the items from 50 on, and the answer names 50 as its StartIndex.
  if (const auto moved = faults_.moved_start.find(start); moved != faults_.moved_start.end()) {
    start = moved->second;
  }
  std::size_t limit = std::stoul(request.query("Limit").value_or("100000"));
  if (faults_.page_cap) limit = std::min(limit, *faults_.page_cap);
  // Compared with the start after any move. Only the page is emptied; the total below still counts
  // the items.
  if (faults_.empty_page_at == start) limit = 0;
  std::vector<std::string> page;
  for (std::size_t i = start; i < listed.size() && page.size() < limit; ++i) {
    page.push_back(listed[i]->json);
  }
  std::optional<std::int64_t> total;
  // The total counts the matches, not the page: 250 matches with StartIndex 200 and Limit 100 give
  // 50 items and a total of 250. omit_total wins over a total set by the test.
  if (!faults_.omit_total) total = faults_.total.value_or(static_cast<std::int64_t>(listed.size()));
  return json_reply(items_json(page, total, start));
}

}  // namespace quill::test
