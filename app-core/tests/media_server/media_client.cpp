/*
 * Sends HTTP/1.1 requests to a server on the loopback address over a blocking socket and splits
 * the answer into status, reason, headers and body, with no decoding. fetch builds the request
 * text, fetch_raw sends it over a fresh MediaConnection and reads until the peer closes, and
 * parse_reply cuts up the bytes. The end of the connection is the end of the answer, so a request
 * given to fetch_raw must make the server close; otherwise the read times out and fetch_raw
 * throws.
 */
#include "media_server/media_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace quill::test {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> MediaReply::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string> MediaReply::header_names() const {
  std::vector<std::string> names;
  for (const auto& header : headers) names.push_back(header.first);
  return names;
}

MediaConnection::MediaConnection(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot connect to the media server");
  }
}

MediaConnection::~MediaConnection() {
  if (fd_ >= 0) ::close(fd_);
}

void MediaConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take just part of the bytes, so the loop drops what went out and carries on with
    // the rest. MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE could
    // end the test process.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) throw std::runtime_error("send failed");
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

std::optional<std::string> MediaConnection::read_to_end(int wait_ms) {
  std::string out;
  char buffer[65536];
  for (;;) {
    pollfd entry{fd_, POLLIN, 0};
    // The wait starts anew before each recv, so a slow answer may take longer than wait_ms in
    // total. A time-out drops what was read so far.
    if (::poll(&entry, 1, wait_ms) <= 0) return std::nullopt;
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got < 0) return out;  // a reset after the answer still ends it
    if (got == 0) return out;
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

MediaReply parse_reply(const std::string& raw) {
  MediaReply reply;
  const auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) throw std::runtime_error("no complete head in: " + raw);
  reply.head = raw.substr(0, end);
  reply.body = raw.substr(end + 4);
  std::size_t line_end = reply.head.find("\r\n");
  const std::string status_line = reply.head.substr(0, line_end);
  // "HTTP/1.1 206 Partial Content"
  reply.status = std::stoi(status_line.substr(9, 3));
  // In the example the digits fill offsets 9 to 11 and the reason starts at 13. A line of 13
  // characters or fewer has no reason.
  reply.reason = status_line.size() > 13 ? status_line.substr(13) : "";
  while (line_end != std::string::npos) {
    const std::size_t start = line_end + 2;
    line_end = reply.head.find("\r\n", start);
    // On the last line line_end is npos, and npos - start still exceeds what is left, so substr
    // runs to the end of the head and the loop then stops.
    const std::string line = reply.head.substr(start, line_end - start);
    const auto colon = line.find(':');
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    reply.headers.emplace_back(line.substr(0, colon), value);
  }
  return reply;
}

MediaReply fetch_raw(std::uint16_t port, std::string_view raw) {
  MediaConnection connection(port);
  connection.send(raw);
  const auto answer = connection.read_to_end();
  if (!answer) throw std::runtime_error("the media server did not finish its answer");
  return parse_reply(*answer);
}

MediaReply fetch(std::uint16_t port, std::string_view method, std::string_view target,
                 const std::vector<std::string>& header_lines) {
  std::string request = std::string(method) + " " + std::string(target) +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto& line : header_lines) request += line + "\r\n";
  request += "\r\n";
  return fetch_raw(port, request);
}

}  // namespace quill::test
