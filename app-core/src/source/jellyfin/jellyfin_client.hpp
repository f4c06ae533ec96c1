#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core_error/core_error.hpp"
#include "json/error.hpp"
#include "media_http/http_agent.hpp"
#include "media_http/url_text.hpp"
#include "source/jellyfin/item_records.hpp"
#include "source/jellyfin/sign_in_records.hpp"
#include "source/remote/remote_network.hpp"
#include "source/source_provider.hpp"

namespace quill::core {

// The identity every request presents. Copies share the texts (they never change).
struct JellyfinCredentials {
  std::shared_ptr<const std::string> device_id;
  std::shared_ptr<const std::string> access_token;  // null: no token (only the sign-in)
};

JellyfinCredentials jellyfin_device_credentials(std::string device_id);
// The token is sent even when it is empty.
JellyfinCredentials jellyfin_token_credentials(std::string access_token, std::string device_id);

// The "MediaBrowser" authorization value: Client, Device, DeviceId, Version and, with a token,
// Token, each as Name="value".
std::string jellyfin_authorization(const JellyfinCredentials& credentials);

// A Jellyfin server as one kind of client speaks to it. Copies share the agent's pool of
// connections; any thread.
class JellyfinClient {
 public:
  JellyfinClient(std::string_view base_url, JellyfinCredentials credentials,
                 HttpAgentOptions options);

  // The server address without its trailing '/'.
  const std::string& base_url() const noexcept { return base_url_; }
  const HttpAgent& agent() const noexcept { return agent_; }
  const JellyfinCredentials& credentials() const noexcept { return credentials_; }

 private:
  std::string base_url_;
  HttpAgent agent_;
  JellyfinCredentials credentials_;
};

// JSON requests, covers, sign-in and health: a 10 s connect and 30 s head time-out.
JellyfinClient new_jellyfin_api_client(std::string_view base_url, JellyfinCredentials credentials,
                                       const RemoteNetwork& network = remote_network());
// Media files and video streams: no head time-out.
JellyfinClient new_jellyfin_stream_client(std::string_view base_url,
                                          JellyfinCredentials credentials,
                                          const RemoteNetwork& network = remote_network());

// The GET of `path` (leading '/' removed, joined to the base) with the query pairs, carrying the
// authorization, Accept and, with a token, X-Emby-Token headers. Sends nothing.
HttpAgentRequest jellyfin_get_request(const JellyfinClient& client, std::string_view path,
                                      std::span<const QueryPair> query);

namespace jellyfin_detail {
// Sends the request; any failure (a header with a control character, the exchange, a status of
// 400 or more) is the Jellyfin error of `context`.
HttpAgentResponse send(const JellyfinClient& client, const char* context, HttpAgentRequest request);
// The body of a JSON answer, at most kJsonBodyLimit bytes within the body time-out.
std::string read_json_body(HttpAgentResponse& response, const char* context);
}  // namespace jellyfin_detail

// A GET whose answer is read whole by `read` (a record reader over the body text). Every failure
// is CoreError "Jellyfin <context>: <error>". Blocking; any thread.
template <class Read>
auto jellyfin_get_json(const JellyfinClient& client, const char* context, std::string_view path,
                       std::span<const QueryPair> query, Read read) {
  HttpAgentResponse response =
      jellyfin_detail::send(client, context, jellyfin_get_request(client, path, query));
  const std::string body = jellyfin_detail::read_json_body(response, context);
  try {
    return read(std::string_view(body));
  } catch (const json::Error& error) {
    throw CoreError::jellyfin(context, error);
  }
}

// The sign-in: a POST of {"Username": .., "Pw": ..} read as AuthByNameResponse. Failures as
// jellyfin_get_json.
AuthByNameResponse jellyfin_post_json(const JellyfinClient& client, const char* context,
                                      std::string_view path, std::string_view username,
                                      std::string_view password);

// A cover image: the body of a binary answer of at most kCoverByteLimit bytes, not empty. A
// failure to send is the Jellyfin error of `context`; a refused or failed body is Io.
std::string jellyfin_get_bytes(const JellyfinClient& client, const char* context,
                               std::string_view path, std::span<const QueryPair> query);

// A media file saved into `destination` (its folder created first) through a unique temporary
// file: a binary answer, not empty, of its announced length. Send failures are the Jellyfin
// error of `context`, the rest Io. Returns the destination.
std::filesystem::path jellyfin_download_to_file(const JellyfinClient& client, const char* context,
                                                std::string_view path,
                                                std::span<const QueryPair> query,
                                                const std::filesystem::path& destination);

// An open ranged answer: `range` is passed on only when it is a well-formed byte range (else the
// whole file is asked for). Failures are the Jellyfin error of `context`.
RemoteStream jellyfin_open_stream(const JellyfinClient& client, const char* context,
                                  std::string_view path, std::span<const QueryPair> query,
                                  const std::optional<std::string>& range);

// A path segment: every byte but the unreserved ones as %XX (upper-case hex).
std::string jellyfin_path_segment(std::string_view text);

}  // namespace quill::core
