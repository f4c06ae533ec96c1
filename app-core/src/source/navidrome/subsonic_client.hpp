#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/hex_digits.hpp"
#include "core_error/core_error.hpp"
#include "json/error.hpp"
#include "media_http/http_agent.hpp"
#include "media_http/url_text.hpp"
#include "source/navidrome/subsonic_records.hpp"
#include "source/remote/remote_network.hpp"

namespace quill::core {

// One account. The password only signs requests; it is never sent. Copies share the texts.
struct SubsonicCredentials {
  std::shared_ptr<const std::string> username;
  std::shared_ptr<const std::string> password;
};

SubsonicCredentials new_subsonic_credentials(std::string username, std::string password);

// A Subsonic server as one kind of client speaks to it. Copies share the agent's pool of
// connections; any thread.
class SubsonicClient {
 public:
  SubsonicClient(std::string_view base_url, SubsonicCredentials credentials,
                 HttpAgentOptions options);

  // The server address without its trailing '/'.
  const std::string& base_url() const noexcept { return base_url_; }
  const HttpAgent& agent() const noexcept { return agent_; }
  const SubsonicCredentials& credentials() const noexcept { return credentials_; }

 private:
  std::string base_url_;
  HttpAgent agent_;
  SubsonicCredentials credentials_;
};

// JSON calls, covers, sign-in and health: a 10 s connect and 30 s head time-out.
SubsonicClient new_subsonic_api_client(std::string_view base_url, SubsonicCredentials credentials,
                                       const RemoteNetwork& network = remote_network());
// Media files: no head time-out.
SubsonicClient new_subsonic_download_client(std::string_view base_url,
                                            SubsonicCredentials credentials,
                                            const RemoteNetwork& network = remote_network());

// The lower-case hex MD5 of the password's UTF-8 bytes followed by the salt: the token.
std::string subsonic_token(std::string_view password, std::string_view salt);

// A GET of `path` signed with a fresh salt: the query u, t, s, v ("1.16.1"), c ("Quillborant"),
// f ("json"), then the call's own pairs; the header Accept: application/json. Sends nothing.
HttpAgentRequest signed_subsonic_request(const SubsonicClient& client, std::string_view path,
                                         std::span<const QueryPair> query);

// Whether the error code says that the server refuses the credential itself (40 wrong name or
// password, 41 token sign-in not allowed for the user, 42 sign-in form not supported, 43 several
// forms at once, 44 invalid key): any further request signed the same way fails the same way.
bool refuses_credential(const SubsonicError& error) noexcept;

namespace subsonic_detail {
// The body of a JSON answer; any failure to get it is the Navidrome error of `context`.
std::string fetch_json(const SubsonicClient& client, const char* context, std::string_view path,
                       std::span<const QueryPair> query);
// Thrown inside a Navidrome error for an answer whose status is not "ok".
class FailedStatus : public std::exception {
 public:
  explicit FailedStatus(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};
// The error block of a body that reads as an envelope whose status is not "ok" and that holds
// one; none for anything else.
std::optional<SubsonicError> failed_envelope(std::string_view body);
// The Navidrome error of `context` for a failed answer: a RefusedCredential for a refused
// credential, a NotFoundAnswer for code 70 (the data asked for does not exist).
[[noreturn]] void throw_failed_answer(const char* context, const SubsonicError& error);
}  // namespace subsonic_detail

// A JSON call read by `read` (one of the answer readers) and checked: the payload when the status
// is exactly "ok", else the Navidrome error of `context` with the error block's text ("[0] missing
// error block" without one), a RefusedCredential for a refused credential, a NotFoundAnswer for
// data that does not exist (code 70). Every failure is CoreError "Navidrome <context>:
// <error>".
// Blocking; any thread.
template <class Read>
auto subsonic_get_json(const SubsonicClient& client, const char* context, std::string_view path,
                       std::span<const QueryPair> query, Read read) {
  const std::string body = subsonic_detail::fetch_json(client, context, path, query);
  auto answer = [&] {
    try {
      return read(std::string_view(body));
    } catch (const json::Error& error) {
      throw CoreError::navidrome(context, error);
    }
  }();
  if (answer.status != "ok") {
    subsonic_detail::throw_failed_answer(
        context, answer.error.value_or(SubsonicError{0, "missing error block"}));
  }
  return std::move(answer.payload);
}

// A cover image: the body of a binary answer of at most kCoverByteLimit bytes, not empty (a
// Subsonic error sent with status 200 is refused). Send failures are the Navidrome error of
// `context`, the rest Io, but an error envelope that refuses the credential is a
// RefusedCredential, as on every other request.
std::string subsonic_get_bytes(const SubsonicClient& client, const char* context,
                               std::string_view path, std::span<const QueryPair> query);

// A media file saved into `destination` (its folder created first) through a unique temporary
// file: a binary answer, not empty, of its announced length. Send failures are the Navidrome
// error of `context`, the rest Io (a refusing error envelope as subsonic_get_bytes). Returns the
// destination.
std::filesystem::path subsonic_download_to_file(const SubsonicClient& client, const char* context,
                                                std::string_view path,
                                                std::span<const QueryPair> query,
                                                const std::filesystem::path& destination);

}  // namespace quill::core
