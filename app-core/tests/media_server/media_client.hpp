#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A plain HTTP client for the media server's tests: sends the bytes it is given and reads the
// answer until the server closes the connection, so the exact head can be checked.
namespace quill::test {

struct MediaReply {
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string head;  // everything before the blank line, as sent
  std::string body;

  // The first header of that name (letter case ignored).
  std::optional<std::string> header(std::string_view name) const;
  // Header names in the order sent.
  std::vector<std::string> header_names() const;
};

// A connected socket to 127.0.0.1:`port`; closed on destruction.
class MediaConnection {
 public:
  explicit MediaConnection(std::uint16_t port);
  ~MediaConnection();
  MediaConnection(const MediaConnection&) = delete;
  MediaConnection& operator=(const MediaConnection&) = delete;

  void send(std::string_view bytes);
  // Everything until the server closes, or none when it has not closed within `wait_ms`.
  std::optional<std::string> read_to_end(int wait_ms = 20'000);
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

MediaReply parse_reply(const std::string& raw);
// Sends `raw` as it stands and reads the whole answer.
MediaReply fetch_raw(std::uint16_t port, std::string_view raw);
// A request with "Connection: close" and the given extra header lines.
MediaReply fetch(std::uint16_t port, std::string_view method, std::string_view target,
                 const std::vector<std::string>& header_lines = {});

}  // namespace quill::test
