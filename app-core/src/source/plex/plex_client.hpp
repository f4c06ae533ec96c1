#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core_error/core_error.hpp"
#include "json/error.hpp"
#include "media_http/http_agent.hpp"
#include "source/plex/plex_network.hpp"
#include "source/source_provider.hpp"

namespace quill::core {

// How this program names itself to Plex, in its headers and its sign-in link.
inline constexpr std::string_view kPlexProduct = "Quillborant";

// One configured connection to a Plex Media Server. Immutable; copies share the agent's
// connection pool and the two texts, so a client may be used from several threads at once.
class PlexClient {
 public:
  PlexClient(std::string_view base_url, std::string token, std::string client_id,
             HttpAgentOptions options);

  // As configured, without trailing '/'.
  const std::string& base_url() const noexcept { return base_url_; }
  const HttpAgent& agent() const noexcept { return agent_; }
  const std::string& token() const noexcept { return *token_; }
  const std::string& client_id() const noexcept { return *client_id_; }

 private:
  std::string base_url_;
  HttpAgent agent_;
  // Shared by the copies (and so by the threads) that use the client; never changed.
  std::shared_ptr<const std::string> token_;
  std::shared_ptr<const std::string> client_id_;
};

// The configured source's JSON requests and covers, the health check and a typed server.
PlexClient new_plex_api_client(std::string_view base_url, std::string token, std::string client_id,
                               const PlexNetwork& network);
// Downloads and video streams: no limit for the answer's head.
PlexClient new_plex_media_client(std::string_view base_url, std::string token,
                                 std::string client_id, const PlexNetwork& network);
// The addresses the account service advertises.
PlexClient new_plex_probe_client(std::string_view base_url, std::string token,
                                 std::string client_id, const PlexNetwork& network);

// A GET of a path below the server with the Plex headers and the query pairs. Throws CoreError
// "Plex returned an unsafe media path" for a path that could leave the server (absolute or
// protocol-relative), that does not parse, or that carries an X-Plex-Token parameter.
HttpAgentRequest plex_request(const PlexClient& client, std::string_view path,
                              std::span<const QueryPair> query);

// Whether a path handed out by the server may be requested: it begins with one '/', parses,
// has no fragment and no X-Plex-Token parameter.
bool is_safe_plex_media_path(std::string_view path);

// An id made fit for a path: every byte but ASCII letters, digits, '-', '.', '_', '~' escaped.
std::string plex_path_segment(std::string_view id);

namespace plex_detail {
// The body of a JSON request, capped at kJsonBodyLimit; failures as plex_get_json.
std::string fetch_json(const PlexClient& client, const char* context, std::string_view path,
                       std::span<const QueryPair> query);
}  // namespace plex_detail

// Requests the path and reads the body with `read`. Throws the refusal of plex_request, or
// CoreError Plex (context, cause) when the request fails (status 400 or more included) or the
// body is over 10 MiB or does not read. Any thread; blocking.
template <class Record>
Record plex_get_json(const PlexClient& client, const char* context, std::string_view path,
                     std::span<const QueryPair> query, Record (*read)(std::string_view)) {
  const std::string body = plex_detail::fetch_json(client, context, path, query);
  try {
    return read(body);
  } catch (const json::Error& error) {
    throw CoreError::plex(context, error);
  }
}

// The whole body, at most `limit` bytes. A failed request is CoreError Plex (context, cause);
// a failed read (a body over the limit included) is CoreError Io.
std::string plex_get_bytes(const PlexClient& client, const char* context, std::string_view path,
                           std::size_t limit);

// Opens the path for the media server's relay, passing `range` on as the Range header; the body
// is not read. A failed request is CoreError Plex (context, cause).
RemoteStream plex_open_stream(const PlexClient& client, const char* context, std::string_view path,
                              const std::optional<std::string>& range);

// Downloads the path (with download=1) into `destination` through a uniquely named temporary
// file beside it. The parent folder is made first (CoreError Io before anything is sent); a
// failed request is CoreError Plex (context, cause); a failed transfer or write is CoreError Io
// and leaves the destination as it was.
std::filesystem::path plex_download_to_file(const PlexClient& client, const char* context,
                                            std::string_view path,
                                            const std::filesystem::path& destination);

}  // namespace quill::core
