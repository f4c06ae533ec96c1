/*
 * Imitates a stock video search service on top of the HTTP test server. answer() handles a request
 * by its path: a search is checked and answered with a page of JSON built from the configured
 * videos, and the links in it lead back to the same server, where the download branch serves the
 * bytes. The setters and answer() share one mutex, so a test can change the setup while requests
 * come in. make_tiny_mp4() produces a real clip with ffmpeg.
 */
#include "support/fake_stock_video_service.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <utility>

#include "json/value.hpp"
#include "json/writer.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace quill::test {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded decoding of one value.
std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      // For example "%2B" gives 2 * 16 + 11 = 43, a plus sign. An incomplete or non-hex escape
      // falls through and is copied as it stands.
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A repeated name keeps its last value, so "a=1&a=2" gives "2". A name without '=' maps to an
// empty string.
std::map<std::string, std::string> query_of(const std::string& target) {
  std::map<std::string, std::string> params;
  const std::size_t question = target.find('?');
  if (question == std::string::npos) return params;
  std::string_view query = std::string_view(target).substr(question + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    params[form_decode(pair.substr(0, eq))] =
        eq == std::string_view::npos ? "" : form_decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return params;
}

HttpTestResponse error_400(std::string text) {
  return HttpTestResponse{.status = 400, .body = "[ERROR 400] " + std::move(text)};
}

// An absent parameter gives the fallback, while an empty one or one with trailing text, such as
// "12x", gives none. strtol accepts a sign, so the callers check the range themselves.
std::optional<long> whole_number(const std::map<std::string, std::string>& params,
                                 const std::string& name, long fallback) {
  const auto it = params.find(name);
  if (it == params.end()) return fallback;
  char* end = nullptr;
  const long value = std::strtol(it->second.c_str(), &end, 10);
  if (it->second.empty() || *end != '\0') return std::nullopt;
  return value;
}

}  // namespace

FakeStockVideoService::FakeStockVideoService(std::string key)
    : key_(std::move(key)), server_(HttpTestServer::start()) {
  // The handler captures this, so the object must stay at its address while the server can call
  // it.
  server_->set_handler([this](const RecordedRequest& request) { return answer(request); });
}

// Passing no value brings back the answers computed from the videos.
void FakeStockVideoService::set_search_answer(std::optional<HttpTestResponse> answer) {
  std::lock_guard lock(mutex_);
  search_answer_ = std::move(answer);
}

void FakeStockVideoService::set_videos(std::vector<Video> videos) {
  std::lock_guard lock(mutex_);
  videos_ = std::move(videos);
}

void FakeStockVideoService::set_video_bytes(std::string bytes) {
  std::lock_guard lock(mutex_);
  video_bytes_ = std::move(bytes);
}

// Selects by target alone, so searches answered with an error are included.
std::vector<RecordedRequest> FakeStockVideoService::searches() const {
  std::vector<RecordedRequest> out;
  for (RecordedRequest& request : server_->requests()) {
    if (request.target.starts_with("/api/videos/")) out.push_back(std::move(request));
  }
  return out;
}

std::vector<std::string> FakeStockVideoService::downloads() const {
  std::vector<std::string> out;
  for (const std::string& target : server_->targets()) {
    if (target.starts_with("/download/")) out.push_back(target);
  }
  return out;
}

// Video 7 in size "large" gets "/download/7_large.mp4", the form that answer() recognises. A
// missing rendition has an empty URL.
std::string FakeStockVideoService::rendition(const Video& video, const std::string& size,
                                             bool exists) const {
  return exists ? server_->url("/download/" + std::to_string(video.id) + "_" + size + ".mp4") : "";
}

// Holds the mutex for the whole answer, so one reply never mixes two setups. Gives no answer of
// its own for a path that is neither a download nor the search.
std::optional<HttpTestResponse> FakeStockVideoService::answer(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  const std::string path = request.target.substr(0, request.target.find('?'));
  if (path.starts_with("/download/")) {
    for (const Video& video : videos_) {
      // The underscore ends the id: without it, video 1 would also match "/download/12_small.mp4".
      if (!path.starts_with("/download/" + std::to_string(video.id) + "_")) continue;
      HttpTestResponse response = video.download.value_or(HttpTestResponse{});
      // A video's own download answer can set just a status or headers; an empty body is filled
      // with the shared bytes, whatever the status.
      if (response.body.empty()) response.body = video_bytes_;
      response.headers.emplace_back("Content-Type", "video/mp4");
      return response;
    }
    return HttpTestResponse{.status = 404, .body = "not found"};
  }
  if (path != "/api/videos/") return std::nullopt;
  // A fixed answer comes before the key and parameter checks, so it is given even to a request
  // they would refuse.
  if (search_answer_) return search_answer_;

  const std::map<std::string, std::string> params = query_of(request.target);
  const auto key = params.find("key");
  if (key == params.end() || key->second != key_) return error_400("Invalid or missing API key");
  const std::optional<long> per_page = whole_number(params, "per_page", 20);
  if (!per_page || *per_page < 3 || *per_page > 200) {
    return error_400("\"per_page\" is out of valid range.");
  }
  const std::optional<long> page = whole_number(params, "page", 1);
  const long total = static_cast<long>(videos_.size());
  // A page is refused when its first item lies past the last video. With 45 videos and 20 per
  // page, page 3 starts at 40 and is accepted, while page 4 starts at 60 and is not. The lower
  // bound of 0 lets page 1 through when there are no videos, giving an empty list.
  if (!page || *page < 1 || (*page - 1) * *per_page > std::max(total - 1, 0L)) {
    return error_400("\"page\" is out of valid range.");
  }
  if (const auto order = params.find("order");
      order != params.end() && order->second != "popular" && order->second != "latest") {
    return error_400("Invalid value for \"order\".");
  }

  json::Array hits;
  const long first = (*page - 1) * *per_page;
  // The last page may be short: page 3 of the 45 videos covers 40 to 44.
  for (long i = first; i < std::min(total, first + *per_page); ++i) {
    const Video& video = videos_[static_cast<std::size_t>(i)];
    json::Object renditions;
    // All four sizes are listed for each video. One that does not exist keeps its entry, with
    // empty URLs and zero dimensions. Heights follow from 16:9, so 1920 gives 1080.
    for (const auto& [size, exists, width] :
         {std::tuple<std::string, bool, int>{"large", video.large, 3840},
          {"medium", video.medium, 1920},
          {"small", true, 1280},
          {"tiny", true, 960}}) {
      json::Object r;
      r.insert_or_assign("url", rendition(video, size, exists));
      r.insert_or_assign("width", exists ? width : 0);
      r.insert_or_assign("height", exists ? width * 9 / 16 : 0);
      r.insert_or_assign("size", exists ? video_bytes_.size() : 0U);
      r.insert_or_assign(
          "thumbnail",
          exists ? server_->url("/thumb/" + std::to_string(video.id) + ".jpg") : std::string());
      renditions.insert_or_assign(size, json::Value(std::move(r)));
    }
    json::Object hit;
    // Left out on request, so that a client can be tested with a hit that has no id.
    if (!video.omit_id) hit.insert_or_assign("id", video.id);
    hit.insert_or_assign("pageURL",
                         "https://stock.example/videos/" + std::to_string(video.id) + "/");
    hit.insert_or_assign("type", "film");
    hit.insert_or_assign("tags", params.count("q") != 0U ? params.at("q") : "");
    hit.insert_or_assign("duration", 1);
    hit.insert_or_assign("videos", json::Value(std::move(renditions)));
    hit.insert_or_assign("views", 100);
    hit.insert_or_assign("downloads", 10);
    hit.insert_or_assign("likes", 1);
    hit.insert_or_assign("comments", 0);
    hit.insert_or_assign("user_id", 42);
    hit.insert_or_assign("user", "fake");
    hit.insert_or_assign("userImageURL", "");
    hits.push_back(json::Value(std::move(hit)));
  }
  json::Object body;
  body.insert_or_assign("total", total);
  // totalHits is capped at 500 while total is not: 600 videos report 600 and 500. The paging above
  // goes by the uncapped number.
  body.insert_or_assign("totalHits", std::min(total, 500L));
  body.insert_or_assign("hits", json::Value(std::move(hits)));
  return HttpTestResponse{.body = json::to_text(json::Value(std::move(body))),
                          .headers = {{"Content-Type", "application/json"}}};
}

// Encodes one second of a single colour, 10 frames of 64x36; yuv420p with libx264 needs both
// dimensions even. Returns an empty string when ffmpeg fails, so callers should check for that
// before using the bytes.
std::string make_tiny_mp4(const std::string& colour) {
  TempDir dir;
  const std::filesystem::path out = dir / "clip.mp4";
  const core::ProcessResult result = core::run_process(core::ProcessSpec{
      .program = "/usr/bin/ffmpeg",
      .args = {"-v", "error", "-f", "lavfi", "-i", "color=c=" + colour + ":s=64x36:d=1:r=10",
               "-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-y",
               out.string()},
      .timeout = std::chrono::seconds(60)});
  if (!result.succeeded()) return {};
  std::ifstream in(out, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace quill::test
