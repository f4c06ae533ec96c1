/*
 * Turns a path and query pairs into authenticated HTTP exchanges with a Jellyfin server and maps
 * their failures to CoreError. A request is built first, from the client's base address and
 * credentials, then passes through jellyfin_detail::send. What follows depends on the answer: JSON
 * is read whole and decoded, a cover comes back as bytes, and media goes into a file or stays open
 * as a stream. Failures to send carry the caller's context as Jellyfin errors, while a cover or
 * download that fails later is reported as Io.
 */
#include "source/jellyfin/jellyfin_client.hpp"

#include <utility>
#include <vector>

#include "json/writer.hpp"
#include "source/remote/remote_answers.hpp"

namespace quill::core {

namespace {

constexpr std::string_view kProduct = "Quillborant";
constexpr std::string_view kVersion = "1.4.1";

// Removes every leading '/', so "//Items" and "Items" give the same text and url_of can add
// exactly one separator.
std::string without_leading_slashes(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  return std::string(path);
}

// The constructor has already trimmed the end of the base, so a base ending in "/jf/" and the path
// "/Items" join as "/jf/Items".
std::string url_of(const JellyfinClient& client, std::string_view path) {
  return client.base_url() + "/" + without_leading_slashes(path);
}

// Headers in the order every request sets them; the Content-Type of a POST goes third.
std::vector<HttpAgentHeader> jellyfin_headers(const JellyfinClient& client, bool json_body) {
  const JellyfinCredentials& credentials = client.credentials();
  // The two headers that can carry the token set the third member to true; Accept and Content-Type
  // leave it at its default.
  std::vector<HttpAgentHeader> headers = {
      {"X-Emby-Authorization", jellyfin_authorization(credentials), true},
      {"Accept", "application/json"}};
  if (json_body) headers.push_back({"Content-Type", "application/json"});
  // A null pointer means no token, not an empty text, so an empty token still produces the header.
  if (credentials.access_token)
    headers.push_back({"X-Emby-Token", *credentials.access_token, true});
  return headers;
}

}  // namespace

// The null token makes jellyfin_authorization leave out Token and jellyfin_headers leave out
// X-Emby-Token, as the sign-in needs before a token exists.
JellyfinCredentials jellyfin_device_credentials(std::string device_id) {
  return {std::make_shared<const std::string>(std::move(device_id)), nullptr};
}

// The token comes first here but second in the struct. Both parameters are strings, so swapped
// arguments would still compile.
JellyfinCredentials jellyfin_token_credentials(std::string access_token, std::string device_id) {
  return {std::make_shared<const std::string>(std::move(device_id)),
          std::make_shared<const std::string>(std::move(access_token))};
}

// The device id must not be null, which both functions above ensure. With device id "d1" and token
// "t" the value contains DeviceId="d1" and ends in Token="t".
std::string jellyfin_authorization(const JellyfinCredentials& credentials) {
  std::string value = "MediaBrowser Client=\"";
  value.append(kProduct).append("\", Device=\"").append(kProduct);
  value.append("\", DeviceId=\"").append(*credentials.device_id);
  value.append("\", Version=\"").append(kVersion).append("\"");
  if (credentials.access_token) value.append(", Token=\"").append(*credentials.access_token) += '"';
  return value;
}

JellyfinClient::JellyfinClient(std::string_view base_url, JellyfinCredentials credentials,
                               HttpAgentOptions options)
    : base_url_(without_trailing_slashes(base_url)),
      agent_(std::move(options)),
      credentials_(std::move(credentials)) {}

JellyfinClient new_jellyfin_api_client(std::string_view base_url, JellyfinCredentials credentials,
                                       const RemoteNetwork& network) {
  return JellyfinClient(base_url, std::move(credentials), network.agent(network.api));
}

JellyfinClient new_jellyfin_stream_client(std::string_view base_url,
                                          JellyfinCredentials credentials,
                                          const RemoteNetwork& network) {
  return JellyfinClient(base_url, std::move(credentials), network.agent(network.media));
}

// The path is joined as given, so variable parts must already have gone through
// jellyfin_path_segment; query pairs are handed over raw, since with_query writes them into the
// URL.
HttpAgentRequest jellyfin_get_request(const JellyfinClient& client, std::string_view path,
                                      std::span<const QueryPair> query) {
  return HttpAgentRequest{.url = with_query(url_of(client, path), query, kQueryComponentKept),
                          .headers = jellyfin_headers(client, false)};
}

namespace jellyfin_detail {

HttpAgentResponse send(const JellyfinClient& client, const char* context,
                       HttpAgentRequest request) {
  try {
    // The check runs before anything is sent, and inside the try, so that a rejected header is
    // reported under the same context as a failed exchange.
    for (const HttpAgentHeader& header : request.headers) check_header_value(header.value);
    return client.agent().send(std::move(request));
  } catch (const CoreError& error) {
    // Takes both the original error and its Jellyfin form, because JellyfinKind::has_item relies
    // on a missing item still arriving as NotFoundAnswer.
    throw_keeping_refusal(error, CoreError::jellyfin(context, error));
  }
}

// Only fetches the text. Decoding is left to the callers, which is why each of them converts
// json::Error itself.
std::string read_json_body(HttpAgentResponse& response, const char* context) {
  try {
    return response.read_all(kJsonBodyLimit);
  } catch (const CoreError& error) {
    throw CoreError::jellyfin(context, error);
  }
}

}  // namespace jellyfin_detail

AuthByNameResponse jellyfin_post_json(const JellyfinClient& client, const char* context,
                                      std::string_view path, std::string_view username,
                                      std::string_view password) {
  std::string body;
  // Going through the encoder, not joining text, keeps a quote or backslash in the password part
  // of its value.
  json::append_encoded(body, [&](json::Encoder& e) {
    e.begin_object();
    e.key("Username");
    e.string(username);
    e.key("Pw");
    e.string(password);
    e.end_object();
  });
  HttpAgentRequest request{.method = "POST",
                           .url = url_of(client, path),
                           .headers = jellyfin_headers(client, true),
                           .body = std::move(body)};
  HttpAgentResponse response = jellyfin_detail::send(client, context, std::move(request));
  const std::string answer = jellyfin_detail::read_json_body(response, context);
  // A decoding failure is a json::Error, which callers that catch CoreError would miss, so it is
  // converted here.
  try {
    return read_auth_by_name_response(answer);
  } catch (const json::Error& error) {
    throw CoreError::jellyfin(context, error);
  }
}

std::string jellyfin_get_bytes(const JellyfinClient& client, const char* context,
                               std::string_view path, std::span<const QueryPair> query) {
  HttpAgentResponse response =
      jellyfin_detail::send(client, context, jellyfin_get_request(client, path, query));
  try {
    return read_cover_body(response);
  } catch (const CoreError& error) {
    // Only the message text is carried over; the kind becomes Io whatever it was before.
    throw CoreError::io(std::string(error.what()));
  }
}

std::filesystem::path jellyfin_download_to_file(const JellyfinClient& client, const char* context,
                                                std::string_view path,
                                                std::span<const QueryPair> query,
                                                const std::filesystem::path& destination) {
  // Done before the request, so that a folder that cannot be created ends the call without any
  // traffic.
  create_parent_folder(destination);
  HttpAgentResponse response =
      jellyfin_detail::send(client, context, jellyfin_get_request(client, path, query));
  try {
    save_media_body(response, destination);
  } catch (const CoreError& error) {
    // An error that is already Io goes on unchanged; any other kind is rebuilt as Io from its
    // message.
    if (error.kind() == CoreError::Kind::Io) throw;
    throw CoreError::io(std::string(error.what()));
  }
  return destination;
}

RemoteStream jellyfin_open_stream(const JellyfinClient& client, const char* context,
                                  std::string_view path, std::span<const QueryPair> query,
                                  const std::optional<std::string>& range) {
  HttpAgentRequest request = jellyfin_get_request(client, path, query);
  // The header takes the text that checked_range returned, not the caller's. It is added before
  // send, so it passes the same header check as the others.
  if (const std::optional<std::string> checked = checked_range(range)) {
    request.headers.push_back({"Range", *checked});
  }
  return remote_stream(jellyfin_detail::send(client, context, std::move(request)));
}

// The id "a/b" becomes "a%2Fb", so it stays one segment and cannot add a level to the path.
std::string jellyfin_path_segment(std::string_view text) {
  return percent_encode(text);
}

}  // namespace quill::core
