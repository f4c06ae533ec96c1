/*
 * Builds GET requests for a Plex server, sends them, and returns the body whole, as a stream or as
 * a saved file. Each call first passes its path through plex_request, which refuses unfit paths
 * before the token header is attached, and then through send, which puts the caller's context on a
 * failure. Errors after that point depend on the call: JSON reads stay Plex errors, while byte
 * reads become Io. is_safe_plex_media_path is a separate, stricter test that plex_request does not
 * apply.
 */
#include "source/plex/plex_client.hpp"

#include <curl/curl.h>

#include <array>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "http_text/percent_decoding.hpp"

namespace quill::core {

namespace {

// Any name under the reserved .invalid domain: the host only lets a path be parsed as a URL.
constexpr std::string_view kPlaceholderOrigin = "http://plex-path.invalid";
constexpr std::string_view kVersion = "1.4.1";

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Flags of 0 make curl insist on a scheme, so callers put kPlaceholderOrigin in front of a bare
// path. If curl cannot allocate its handle the text counts as not parsing, and the path is
// refused.
bool parses_as_url(const std::string& text) {
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  return url && curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
}

bool is_token_name(std::string_view name) {
  static constexpr std::string_view kToken = "x-plex-token";
  if (name.size() != kToken.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Folds ASCII capitals only: 'X' (88) becomes 'x' (120). kToken must therefore stay in lower
    // case.
    const char c = name[i] >= 'A' && name[i] <= 'Z' ? char(name[i] + 32) : name[i];
    if (c != kToken[i]) return false;
  }
  return true;
}

// Whether the query of the path (between '?' and '#') names the token among its parameters.
bool carries_token(std::string_view path) {
  // For "/a?b=1&X-Plex-Token=k#c" the query is cut to "b=1&X-Plex-Token=k"; the name "b" does not
  // match, the next one does, and the answer is true.
  const std::size_t mark = path.find('?');
  if (mark == std::string_view::npos) return false;
  std::string_view query = path.substr(mark + 1);
  query = query.substr(0, query.find('#'));
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // Decoded before the comparison, so "X%2DPlex%2DToken" is caught too. A pair without '=' is
    // compared whole.
    if (is_token_name(form_decode(pair.substr(0, pair.find('='))))) return true;
    // Comes after the name test, or the last parameter would go unchecked.
    if (amp == std::string_view::npos) return false;
    query.remove_prefix(amp + 1);
  }
}

std::vector<HttpAgentHeader> plex_headers(const PlexClient& client) {
  return {{"Accept", "application/json"},
          {"X-Plex-Token", client.token(), true},
          {"X-Plex-Client-Identifier", client.client_id()},
          {"X-Plex-Product", std::string(kPlexProduct)},
          {"X-Plex-Version", std::string(kVersion)}};
}

HttpAgentResponse send(const PlexClient& client, const char* context, HttpAgentRequest request) {
  try {
    return client.agent().send(std::move(request));
  } catch (const CoreError& error) {
    throw_keeping_refusal(error, CoreError::plex(context, error));
  }
}

// The body of a media response, pulled by the media server as it relays it.
class PlexStreamBody final : public RemoteBody {
 public:
  // Takes over the response, so the answer stays open for as long as the stream's body exists.
  explicit PlexStreamBody(HttpAgentResponse response) : response_(std::move(response)) {}
  std::size_t read(std::span<std::byte> buffer) override { return response_.read(buffer); }

 private:
  HttpAgentResponse response_;
};

}  // namespace

PlexClient::PlexClient(std::string_view base_url, std::string token, std::string client_id,
                       HttpAgentOptions options)
    : base_url_(without_trailing_slashes(base_url)),
      agent_(std::move(options)),
      token_(std::make_shared<const std::string>(std::move(token))),
      client_id_(std::make_shared<const std::string>(std::move(client_id))) {}

// The three factories differ only in which of the network's option sets configures the agent.
PlexClient new_plex_api_client(std::string_view base_url, std::string token, std::string client_id,
                               const PlexNetwork& network) {
  return PlexClient(base_url, std::move(token), std::move(client_id), network.agent(network.api));
}

PlexClient new_plex_media_client(std::string_view base_url, std::string token,
                                 std::string client_id, const PlexNetwork& network) {
  return PlexClient(base_url, std::move(token), std::move(client_id), network.agent(network.media));
}

PlexClient new_plex_probe_client(std::string_view base_url, std::string token,
                                 std::string client_id, const PlexNetwork& network) {
  return PlexClient(base_url, std::move(token), std::move(client_id), network.agent(network.probe));
}

HttpAgentRequest plex_request(const PlexClient& client, std::string_view path,
                              std::span<const QueryPair> query) {
  const bool leaves_server =
      path.starts_with("http://") || path.starts_with("https://") || path.starts_with("//");
  // The added '/' lets a path without a leading one pass, such as "library/x".
  if (leaves_server || !parses_as_url(std::string(kPlaceholderOrigin) + "/" + std::string(path)) ||
      carries_token(path)) {
    throw CoreError::message("Plex returned an unsafe media path");
  }
  return HttpAgentRequest{.url = with_query(join_url(client.base_url(), path), query),
                          .headers = plex_headers(client)};
}

bool is_safe_plex_media_path(std::string_view path) {
  // Stricter than plex_request, which also takes paths without a leading '/' and does not look for
  // a fragment.
  if (path.empty() || !path.starts_with('/') || path.starts_with("//")) return false;
  if (!parses_as_url(std::string(kPlaceholderOrigin) + std::string(path))) return false;
  // Any '#' starts a fragment, an empty one included.
  return path.find('#') == std::string_view::npos && !carries_token(path);
}

std::string plex_path_segment(std::string_view id) {
  // Escaping '/' keeps an id within one segment: "a/b" becomes "a%2Fb".
  return percent_encode(id);
}

namespace plex_detail {

std::string fetch_json(const PlexClient& client, const char* context, std::string_view path,
                       std::span<const QueryPair> query) {
  // Outside the try, so errors from send are not wrapped twice and a refused path keeps its own
  // message.
  HttpAgentResponse response = send(client, context, plex_request(client, path, query));
  try {
    return response.read_all(kJsonBodyLimit);
  } catch (const CoreError& error) {
    throw CoreError::plex(context, error);
  }
}

}  // namespace plex_detail

std::string plex_get_bytes(const PlexClient& client, const char* context, std::string_view path,
                           std::size_t limit) {
  HttpAgentResponse response = send(client, context, plex_request(client, path, {}));
  try {
    return response.read_all(limit);
  } catch (const CoreError& error) {
    // Changes the kind to Io and keeps the text, so callers can tell a broken transfer from a
    // failed request.
    throw CoreError::io(std::string(error.what()));
  }
}

RemoteStream plex_open_stream(const PlexClient& client, const char* context, std::string_view path,
                              const std::optional<std::string>& range) {
  HttpAgentRequest request = plex_request(client, path, {});
  // Without a range no header is added, which asks for the whole file.
  if (range) request.headers.push_back({"Range", *range});
  HttpAgentResponse response = send(client, context, std::move(request));
  RemoteStream stream;
  // The status and headers have to be copied out before the response is moved into the body below.
  stream.status = response.status();
  stream.content_type = response.text_header("content-type");
  stream.content_range = response.text_header("content-range");
  stream.accept_ranges = response.text_header("accept-ranges");
  // An unknown length leaves content_length as RemoteStream sets it, so the relay is not given an
  // invented number.
  if (const auto length = response.content_length()) {
    stream.content_length = std::to_string(*length);
  }
  stream.body = std::make_unique<PlexStreamBody>(std::move(response));
  return stream;
}

std::filesystem::path plex_download_to_file(const PlexClient& client, const char* context,
                                            std::string_view path,
                                            const std::filesystem::path& destination) {
  create_parent_folder(destination);
  const std::array<QueryPair, 1> download = {QueryPair{"download", "1"}};
  HttpAgentResponse response = send(client, context, plex_request(client, path, download));
  // Errors from here reach the caller unchanged; there is no search for an error envelope as in
  // the Subsonic download.
  save_body(response, destination);
  return destination;
}

}  // namespace quill::core
