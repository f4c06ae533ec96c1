#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/decoder.hpp"

namespace quill::core {

// The answers of a Jellyfin server's sign-in and server information, read by the rules of the
// item records (item_records.hpp). Each member bears its JSON key's name.

// The signed-in user.
struct AuthUser {
  std::string id;    // "Id": required
  std::string name;  // "Name": empty when absent; null is refused

  friend bool operator==(const AuthUser&, const AuthUser&) = default;
};

// The answer of the sign-in.
struct AuthByNameResponse {
  std::string access_token;      // "AccessToken": required
  std::optional<AuthUser> user;  // "User"

  friend bool operator==(const AuthByNameResponse&, const AuthByNameResponse&) = default;
};

// The server's public description.
struct PublicInfo {
  std::optional<std::string> server_name;  // "ServerName"
  std::optional<std::string> version;      // "Version"
  std::optional<std::string> id;           // "Id"

  friend bool operator==(const PublicInfo&, const PublicInfo&) = default;
};

AuthByNameResponse decode_auth_by_name_response(json::Decoder& d);
PublicInfo decode_public_info(json::Decoder& d);

// A whole answer body; only white space may follow the value. Throws json::Error.
AuthByNameResponse read_auth_by_name_response(std::string_view body);
PublicInfo read_public_info(std::string_view body);

}  // namespace quill::core
