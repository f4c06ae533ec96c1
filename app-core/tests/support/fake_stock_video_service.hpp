#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/http_test_server.hpp"

namespace quill::test {

// A local stand-in for the stock-video service's video search API, as its documentation
// describes it: GET /api/videos/ with `key`, `q`, `video_type`, `category`, `per_page` (3 to
// 200), `page`, `safesearch` and `order`; a 400 with an "[ERROR 400] …" text for a missing or
// wrong key and for values out of range; otherwise {"total", "totalHits", "hits"}, one page of
// hits, each with its id, page address, tags, duration and the four renditions large, medium,
// small and tiny (a rendition that does not exist has an empty url and sizes of 0). The
// renditions' files are served by the fake itself under /download/.
class FakeStockVideoService {
 public:
  struct Video {
    std::uint64_t id = 0;
    bool large = true;   // false: large has an empty url, as for clips below 4K
    bool medium = true;  // false: medium has an empty url
    bool omit_id = false;
    // A fault of the file's download; none serves the bytes whole.
    std::optional<HttpTestResponse> download;
  };

  explicit FakeStockVideoService(std::string key);

  // Answers every search with this instead (a 500, a stalled or oversized answer, …).
  void set_search_answer(std::optional<HttpTestResponse> answer);
  // The videos every search finds, in the service's order.
  void set_videos(std::vector<Video> videos);
  // The bytes of every rendition: a tiny real MP4 file.
  void set_video_bytes(std::string bytes);

  // "http://127.0.0.1:<port>", the base address of the API.
  std::string base_url() const { return server_->url(""); }
  std::vector<RecordedRequest> searches() const;
  std::vector<std::string> downloads() const;
  HttpTestServer& server() { return *server_; }

 private:
  std::optional<HttpTestResponse> answer(const RecordedRequest& request);
  std::string rendition(const Video& video, const std::string& size, bool exists) const;

  std::string key_;
  mutable std::mutex mutex_;
  std::optional<HttpTestResponse> search_answer_;
  std::vector<Video> videos_;
  std::string video_bytes_;
  std::unique_ptr<HttpTestServer> server_;
};

// A tiny real MP4 clip (64×36, one second, H.264) made by ffmpeg; empty when ffmpeg fails.
std::string make_tiny_mp4(const std::string& colour);

}  // namespace quill::test
