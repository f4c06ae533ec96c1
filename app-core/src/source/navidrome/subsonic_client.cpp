/*
 * Signs GET requests to a Subsonic server and brings back the answer as JSON text, cover bytes or
 * a saved media file. Each call builds its request with signed_subsonic_request, passes it through
 * send, which puts the caller's context on a failure, and then takes the body. A server can report
 * an error inside an answer that arrived normally, so the two file calls look for an error
 * envelope once their body is rejected, while JSON answers have their status checked by
 * subsonic_get_json in the header. Nothing changeable is shared between calls.
 */
#include "source/navidrome/subsonic_client.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <utility>
#include <vector>

#include "source/remote/remote_answers.hpp"

namespace quill::core {

namespace {

constexpr std::string_view kApiVersion = "1.16.1";
constexpr std::string_view kClientName = "Quillborant";
// The error code of a Subsonic answer for data that does not exist.
constexpr std::int32_t kNotFoundCode = 70;

HttpAgentResponse send(const SubsonicClient& client, const char* context,
                       HttpAgentRequest request) {
  try {
    return client.agent().send(std::move(request));
  } catch (const CoreError& error) {
    throw_keeping_refusal(error, CoreError::navidrome(context, error));
  }
}

// Throws the refusal of a file request answered with an error envelope that refuses the
// credential (its body read here); any other answer is left to the caller's failure.
void throw_if_refused(HttpAgentResponse& response, const char* context) {
  // Runs inside the callers' catch blocks: returning lets them go on to their own error, throwing
  // replaces it with the refusal.
  if (!is_message_answer(response)) return;
  std::string body;
  try {
    body = response.read_all(kJsonBodyLimit);
  } catch (const CoreError&) {
    // An unreadable or oversized message says nothing about the credential, so the failure the
    // caller already holds stands.
    return;
  }
  const std::optional<SubsonicError> failed = subsonic_detail::failed_envelope(body);
  // Other codes pass silently: an envelope with code 70 returns here, and the cover or download
  // then fails as Io, not as NotFoundAnswer.
  if (failed && refuses_credential(*failed)) subsonic_detail::throw_failed_answer(context, *failed);
}

std::string fresh_salt() {
  std::array<std::byte, 8> bytes{};
  // Without this check a failed draw would leave the zeroed array as the salt. Eight bytes give 16
  // hex digits.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()) != 1) {
    throw CoreError::message("no random bytes to sign a request");
  }
  return hex_lower(bytes);
}

}  // namespace

SubsonicCredentials new_subsonic_credentials(std::string username, std::string password) {
  return {std::make_shared<const std::string>(std::move(username)),
          std::make_shared<const std::string>(std::move(password))};
}

SubsonicClient::SubsonicClient(std::string_view base_url, SubsonicCredentials credentials,
                               HttpAgentOptions options)
    : base_url_(without_trailing_slashes(base_url)),
      agent_(std::move(options)),
      credentials_(std::move(credentials)) {}

SubsonicClient new_subsonic_api_client(std::string_view base_url, SubsonicCredentials credentials,
                                       const RemoteNetwork& network) {
  return SubsonicClient(base_url, std::move(credentials), network.agent(network.api));
}

SubsonicClient new_subsonic_download_client(std::string_view base_url,
                                            SubsonicCredentials credentials,
                                            const RemoteNetwork& network) {
  return SubsonicClient(base_url, std::move(credentials), network.agent(network.media));
}

std::string subsonic_token(std::string_view password, std::string_view salt) {
  // The order matters, as the server repeats the same sum: password "pa" with salt "01" hashes
  // "pa01". The 16 digest bytes become 32 hex digits.
  std::string input(password);
  input.append(salt);
  std::array<std::byte, 16> digest{};
  unsigned int size = 0;
  if (EVP_Digest(input.data(), input.size(), reinterpret_cast<unsigned char*>(digest.data()), &size,
                 EVP_md5(), nullptr) != 1 ||
      size != digest.size()) {
    throw CoreError::message("could not sign the request");
  }
  return hex_lower(digest);
}

HttpAgentRequest signed_subsonic_request(const SubsonicClient& client, std::string_view path,
                                         std::span<const QueryPair> query) {
  // Both pointers are dereferenced unchecked below, so credentials must hold two texts, as
  // new_subsonic_credentials makes them.
  const SubsonicCredentials& credentials = client.credentials();
  // One salt serves both "t" and "s"; drawing a second one for "s" would make the token impossible
  // to verify.
  const std::string salt = fresh_salt();
  std::vector<QueryPair> pairs = {{"u", *credentials.username},
                                  {"t", subsonic_token(*credentials.password, salt)},
                                  {"s", salt},
                                  {"v", std::string(kApiVersion)},
                                  {"c", std::string(kClientName)},
                                  {"f", "json"}};
  pairs.insert(pairs.end(), query.begin(), query.end());
  return HttpAgentRequest{
      .url = with_query(join_url(client.base_url(), path), pairs, kQueryComponentKept),
      .headers = {{"Accept", "application/json"}}};
}

bool refuses_credential(const SubsonicError& error) noexcept {
  // Both ends count: 40 and 44 are refusals, 39 and 45 are not.
  return error.code >= 40 && error.code <= 44;
}

namespace subsonic_detail {

std::string fetch_json(const SubsonicClient& client, const char* context, std::string_view path,
                       std::span<const QueryPair> query) {
  // Stands outside the try because send has already added the context; inside, its errors would be
  // wrapped twice.
  HttpAgentResponse response = send(client, context, signed_subsonic_request(client, path, query));
  try {
    return response.read_all(kJsonBodyLimit);
  } catch (const CoreError& error) {
    throw CoreError::navidrome(context, error);
  }
}

std::optional<SubsonicError> failed_envelope(std::string_view body) {
  try {
    // The ping reader suits the answer of any call here: its payload fields are all optional and
    // it skips keys it does not know, so an error block is found whatever was asked for.
    SubsonicAnswer<PingPayload> answer = read_ping_answer(body);
    if (answer.status != "ok" && answer.error) return std::move(answer.error);
  } catch (const json::Error&) {
  }
  return std::nullopt;
}

void throw_failed_answer(const char* context, const SubsonicError& error) {
  // Moved from only in a branch that throws, so the last throw still has the whole error.
  CoreError failure = CoreError::navidrome(context, FailedStatus(error.text()));
  if (refuses_credential(error)) throw RefusedCredential(std::move(failure));
  if (error.code == kNotFoundCode) throw NotFoundAnswer(std::move(failure));
  throw failure;
}

}  // namespace subsonic_detail

std::string subsonic_get_bytes(const SubsonicClient& client, const char* context,
                               std::string_view path, std::span<const QueryPair> query) {
  HttpAgentResponse response = send(client, context, signed_subsonic_request(client, path, query));
  try {
    return read_cover_body(response);
  } catch (const CoreError& error) {
    throw_if_refused(response, context);
    throw CoreError::io(std::string(error.what()));
  }
}

std::filesystem::path subsonic_download_to_file(const SubsonicClient& client, const char* context,
                                                std::string_view path,
                                                std::span<const QueryPair> query,
                                                const std::filesystem::path& destination) {
  // Comes before the request, so a folder that cannot be made costs no traffic.
  create_parent_folder(destination);
  HttpAgentResponse response = send(client, context, signed_subsonic_request(client, path, query));
  try {
    save_media_body(response, destination);
  } catch (const CoreError& error) {
    throw_if_refused(response, context);
    // A bare throw passes the Io error on as it is; other kinds keep just their text and become
    // Io.
    if (error.kind() == CoreError::Kind::Io) throw;
    throw CoreError::io(std::string(error.what()));
  }
  return destination;
}

}  // namespace quill::core
