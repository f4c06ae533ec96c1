/*
 * Turns the JSON a Jellyfin server sends on sign-in and as its public description into plain
 * structs. Constant record tables pair each key with a member and say whether the key must be
 * there. The decode functions run a table on an open decoder, and the read functions run those on
 * a whole body.
 */
#include "source/jellyfin/sign_in_records.hpp"

#include "json/record.hpp"
#include "json/text_decoder.hpp"

namespace quill::core {

namespace {

using P = json::Presence;
using json::field;

constexpr auto kAuthUser = json::record("AuthUser",  //
                                        field("Id", P::Required, &AuthUser::id),
                                        field("Name", P::Defaulted, &AuthUser::name));

// Only the token is required here, but a user that is sent is read by kAuthUser and so must bring
// an "Id".
constexpr auto kAuthByName =
    json::record("AuthByNameResponse",  //
                 field("AccessToken", P::Required, &AuthByNameResponse::access_token),
                 field("User", P::Defaulted, &AuthByNameResponse::user, kAuthUser));

constexpr auto kPublicInfo =
    json::record("PublicInfo",  //
                 field("ServerName", P::Defaulted, &PublicInfo::server_name),
                 field("Version", P::Defaulted, &PublicInfo::version),
                 field("Id", P::Defaulted, &PublicInfo::id));

}  // namespace

AuthByNameResponse decode_auth_by_name_response(json::Decoder& d) {
  return kAuthByName.read(d);
}

PublicInfo decode_public_info(json::Decoder& d) {
  return kPublicInfo.read(d);
}

AuthByNameResponse read_auth_by_name_response(std::string_view body) {
  return json::decode_text(body, decode_auth_by_name_response);
}

PublicInfo read_public_info(std::string_view body) {
  return json::decode_text(body, decode_public_info);
}

}  // namespace quill::core
