/*
 * Relays a song's stream from the configured library source to the client. serve_remote_media goes
 * from hash to song, to source, to open stream, and each step that fails ends in an HTTP error
 * answer of its own. Only once the stream is open and plausible does it take the raw connection,
 * write the head with write_proxy_response_head and copy the body with relay_body. From that point
 * failures can only be logged, so any new check that should give the client an error status
 * belongs before take_connection.
 */
#include "media_server/remote_route.hpp"

#include <array>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <cstddef>
#include <string>

#include "core_error/core_error.hpp"
#include "library_db/records/song_records.hpp"
#include "log/log.hpp"
#include "media_server/media_answers.hpp"
#include "media_server/request_text.hpp"

namespace quill::core {

namespace http = boost::beast::http;

namespace {

constexpr std::size_t kRelayBuffer = 64 * 1024;

// Accepts only text that is a decimal number from end to end: "1024" gives 1024, while "", "+5",
// "12 " and a number above 64 bits give none.
std::optional<std::uint64_t> decimal(const std::string& text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// Copies the body to the client; throws CoreError for a failed read, returns false for a
// failed write (with `ec` set).
bool relay_body(TimedSocket& connection, RemoteBody& body, boost::system::error_code& ec) {
  // This one buffer is reused for every piece, so a piece must be written out whole before the
  // next read. boost::asio::write sees to that by repeating write_some, each call with its own
  // time-out; a slow client that keeps taking bytes is therefore not cut off.
  std::array<std::byte, kRelayBuffer> buffer{};
  for (;;) {
    const std::size_t got = body.read(buffer);
    if (got == 0) return true;
    boost::asio::write(connection, boost::asio::buffer(buffer.data(), got), ec);
    if (ec) return false;
  }
}

}  // namespace

void write_proxy_response_head(TimedSocket& connection, const RemoteStream& stream,
                               boost::system::error_code& ec) {
  http::response<http::empty_body> head;
  head.version(11);
  // Beast throws std::invalid_argument for a status above 999, which is no CoreError;
  // serve_remote_media checks the range before it calls this.
  head.result(stream.status);
  // Beast has no phrase for a status such as 299 and would otherwise send its placeholder.
  if (http::obsolete_reason(head.result()) == "<unknown-status>") head.reason("Unknown");
  if (stream.content_type) head.insert("Content-Type", *stream.content_type);
  if (stream.content_range) head.insert("Content-Range", *stream.content_range);
  head.insert("Accept-Ranges", stream.accept_ranges.value_or("bytes"));
  if (stream.content_length) {
    // The length is written anew from the parsed number, so "007" leaves as "7". One that does not
    // parse is dropped, and the body then ends where the connection ends.
    if (const auto length = decimal(*stream.content_length)) {
      head.insert("Content-Length", std::to_string(*length));
    }
  }
  head.insert("Access-Control-Allow-Origin", "*");
  head.insert("Access-Control-Expose-Headers", "Content-Range, Accept-Ranges, Content-Length");
  head.insert("X-Content-Type-Options", "nosniff");
  head.insert("Connection", "close");
  http::response_serializer<http::empty_body> serializer{head};
  // Sends the head alone; the body follows as plain bytes from relay_body.
  http::write_header(connection, serializer, ec);
}

void serve_remote_media(HttpExchange& exchange, std::string_view file_hash_text,
                        const SourceLoader& load_source) {
  if (exchange.method() != "GET") {
    answer_text(exchange, 405, "method not allowed");
    return;
  }
  const auto hash = parse_file_hash_segment(file_hash_text);
  if (!hash) {
    answer_text(exchange, 400, "invalid file hash");
    return;
  }
  std::optional<Song> song;
  try {
    song = get_song_by_hash(*hash);
  } catch (const CoreError& error) {
    log_warn(std::string("[media_server] song lookup failed: ") + error.what());
    answer_server_error(exchange, "lookup");
    return;
  }
  if (!song) {
    answer_text(exchange, 404, "song not found");
    return;
  }
  std::unique_ptr<SourceProvider> source;
  try {
    source = load_source();
  } catch (const CoreError& error) {
    log_warn(std::string("[media_server] active source resolution failed: ") + error.what());
    answer_server_error(exchange, "active source");
    return;
  }
  if (!source) {
    answer_text(exchange, 404, "no library source configured");
    return;
  }
  std::optional<RemoteStream> stream;
  try {
    // Opened while the exchange can still answer, so an upstream failure reaches the client as a
    // 502.
    stream = source->stream_video(*song, find_range_header(exchange.headers()));
  } catch (const CoreError& error) {
    log_warn(std::string("[media_server] remote stream failed: ") + error.what());
    answer_text(exchange, 502, "upstream request failed");
    return;
  }
  if (!stream) {
    answer_text(exchange, 404, "source does not stream this song");
    return;
  }
  if (stream->status < 100 || stream->status > 999 || !stream->body) {
    answer_text(exchange, 502, "upstream request failed");
    return;
  }

  TimedSocket& connection = exchange.take_connection();
  boost::system::error_code ec;
  try {
    write_proxy_response_head(connection, *stream, ec);
    // The result of relay_body can be ignored: a failed write to the client is left in `ec`, and a
    // failed upstream read arrives as CoreError.
    if (!ec) relay_body(connection, *stream->body, ec);
  } catch (const CoreError& error) {
    log_warn(std::string("[media_server] proxy write failed: ") + error.what());
    return;
  }
  if (ec) log_warn("[media_server] proxy write failed: " + ec.message());
}

}  // namespace quill::core
