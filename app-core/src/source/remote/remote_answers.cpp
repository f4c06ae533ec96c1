/*
 * Screens what is sent to and received from a remote media server. Header values and a Range value
 * are checked by form alone; an answer whose Content-Type is text, JSON or XML counts as a message
 * and is refused where a file is wanted. Cover and media bodies pass that check before they are
 * read, and an empty one is an error as well. remote_stream makes no such check: it passes on
 * status and headers, and the body is read piece by piece.
 */
#include "source/remote/remote_answers.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "core_error/core_error.hpp"
#include "source/remote/remote_files.hpp"

namespace quill::core {

namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// The media type of a Content-Type value, lower case, without its parameters.
std::string media_type(std::string_view value) {
  // Without a ';', find gives npos and substr keeps the whole value. " Text/HTML; charset=utf-8"
  // ends up as "text/html".
  value = value.substr(0, value.find(';'));
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  std::string out;
  for (const char c : value) out.push_back(lower(c));
  return out;
}

bool is_message_type(std::string_view type) {
  return type.starts_with("text/") || type == "application/json" || type == "application/xml" ||
         type.ends_with("+json") || type.ends_with("+xml");
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

class ResponseBody final : public RemoteBody {
 public:
  explicit ResponseBody(HttpAgentResponse response) : response_(std::move(response)) {}
  std::size_t read(std::span<std::byte> buffer) override { return response_.read(buffer); }

 private:
  HttpAgentResponse response_;
};

// Accepts "0-499", "500-" and "-500"; a lone "-" fails because all_digits refuses an empty text.
bool is_range_spec(std::string_view spec) {
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find('-', dash + 1) != std::string_view::npos) {
    return false;
  }
  const std::string_view first = spec.substr(0, dash);
  const std::string_view last = spec.substr(dash + 1);
  if (first.empty()) return all_digits(last);  // the last N bytes
  return all_digits(first) && (last.empty() || all_digits(last));
}

}  // namespace

void check_header_value(std::string_view value) {
  for (const char c : value) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the test below, so UTF-8
    // text would be refused.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      throw CoreError::message("a request header holds a control character");
    }
  }
}

std::optional<std::string> checked_range(const std::optional<std::string>& range) {
  if (!range || range->size() > 256) return std::nullopt;
  std::string_view rest(*range);
  if (!rest.starts_with("bytes=")) return std::nullopt;
  rest.remove_prefix(6);
  for (;;) {
    const std::size_t comma = rest.find(',');
    if (!is_range_spec(rest.substr(0, comma))) return std::nullopt;
    // Must come before the next line: npos + 1 wraps to 0, so the last spec would be checked
    // forever. A trailing comma leaves an empty spec, which is refused.
    if (comma == std::string_view::npos) return range;
    rest.remove_prefix(comma + 1);
  }
}

bool is_message_answer(const HttpAgentResponse& response) {
  const std::optional<std::string_view> value = response.header("content-type");
  return value && is_message_type(media_type(*value));
}

void check_binary_answer(const HttpAgentResponse& response) {
  if (!is_message_answer(response)) return;
  // The header is present here, since is_message_answer is false without it.
  const std::string type = media_type(*response.header("content-type"));
  throw CoreError::message("the server answered with " + type + " instead of a file");
}

std::string read_cover_body(HttpAgentResponse& response) {
  check_binary_answer(response);
  std::string body = response.read_all(kCoverByteLimit);
  if (body.empty()) throw CoreError::message("the server sent an empty image");
  return body;
}

void save_media_body(HttpAgentResponse& response, const std::filesystem::path& destination) {
  check_binary_answer(response);
  if (response.content_length() == 0u) throw CoreError::message("the server sent an empty file");
  if (save_body(response, destination) == 0) {
    // The error_code overload keeps a failed removal from throwing in place of the error below.
    std::error_code ignored;
    std::filesystem::remove(destination, ignored);
    throw CoreError::message("the server sent an empty file");
  }
}

RemoteStream remote_stream(HttpAgentResponse response) {
  RemoteStream stream;
  stream.status = response.status();
  stream.content_type = response.text_header("content-type");
  stream.content_range = response.text_header("content-range");
  stream.accept_ranges = response.text_header("accept-ranges");
  if (const std::optional<std::uint64_t> length = response.content_length()) {
    stream.content_length = std::to_string(*length);
  }
  // Moves the response away, so the status and headers must be read before this.
  stream.body = std::make_unique<ResponseBody>(std::move(response));
  return stream;
}

}  // namespace quill::core
